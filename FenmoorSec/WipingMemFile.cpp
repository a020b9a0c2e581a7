#include "FenmoorSec/WipingMemFile.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <openssl/crypto.h>

WipingMemFile::~WipingMemFile()
{
    Close();
}

std::uint8_t* WipingMemFile::Reallocate(std::uint8_t* buffer, std::size_t oldSize,
                                        std::size_t newSize)
{
    // Never resized in place: that may move the content and give the old place back unwiped.
    auto* grown = new (std::nothrow) std::uint8_t[newSize];
    if (grown == nullptr)
    {
        return nullptr;
    }
    if (buffer != nullptr)
    {
        std::memcpy(grown, buffer, std::min(oldSize, newSize));
        Release(buffer, oldSize);
    }
    return grown;
}

void WipingMemFile::Release(std::uint8_t* buffer, std::size_t size)
{
    if (buffer != nullptr)
    {
        OPENSSL_cleanse(buffer, size);
        delete[] buffer;
    }
}
