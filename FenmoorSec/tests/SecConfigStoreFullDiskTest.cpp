#include "FenmoorSec/FenmoorSec.h"
#include "FenmoorSec/FmKeyStore.h"
#include "FenmoorSec/SecConfigStore.h"
#include "FenmoorSec/SecResultCodes.h"
#include "FenmoorSec/tests/SecTestSupport.h"
#include "Platform/CMemFile.h"
#include "testing/AnotherUser.h"
#include "testing/AnotherUsersFolderOnASmallDisk.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{

namespace fs = std::filesystem;
using SecTest::Bytes;
using SecTest::ReadBytes;

const std::uint8_t* BytesOf(const Bytes& bytes)
{
    return reinterpret_cast<const std::uint8_t*>(bytes.data());
}

// The text that the store's file holds, decrypted straight from its bytes; the result of the
// decryption when it fails.
Bytes TextOfStore(const fs::path& store, const Bytes& key)
{
    const auto container = SecTest::MemFileWith(ReadBytes(store));
    Platform::CMemFile plain;
    const int result = SecConfigStore::decryptFromFile(*container, plain, BytesOf(key));
    return result == SEC_OK ? SecTest::ContentOf(plain) : "result " + std::to_string(result);
}

ino_t InodeOf(const fs::path& path)
{
    struct stat status = {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_ino;
}

using SecConfigStoreFullDiskTest = Testing::AnotherUsersFolderOnASmallDisk;

// The store of another user, which they may write, in a folder of theirs that they may not
// (0500), on a full file system of the test's own: a save that needs more room than the store
// has fails and leaves the store as it was; once there is room, the same save goes through.
TEST_F(SecConfigStoreFullDiskTest, ASaveThatMustGrowOnAFullDiskFailsAndLeavesTheStoreAsItWas)
{
    const std::wstring folderPath = m_folder.wstring() + L"/";
    const fs::path store = m_folder / "sconf.dat";
    const KeyItem configuration = SecTest::MakeItem(2, ConfigurationKeyId, 44, 0x34);
    const Bytes key = SecTest::KeyOf(configuration);
    SecTest::WriteKeyDB(folderPath,
                        {SecTest::MakeItem(1, TerminalDataKeyId, 32, 0x12), configuration});
    const Bytes oldText = "User.Key=\"the user's value\"";
    SecTest::WriteBytes(store, SecTest::ConfigContainerOf(oldText, key));
    fs::permissions(store, static_cast<fs::perms>(0644));
    ASSERT_TRUE(GiveFolderToAnotherUser());
    const Bytes before = ReadBytes(store);
    const ino_t inode = InodeOf(store);
    FillUp();
    const Bytes newText = SecTest::Pattern(64 * 1024, 7);
    constexpr int kSaved = 0;
    constexpr int kNotSaved = 1;
    constexpr int kReadBack = 2;
    constexpr int kNotInitialised = 3;
    // Saves the new text through the library as the other user, then reads it back.
    const auto saveAsAnotherUser = [&]
    {
        return Testing::RunAsAnotherUser(
            [&]
            {
                if (InitializeSec(nullptr, 0, folderPath.c_str()) != SEC_OK)
                {
                    return kNotInitialised;
                }
                if (DLLFunc5(BytesOf(newText), static_cast<int>(newText.size())) != SEC_OK)
                {
                    return kNotSaved;
                }
                std::uint8_t* out = nullptr;
                int length = 0;
                const bool readBack = DLLFunc4(&out, &length) == SEC_OK &&
                                      Bytes(reinterpret_cast<const char*>(out),
                                            static_cast<std::size_t>(length)) == newText;
                void* buffer = out;
                DLLFunc3(&buffer);
                return readBack ? kReadBack : kSaved;
            });
    };

    EXPECT_EQ(saveAsAnotherUser(), kNotSaved);
    EXPECT_TRUE(ReadBytes(store) == before) << ReadBytes(store).size() << " bytes";
    EXPECT_EQ(TextOfStore(store, key), oldText);
    EXPECT_EQ(Testing::NamesIn(m_folder), (std::vector<std::string>{"fmk.db", "sconf.dat"}));

    MakeRoom();
    EXPECT_EQ(saveAsAnotherUser(), kReadBack);
    EXPECT_TRUE(TextOfStore(store, key) == newText);
    EXPECT_EQ(InodeOf(store), inode);
}

} // namespace
