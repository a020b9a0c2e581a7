#pragma once

// Helpers shared by the security library's tests and the fuzz seed maker: the build's settings
// read straight from the CMake values, a plain AES-256-CBC pass, files as byte strings, and
// key database images made by hand.

#include "FenmoorSec/DBFileHeader.h"
#include "FenmoorSec/FmKeyDB.h"
#include "FenmoorSec/KeyItem.h"
#include "Platform/CFile.h"
#include "Platform/CMemFile.h"
#include "testing/FileBytes.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace SecTest
{

using Bytes = std::string;
using Testing::ReadBytes;
using Testing::WriteBytes;

// The bytes spelled by a string of hexadecimal digits.
inline Bytes HexBytes(const std::string& hex)
{
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// The values the build was configured with, taken from the CMake cache variables rather than
// from the library, so that the tests see whether the library really uses them.
inline Bytes ConfiguredKey()
{
    return HexBytes(FENMOOR_TEST_CONTAINER_KEY);
}

inline Bytes ConfiguredIv()
{
    return HexBytes(FENMOOR_TEST_CONTAINER_IV);
}

inline std::vector<int> ConfiguredPermutation()
{
    std::vector<int> permutation;
    const std::string text = FENMOOR_TEST_DIGEST_PERMUTATION;
    std::size_t start = 0;
    while (start <= text.size())
    {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        permutation.push_back(std::stoi(text.substr(start, comma - start)));
        start = comma + 1;
    }
    return permutation;
}

// One AES-256-CBC pass without padding over `data` (a multiple of 16 bytes).
inline Bytes RawCbc(const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt)
{
    Bytes out(data.size(), '\0');
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0;
    int tail = 0;
    const bool ok =
        EVP_CipherInit_ex(
            context, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
            reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
        EVP_CipherUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &written,
                         reinterpret_cast<const unsigned char*>(data.data()),
                         static_cast<int>(data.size())) == 1 &&
        EVP_CipherFinal_ex(context, reinterpret_cast<unsigned char*>(out.data()) + written,
                           &tail) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!ok)
    {
        throw std::runtime_error("AES-256-CBC pass failed");
    }
    return out;
}

// The plain form of a record: the 8-byte little-endian length field, the data and '0' padding.
inline Bytes PlainRecord(const Bytes& data, std::uint64_t lengthField)
{
    Bytes record;
    for (int i = 0; i < 8; ++i)
    {
        record.push_back(static_cast<char>(lengthField >> (8 * i)));
    }
    record += data;
    record.append((16 - record.size() % 16) % 16, '0');
    return record;
}

inline std::unique_ptr<Platform::CMemFile> MemFileWith(const Bytes& bytes)
{
    auto file = std::make_unique<Platform::CMemFile>();
    file->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    file->SeekToBegin();
    return file;
}

inline Bytes ContentOf(Platform::CFile& file)
{
    Bytes bytes(static_cast<std::size_t>(file.GetLength()), '\0');
    file.SeekToBegin();
    file.Read(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return bytes;
}

// The container of `image` under the build's container key.
inline Bytes ContainerOf(const Bytes& image)
{
    FmKeyDB cipher(L"");
    auto source = MemFileWith(image);
    Platform::CMemFile target;
    if (cipher.EncryptFile(*source, target) != 0)
    {
        throw std::runtime_error("EncryptFile failed");
    }
    return ContentOf(target);
}

// The plain image of the container file at `path`.
inline Bytes ImageOf(const std::wstring& path)
{
    FmKeyDB cipher(L"");
    auto source = MemFileWith(ReadBytes(path));
    Platform::CMemFile target;
    if (cipher.DecryptFile(*source, target) != 0)
    {
        throw std::runtime_error("DecryptFile failed");
    }
    return ContentOf(target);
}

// Key database images.
constexpr std::size_t kHeaderSize = DBFileHeader::Size;
constexpr std::size_t kRecordBytes = 4 + sizeof(KeyItem);
constexpr std::size_t kVersionOffset = 32;
constexpr std::size_t kCountOffset = 36;
constexpr std::size_t kReservedOffset = 40;
constexpr std::size_t kExtraOffset = 1064;

// The offset of item `index` (not of its record size field) in an image.
constexpr std::size_t ItemOffset(std::size_t index)
{
    return kHeaderSize + index * kRecordBytes + 4;
}

inline KeyItem MakeItem(std::int32_t type, std::int32_t id, std::int32_t length, std::uint8_t seed)
{
    KeyItem item{};
    item.type = type;
    item.id = id;
    item.length = length;
    for (std::size_t i = 0; i < sizeof item.data; ++i)
    {
        item.data[i] = static_cast<std::uint8_t>(seed + 7 * i);
    }
    return item;
}

// The digest the database keeps: SHA-256 of the items, permuted by the configured table.
inline Bytes ItemsDigest(const std::vector<KeyItem>& items)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(items.data()), items.size() * sizeof(KeyItem),
           digest);
    const std::vector<int> permutation = ConfiguredPermutation();
    Bytes permuted(SHA256_DIGEST_LENGTH, '\0');
    for (std::size_t i = 0; i < permuted.size(); ++i)
    {
        permuted[i] = static_cast<char>(digest[permutation.at(i)]);
    }
    return permuted;
}

