#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

namespace Testing
{

namespace TaggedBlockDetail
{

inline std::string Head(const std::string& tag, std::size_t size)
{
    return tag + "\n" + std::to_string(size) + "\n";
}

// The first state of the filler, from the tag and the size (FNV-1a).
inline std::uint64_t Seed(const std::string& tag, std::size_t size)
{
    std::uint64_t seed = 0xcbf29ce484222325;
    for (const char byte : tag)
    {
        seed = (seed ^ static_cast<unsigned char>(byte)) * 0x100000001b3;
    }
    return seed ^ size;
}

// The next 8 bytes of the filler (splitmix64).
inline std::uint64_t Next(std::uint64_t& state)
{
    std::uint64_t word = (state += 0x9e3779b97f4a7c15);
    word = (word ^ (word >> 30)) * 0xbf58476d1ce4e5b9;
    word = (word ^ (word >> 27)) * 0x94d049bb133111eb;
    return word ^ (word >> 31);
}

} // namespace TaggedBlockDetail

// `size` bytes that name themselves and can be checked whole: the tag (a line without a line
// end in it), the size in decimal on the next line, then filler that only that tag and size
// give. For writers racing on one file, whose readers must tell a whole block of one writer
// from anything else.
inline std::string TaggedBlock(const std::string& tag, std::size_t size)
{
    std::string block = TaggedBlockDetail::Head(tag, size);
    if (size < block.size() || tag.find('\n') != std::string::npos)
    {
        throw std::invalid_argument("no tagged block of that size and tag");
    }
    std::uint64_t state = TaggedBlockDetail::Seed(tag, size);
    block.resize(size);
    for (std::size_t position = TaggedBlockDetail::Head(tag, size).size(); position < size;
         position += 8)
    {
        const std::uint64_t word = TaggedBlockDetail::Next(state);
        std::memcpy(&block[position], &word, std::min<std::size_t>(8, size - position));
    }
    return block;
}

// The tag of `bytes` when they are one whole tagged block; none for anything else: nothing,
// part of a block, a block with more behind it, or parts of several.
inline std::optional<std::string> TagOfBlock(const std::string& bytes)
{
    const std::size_t tagEnd = bytes.find('\n');
    const std::size_t sizeEnd = tagEnd == std::string::npos ? tagEnd : bytes.find('\n', tagEnd + 1);
    if (sizeEnd == std::string::npos || sizeEnd == tagEnd + 1 || sizeEnd - tagEnd > 20)
    {
        return std::nullopt;
    }
    std::size_t size = 0;
    for (std::size_t position = tagEnd + 1; position < sizeEnd; ++position)
    {
        if (bytes[position] < '0' || bytes[position] > '9')
        {
            return std::nullopt;
        }
        size = size * 10 + static_cast<std::size_t>(bytes[position] - '0');
    }
    const std::string tag = bytes.substr(0, tagEnd);
    if (size != bytes.size() || TaggedBlockDetail::Head(tag, size).size() != sizeEnd + 1)
    {
        return std::nullopt;
    }
    std::uint64_t state = TaggedBlockDetail::Seed(tag, size);
    for (std::size_t position = sizeEnd + 1; position < size; position += 8)
    {
        const std::uint64_t word = TaggedBlockDetail::Next(state);
        if (std::memcmp(&bytes[position], &word, std::min<std::size_t>(8, size - position)) != 0)
        {
            return std::nullopt;
        }
    }
    return tag;
}

} // namespace Testing
