#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include <sys/types.h>
#include <sys/xattr.h>

namespace Testing
{

// Where the kernel keeps a file's access control list, and a folder's default list for its new
// files.
inline constexpr const char* kFileList = "system.posix_acl_access";
inline constexpr const char* kFolderDefaultList = "system.posix_acl_default";

// An access control list as the kernel keeps it in kFileList and kFolderDefaultList.
class AccessList
{
public:
    static constexpr std::uint16_t kOwner = 0x01;
    static constexpr std::uint16_t kUser = 0x02;
    static constexpr std::uint16_t kOwningGroup = 0x04;
    static constexpr std::uint16_t kGroup = 0x08;
    static constexpr std::uint16_t kMask = 0x10;
    static constexpr std::uint16_t kOthers = 0x20;
    static constexpr std::uint32_t kNoId = 0xFFFFFFFF;

    // Entries go in the order the kernel asks for: by kind, then by id.
    AccessList& Add(std::uint16_t kind, std::uint16_t permissions, std::uint32_t id = kNoId)
    {
        Append(kind);
        Append(permissions);
        Append(id);
        return *this;
    }

    bool SetOn(const std::filesystem::path& path, const char* attribute) const
    {
        return ::setxattr(path.c_str(), attribute, m_bytes.data(), m_bytes.size(), 0) == 0;
    }

    // The list that `attribute` of `path` holds; empty where it holds none.
    static std::string Of(const std::filesystem::path& path, const char* attribute)
    {
        char bytes[1024];
        const ssize_t size = ::getxattr(path.c_str(), attribute, bytes, sizeof bytes);
        return size > 0 ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
    }

    const std::string& Bytes() const { return m_bytes; }

private:
    template <typename Value> void Append(Value value)
    {
        char bytes[sizeof value];
        std::memcpy(bytes, &value, sizeof value);
        m_bytes.append(bytes, sizeof value);
    }

    std::string m_bytes = std::string("\x02\0\0\0", 4);
};

} // namespace Testing
