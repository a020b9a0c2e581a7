#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

namespace Testing
{

// A fresh directory under the system's temporary folder, removed with everything in it when
// the object ends.
class TemporaryDirectory
{
public:
    TemporaryDirectory()
    {
        static std::atomic<unsigned> counter{0};
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        for (;;)
        {
            m_path = std::filesystem::temp_directory_path() /
                     ("fenmoor-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
            if (std::filesystem::create_directory(m_path))
            {
                break;
            }
        }
    }
    ~TemporaryDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

    // The path of a file in the directory, as the wide text the product code takes.
    std::wstring File(const std::string& name) const { return (m_path / name).wstring(); }

private:
    std::filesystem::path m_path;
};

} // namespace Testing
