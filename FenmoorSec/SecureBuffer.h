#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include <openssl/crypto.h>

// A working buffer for plain data that may hold key bytes: it is wiped before it is freed.
// Allocation does not throw; a buffer that could not be had is empty.
class SecureBuffer
{
public:
    explicit SecureBuffer(std::size_t size)
        : m_data(new (std::nothrow) std::uint8_t[size]), m_size(m_data != nullptr ? size : 0)
    {
    }
    ~SecureBuffer()
    {
        if (m_data != nullptr)
        {
            OPENSSL_cleanse(m_data, m_size);
            delete[] m_data;
        }
    }
    SecureBuffer(const SecureBuffer&) = delete;
    SecureBuffer& operator=(const SecureBuffer&) = delete;

    bool Allocated() const { return m_data != nullptr; }
    std::uint8_t* Data() { return m_data; }

private:
    std::uint8_t* m_data;
    std::size_t m_size;
};
