#include "Platform/posix/NewFileName.h"

#include "Platform/FileReplacement.h"
#include "Platform/Text.h"
#include "Platform/posix/FileDescriptor.h"
#include "testing/FileBytes.h"
#include "testing/TemporaryDirectory.h"

#include <cstddef>
#include <set>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

// The names of a file's new files: drawn at random, recognised again by every later writer of
// the same file and by no writer of another, and within the folder's limit for names.
namespace
{

const std::string kSuffix = Platform::NativePath(Platform::FileReplacement::kNewFileSuffix);

// Whether `text` is whole UTF-8: no character cut.
bool IsWholeUtf8(const std::string& text)
{
    for (std::size_t at = 0; at < text.size();)
    {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (at + length > text.size())
        {
            return false;
        }
        for (std::size_t next = at + 1; next < at + length; ++next)
        {
            if ((static_cast<unsigned char>(text[next]) & 0xC0) != 0x80)
            {
                return false;
            }
        }
        at += length;
    }
    return true;
}

class NewFileNameTest : public ::testing::Test
{
protected:
    Platform::NewFileNames NamesOf(const std::string& name) const
    {
        return Platform::NewFileNames(m_folder.Get(), name);
    }

    Testing::TemporaryDirectory m_dir;
    const Platform::FileDescriptor m_folder{
        ::open(m_dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
};

TEST_F(NewFileNameTest, DrawnNamesDifferAndAreKnownAgain)
{
    const Platform::NewFileNames names = NamesOf("file.cfg");
    std::set<std::string> drawn;
    for (int draw = 0; draw < 100; ++draw)
    {
        const std::string name = names.Draw();
        EXPECT_EQ(name.size(), std::string("file.cfg.").size() + 16 + kSuffix.size()) << name;
        EXPECT_EQ(name.compare(0, 9, "file.cfg."), 0) << name;
        EXPECT_TRUE(names.IsNewFileName(name)) << name;
        drawn.insert(name);
    }
    EXPECT_EQ(drawn.size(), 100u);
}

// Only names of this file's new files are taken for them: never the file itself, a file of the
// user's whose name looks alike, or another file's new file.
TEST_F(NewFileNameTest, OnlyThisFilesNewFilesAreKnown)
{
    const Platform::NewFileNames names = NamesOf("file.cfg");
    const std::pair<std::string, bool> cases[] = {
        {"file.cfg" + kSuffix, true},
        {"file.cfg.0123456789abcdef" + kSuffix, true},
        {"file.cfg.0123456789ABCDEF" + kSuffix, true},
        {"file.cfg", false},
        {"file.cfg.new", false},
        {"file.cfg.0123456789abcde" + kSuffix, false},
        {"file.cfg.0123456789abcdefa" + kSuffix, false},
        {"file.cfg.0123456789abcdeg" + kSuffix, false},
        {"file.cfg-0123456789abcdef" + kSuffix, false},
        {"file.cfg.0123456789abcdef.new", false},
        {"other.cfg.0123456789abcdef" + kSuffix, false},
        {"file.cfg2.0123456789abcdef" + kSuffix, false},
        {"afile.cfg.0123456789abcdef" + kSuffix, false},
    };
    for (const auto& [entry, known] : cases)
    {
        EXPECT_EQ(names.IsNewFileName(entry), known) << entry;
    }
}

// A name near the folder's limit for names (255 bytes here) gives new files' names within the
// limit: where the name and the random part do not fit, the name is cut between characters and
// a digest of the whole name follows, so that two long names that begin alike have new files of
// their own.
TEST_F(NewFileNameTest, ANameNearTheFoldersLimitGivesNamesThatFit)
{
    const long limit = ::fpathconf(m_folder.Get(), _PC_NAME_MAX);
    ASSERT_EQ(limit, 255) << "a file system with another limit for names";
    // 226 bytes leave room for the random part and the suffix; 227 and 255 do not.
    for (const std::size_t size : {226u, 227u, 255u})
    {
        SCOPED_TRACE(size);
        const std::string name = Testing::NameOfBytes(size);
        std::string other = name;
        other[size - 5] = 'b';
        const Platform::NewFileNames names = NamesOf(name);
        const Platform::NewFileNames others = NamesOf(other);
        const std::string drawn = names.Draw();
        EXPECT_LE(drawn.size(), 255u);
        EXPECT_TRUE(names.IsNewFileName(drawn));
        EXPECT_FALSE(others.IsNewFileName(drawn));
        EXPECT_FALSE(names.IsNewFileName(others.Draw()));
        EXPECT_EQ(drawn.compare(0, name.size(), name) == 0, size == 226u) << drawn;
        EXPECT_TRUE(IsWholeUtf8(drawn)) << drawn;
    }
}

} // namespace
