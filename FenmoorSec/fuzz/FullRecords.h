#pragma once

#include "FenmoorSec/EncryptedContainer.h"
#include "FenmoorSec/tests/SecTestSupport.h"
#include "Platform/CMemFile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The security library's fuzzers reach containers of several records with inputs of a few
// kilobytes. Each is built twice (CMakeLists.txt): once taking the inputs as they are, and once
// with FENMOOR_FUZZ_FULL_RECORDS full records of generated plain data, 1 MiB each, before every
// input. As a container file the input gets them after the place of its header marker, so that
// its own records come after them and the container may break off in a later record; as plain
// data it follows their plain data, so that a writer cuts it at the 1 MiB boundaries. A run
// with a full record takes milliseconds where one without takes microseconds, so the two builds
// fuzz side by side rather than one build mixing the two.
namespace SecFuzz
{

using SecTest::Bytes;

// A memory file that reads `bytes` where they are.
inline Platform::CMemFile Reading(const Bytes& bytes)
{
    return Platform::CMemFile(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Empties `file` and keeps its buffer. The fuzzers write the containers they make, and the
// plain data they open from them again, into files kept from run to run: under
// AddressSanitizer every new buffer of a megabyte is fresh memory from the system, whose first
// touch costs more than the rest of the run.
inline Platform::CMemFile& Emptied(Platform::CMemFile& file)
{
    file.SetLength(0);
    file.SeekToBegin();
    return file;
}

// Whether `file` begins with the `size` bytes at `bytes`. Read piece by piece, as a copy of a
// file of megabytes would be fresh memory.
inline bool BeginsWith(Platform::CFile& file, const char* bytes, std::size_t size)
{
    file.SeekToBegin();
    char piece[4096];
    for (std::size_t done = 0; done < size;)
    {
        const auto count = static_cast<std::uint32_t>(std::min(size - done, sizeof piece));
        if (file.Read(piece, count) != count || std::memcmp(piece, bytes + done, count) != 0)
        {
            return false;
        }
        done += count;
    }
    return true;
}

// The fuzzer's input laid out around the full records. One object serves the whole fuzzing run
// and keeps its buffers from one input to the next.
class FullRecordInput
{
public:
    // For records under the first 32 bytes of `key`.
    explicit FullRecordInput(const Bytes& key)
        : m_fullPlain(SecTest::Pattern(EncryptedContainer::ChunkSize, 0)),
          m_fullRecord(SecTest::RecordOf(m_fullPlain, key))
    {
    }

    // Takes the next input.
    void Take(const std::uint8_t* data, std::size_t size)
    {
        m_input.assign(reinterpret_cast<const char*>(data), size);
        // Full records go between the places of the two markers, which a shorter input lacks.
        m_fullRecords = size >= EncryptedContainer::MarkersSize ? FENMOOR_FUZZ_FULL_RECORDS : 0;
        const std::size_t head = std::min(size, sizeof EncryptedContainer::HeaderMarker);
        m_file.assign(m_input, 0, head);
        m_plain.clear();
        for (unsigned i = 0; i < m_fullRecords; ++i)
        {
            m_file += m_fullRecord;
            m_plain += m_fullPlain;
        }
        m_file.append(m_input, head);
        m_plain += m_input;
    }

    // The input as it is.
    const Bytes& Input() const { return m_input; }
    // The input as a container file, with the full records.
    const Bytes& File() const { return m_file; }
    // The input as plain data, after that of the full records.
    const Bytes& Plain() const { return m_plain; }
    std::size_t FullPlainSize() const { return m_fullRecords * m_fullPlain.size(); }
    // Whether `plain` begins with the plain data of the full records.
    bool BeginsWithFullPlain(Platform::CFile& plain) const
    {
        return BeginsWith(plain, m_plain.data(), FullPlainSize());
    }

private:
    const Bytes m_fullPlain;
    const Bytes m_fullRecord;
    unsigned m_fullRecords = 0;
    Bytes m_input;
    Bytes m_file;
    Bytes m_plain;
};

} // namespace SecFuzz
