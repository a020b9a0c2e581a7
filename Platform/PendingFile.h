#pragma once

#include <string>

namespace Platform
{

// The name of a file that becomes valid only once a task has finished writing it: unless Keep
// is called, the file of that name is removed when the object ends. The removal needs no
// memory, so it also happens when the task failed because memory ran out.
class PendingFile
{
public:
    // Takes note of `path`; nothing happens to the file yet.
    explicit PendingFile(const std::wstring& path);
    // Removes the file unless it was kept; a file that does not exist is no failure.
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // The file is valid now, or was never this task's to remove: it stays.
    void Keep() { m_kept = true; }

private:
    std::string m_nativePath;
    bool m_kept = false;
};

} // namespace Platform
