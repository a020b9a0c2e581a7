#pragma once

#include "Platform/CFile.h"

#include <cstddef>
#include <cstdint>

namespace Platform
{

// A file held in memory. Its buffer grows in whole multiples of the grow step as data is
// written past it, at least doubling each time, so that a file written piece by piece costs
// linear time; memory that cannot be had raises CMemoryException. It has no name: Open always
// fails.
class CMemFile : public CFile
{
public:
    explicit CMemFile(unsigned growBytes = 1024);
    // A file over the `size` bytes at `data`, which stay the caller's and must outlive it: it
    // reads them where they are, without a copy, and refuses to be written or resized
    // (accessDenied).
    CMemFile(const std::uint8_t* data, std::size_t size);
    ~CMemFile() override;

    bool Open(const std::wstring& path, unsigned flags, CFileException* error = nullptr) override;
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    // Writing past the end fills the gap with zero bytes.
    void Write(const void* buffer, std::uint32_t count) override;
    std::uint64_t Seek(std::int64_t offset, SeekPosition from) override;
    std::uint64_t GetLength() const override;
    void SetLength(std::uint64_t length) override;
    // Nothing to do: the content lives only in memory.
    void Flush() override;
    // Releases the buffer; the file is then empty.
    void Close() override;

protected:
    // Where the buffer's memory comes from and goes to. A derived file may take it over, for
    // example to wipe what it gives back; its destructor then calls Close, since the base's
    // destructor no longer reaches the derived overrides.
    //
    // Resizes `buffer` (null for none) from `oldSize` to `newSize` bytes, keeping its content;
    // null when the memory cannot be had, the old buffer then being untouched.
    virtual std::uint8_t* Reallocate(std::uint8_t* buffer, std::size_t oldSize,
                                     std::size_t newSize);
    // Gives back `buffer` (null for none) of `size` bytes.
    virtual void Release(std::uint8_t* buffer, std::size_t size);

private:
    // Makes the buffer hold at least `size` bytes.
    void Reserve(std::uint64_t size);

    std::size_t m_growBytes;
    std::uint8_t* m_buffer = nullptr;
    std::size_t m_capacity = 0;
    std::size_t m_length = 0;
    std::uint64_t m_position = 0;
    // The buffer is the caller's: never written, resized or given back.
    bool m_borrowed = false;
};

} // namespace Platform
