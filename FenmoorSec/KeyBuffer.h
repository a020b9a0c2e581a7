#pragma once

#include <cstddef>
#include <cstdint>

#include <openssl/crypto.h>

// Owns a key that the key store handed out (FmKeyStore::getKeyValue): overwrites its bytes
// with zeros and frees it when it goes, on every path. Out and OutLength are the outputs to
// hand to the key store; they stay null and 0 when it hands out nothing.
class KeyBuffer
{
public:
    KeyBuffer() = default;
    ~KeyBuffer()
    {
        if (m_data != nullptr)
        {
            OPENSSL_cleanse(m_data, static_cast<std::size_t>(m_length));
            delete[] m_data;
        }
    }
    KeyBuffer(const KeyBuffer&) = delete;
    KeyBuffer& operator=(const KeyBuffer&) = delete;

    std::uint8_t** Out() { return &m_data; }
    int* OutLength() { return &m_length; }
    const std::uint8_t* Data() const { return m_data; }

private:
    std::uint8_t* m_data = nullptr;
    int m_length = 0;
};
