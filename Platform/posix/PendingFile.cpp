/*
 * Removes the file at the converted native path when the object is destroyed, unless m_kept is
 * set.
 */
#include "Platform/PendingFile.h"

#include "Platform/Text.h"

#include <unistd.h>

namespace Platform
{

PendingFile::PendingFile(const std::wstring& path) : m_nativePath(NativePath(path))
{
}

PendingFile::~PendingFile()
{
    if (!m_kept)
    {
        ::unlink(m_nativePath.c_str());
    }
}

} // namespace Platform