// The plain image of a sound key database holding `items`.
inline Bytes KeyDBImage(const std::vector<KeyItem>& items)
{
    DBFileHeader header;
    std::copy(std::begin(u"db_fm01_001_000"), std::end(u"db_fm01_001_000"), header.databaseId);
    header.version = FmKeyDB::Version;
    header.itemCount = static_cast<std::uint32_t>(items.size());
    header.extraArea[0] = u'd';
    header.extraArea[1] = u'f';
    const Bytes digest = ItemsDigest(items);
    for (std::size_t i = 0; i < digest.size(); ++i)
    {
        header.extraArea[2 + i] = static_cast<std::uint8_t>(digest[i]);
    }
    Bytes image(kHeaderSize, '\0');
    header.ToBytes(reinterpret_cast<std::uint8_t*>(image.data()));
    for (const KeyItem& item : items)
    {
        const std::uint32_t size = sizeof(KeyItem);
        image.append(reinterpret_cast<const char*>(&size), sizeof size);
        image.append(reinterpret_cast<const char*>(&item), sizeof item);
    }
    return image;
}

inline void PutUint32(Bytes& image, std::size_t offset, std::uint32_t value)
{
    std::memcpy(image.data() + offset, &value, sizeof value);
}

// Writes a sound key database holding `items` as "fmk.db" in `directory` (ending in "/").
inline void WriteKeyDB(const std::wstring& directory, const std::vector<KeyItem>& items)
{
    WriteBytes(directory + L"fmk.db", ContainerOf(KeyDBImage(items)));
}

// The bytes that make up the key of `item`.
inline Bytes KeyOf(const KeyItem& item)
{
    return Bytes(reinterpret_cast<const char*>(item.data), static_cast<std::size_t>(item.length));
}

// The one record of `plain` under the first 32 bytes of `key`, made without the library.
inline Bytes RecordOf(const Bytes& plain, const Bytes& key)
{
    return RawCbc(key.substr(0, 32), ConfiguredIv(), PlainRecord(plain, plain.size()), true);
}

// The configuration store's file for `plain` under `key`, made without the library: the
// header marker, one record per MiB of plain data, the trailer marker.
inline Bytes ConfigContainerOf(const Bytes& plain, const Bytes& key)
{
    constexpr std::size_t kChunk = 0x100000;
    Bytes file = "[V10:S,B]";
    for (std::size_t position = 0; position < plain.size(); position += kChunk)
    {
        file += RecordOf(plain.substr(position, kChunk), key);
    }
    return file + "[E,B]";
}

// `size` bytes of a pattern that repeats only every 251 bytes.
inline Bytes Pattern(std::size_t size, unsigned seed)
{
    Bytes bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
    {
        bytes[i] = static_cast<char>((seed + i) % 251);
    }
    return bytes;
}

} // namespace SecTest
