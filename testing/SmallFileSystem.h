#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <sched.h>
#include <sys/mount.h>

namespace Testing
{

// A small file system of the test's own, for full disks and read-only folders: a tmpfs mounted
// on a folder in a mount namespace private to the calling thread. No other process sees it;
// the processes that the thread starts afterwards do. Where the machine does not allow it (no
// privilege to mount, no mount namespaces), SkipReason tells why and nothing is mounted.
class SmallFileSystem
{
public:
    // Mounts a file system of `bytes` bytes (whole pages) on `folder`, which is created when it
    // is missing; what the folder held is hidden while the file system is mounted.
    SmallFileSystem(const std::filesystem::path& folder, std::size_t bytes) : m_folder(folder)
    {
        std::filesystem::create_directories(folder);
        if (::unshare(CLONE_NEWNS) != 0)
        {
            m_skipReason = "no mount namespace of its own: " + Error();
        }
        // Nothing mounted from here on may reach the namespace the test came from.
        else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        {
            m_skipReason = "the mounts cannot be made private: " + Error();
        }
        else if (!Mount(0, bytes))
        {
            m_skipReason = "no file system can be mounted: " + Error();
        }
    }
    ~SmallFileSystem()
    {
        if (m_skipReason.empty())
        {
            ::umount2(m_folder.c_str(), MNT_DETACH);
        }
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    // Empty when the file system is mounted.
    const std::string& SkipReason() const { return m_skipReason; }

    // Gives the file system another size; what it holds stays.
    bool Resize(std::size_t bytes) { return Mount(MS_REMOUNT, bytes); }
    // Nothing in the file system can be changed any more, also not by a privileged process.
    bool MakeReadOnly() { return Mount(MS_REMOUNT | MS_RDONLY, m_bytes); }

    // Fills the file system with the file `filler` until no byte is left, then gives `free`
    // bytes back. The size of the filler afterwards.
    std::uintmax_t FillUp(const std::string& filler, std::uintmax_t free) const
    {
        const std::filesystem::path path = m_folder / filler;
        {
            std::ofstream out(path, std::ios::binary);
            const std::string piece(64 * 1024, 'f');
            while (out.write(piece.data(), static_cast<std::streamsize>(piece.size())))
            {
            }
        }
        const std::uintmax_t full = std::filesystem::file_size(path);
        const std::uintmax_t size = full > free ? full - free : 0;
        std::filesystem::resize_file(path, size);
        return size;
    }

private:
    static std::string Error() { return std::strerror(errno); }

    bool Mount(unsigned long flags, std::size_t bytes)
    {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("fenmoor-test", m_folder.c_str(), "tmpfs", flags, options.c_str()) != 0)
        {
            return false;
        }
        m_bytes = bytes;
        return true;
    }

    std::filesystem::path m_folder;
    std::size_t m_bytes = 0;
    std::string m_skipReason;
};

} // namespace Testing
