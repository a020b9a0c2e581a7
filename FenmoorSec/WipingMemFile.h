#pragma once

#include "Platform/CMemFile.h"

// A memory file that overwrites every buffer it gives back with zeros, also the old buffer left
// behind when it grows: it holds decrypted images (the key database with all its keys, the
// configuration store's plain text), which must not linger in freed memory.
class WipingMemFile : public Platform::CMemFile
{
public:
    using CMemFile::CMemFile;
    ~WipingMemFile() override;

protected:
    std::uint8_t* Reallocate(std::uint8_t* buffer, std::size_t oldSize,
                             std::size_t newSize) override;
    void Release(std::uint8_t* buffer, std::size_t size) override;
};
