#include "FenmoorSec/SecConfigStore.h"

#include "FenmoorSec/SecResultCodes.h"
#include "FenmoorSec/tests/SecTestSupport.h"
#include "Platform/CMemoryException.h"
#include "Platform/FileReplacement.h"
#include "testing/AllocationHooks.h"
#include "testing/AnotherUser.h"
#include "testing/FileBytes.h"
#include "testing/FileSizeLimit.h"
#include "testing/Processes.h"
#include "testing/ReadLease.h"
#include "testing/SystemCallFilter.h"
#include "testing/TemporaryDirectory.h"

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
using Platform::CFile;
using SecTest::Bytes;
using SecTest::ConfigContainerOf;
using SecTest::ReadBytes;
using SecTest::WriteBytes;

// What a read returned and handed out, copied; the buffer is released here.
struct Read
{
    int result = -1;
    bool bufferHandedOut = false;
    Bytes content;
    std::vector<unsigned> sleeps;
};

class SecConfigStoreTest : public ::testing::Test
{
protected:
    SecConfigStoreTest() { m_store.initialize(); }

    std::wstring Dir() const { return m_dir.Path().wstring() + L"/"; }
    std::wstring Path() const { return m_dir.File("sconf.dat"); }
    const std::uint8_t* Key() const { return reinterpret_cast<const std::uint8_t*>(m_key.data()); }

    int Write(const Bytes& content)
    {
        return m_store.setConfiguration(Key(),
                                        reinterpret_cast<const std::uint8_t*>(content.data()),
                                        static_cast<int>(content.size()));
    }

    Read ReadBack()
    {
        Read read;
        std::uint8_t* out = reinterpret_cast<std::uint8_t*>(this);
        int outLength = -1;
        read.result = m_store.getConfiguration(Key(), &out, &outLength,
                                               [&](unsigned milliseconds)
                                               { read.sleeps.push_back(milliseconds); });
        read.bufferHandedOut = out != nullptr;
        if (out != nullptr)
        {
            read.content.assign(reinterpret_cast<const char*>(out),
                                static_cast<std::size_t>(outLength));
            delete[] out;
        }
        else
        {
            EXPECT_EQ(outLength, 0);
        }
        return read;
    }

    Testing::TemporaryDirectory m_dir;
    // Longer than the 32 bytes that are used.
    const Bytes m_key = SecTest::Pattern(40, 0x17);
    SecConfigStore m_store{Dir().c_str()};
};

TEST_F(SecConfigStoreTest, RefusedWritesTouchNothing)
{
    SecConfigStore store(Dir().c_str());
    const Bytes content = "a";
    EXPECT_EQ(
        store.setConfiguration(Key(), reinterpret_cast<const std::uint8_t*>(content.data()), 1),
        SEC_NOT_INITILIZED);
    EXPECT_EQ(m_store.setConfiguration(Key(), reinterpret_cast<const std::uint8_t*>("a"), -1),
              SEC_MEM_ALLOC_FAIL);
    EXPECT_TRUE(fs::is_empty(m_dir.Path()));
}

TEST_F(SecConfigStoreTest, EmptyContentIsTheTwoMarkers)
{
    ASSERT_EQ(Write(""), SEC_OK);
    EXPECT_EQ(ReadBytes(Path()), "[V10:S,B][E,B]");
    const Read read = ReadBack();
    EXPECT_EQ(read.result, SEC_OK);
    EXPECT_TRUE(read.bufferHandedOut);
    EXPECT_EQ(read.content, "");
}

TEST_F(SecConfigStoreTest, ContentIsOneRecordPerMebibyteUnderTheKey)
{
    for (const std::size_t size :
         {std::size_t{1}, std::size_t{8}, std::size_t{9}, std::size_t{0x100000},
          std::size_t{0x100001}, std::size_t{0x200000 + 5}})
    {
        SCOPED_TRACE(size);
        const Bytes content = SecTest::Pattern(size, static_cast<unsigned>(size));
        ASSERT_EQ(Write(content), SEC_OK);
        const Bytes file = ReadBytes(Path());
        EXPECT_EQ(file, ConfigContainerOf(content, m_key));
        const Read read = ReadBack();
        EXPECT_EQ(read.result, SEC_OK);
        EXPECT_EQ(read.content, content);
        EXPECT_TRUE(read.sleeps.empty());
    }
    EXPECT_EQ(ConfigContainerOf(Bytes(0x100000, 'a'), m_key).size(), 1048606u);
    EXPECT_EQ(ConfigContainerOf(Bytes(0x100001, 'a'), m_key).size(), 1048606u + 16);
    EXPECT_EQ(Testing::NamesIn(m_dir.Path()), std::vector<std::string>{"sconf.dat"});
}

TEST_F(SecConfigStoreTest, TheMarkersAreNotCompared)
{
    Bytes file = ConfigContainerOf("key=\"value\"", m_key);
    file.front() = '#';
    file.back() = '#';
    WriteBytes(Path(), file);
    EXPECT_EQ(ReadBack().content, "key=\"value\"");
    WriteBytes(Path(), Bytes(14, '#'));
    const Read empty = ReadBack();
    EXPECT_EQ(empty.result, SEC_OK);
    EXPECT_TRUE(empty.bufferHandedOut);
    EXPECT_EQ(empty.content, "");
}

TEST_F(SecConfigStoreTest, MalformedFilesGiveNothing)
{
    const Bytes sound = ConfigContainerOf("content", m_key);
    // A record whose length field is one more than the record holds.
    const Bytes lengthTooLarge = "[V10:S,B]" +
                                 SecTest::RawCbc(m_key.substr(0, 32), SecTest::ConfiguredIv(),
                                                 SecTest::PlainRecord("abcdefgh", 9), true) +
                                 "[E,B]";
    const std::vector<std::pair<const char*, Bytes>> files = {
        {"shorter than the markers", Bytes(13, 'x')},
        {"record not whole blocks", sound.substr(0, sound.size() - 6) + "[E,B]"},
        {"one byte between the markers", Bytes(15, 'x')},
        {"length field too large", lengthTooLarge}};
    for (const auto& [name, file] : files)
    {
        SCOPED_TRACE(name);
        WriteBytes(Path(), file);
        const Read read = ReadBack();
        EXPECT_EQ(read.result, SEC_ENC_ERROR);
        EXPECT_FALSE(read.bufferHandedOut);
    }
}

TEST_F(SecConfigStoreTest, AMissingFileIsTriedTenTimes)
{
    const Read read = ReadBack();
    EXPECT_EQ(read.result, SEC_FILE_NA);
    EXPECT_FALSE(read.bufferHandedOut);
    EXPECT_EQ(read.sleeps, (std::vector<unsigned>{20, 70, 120, 170, 220, 270, 320, 370, 420, 470}));
}

TEST_F(SecConfigStoreTest, ShorterContentLeavesNothingOfTheLonger)
{
    ASSERT_EQ(Write(Bytes(3000, 'l')), SEC_OK);
    ASSERT_EQ(Write("short"), SEC_OK);
    EXPECT_EQ(ReadBytes(Path()), ConfigContainerOf("short", m_key));
    EXPECT_EQ(ReadBack().content, "short");
}

// The read holds the file alone; the write lets others read and write it.
TEST_F(SecConfigStoreTest, ReadsAndWritesKeepTheShareModes)
{
    ASSERT_EQ(Write("first"), SEC_OK);
    {
        CFile reader;
        ASSERT_TRUE(reader.Open(Path(), CFile::modeRead | CFile::shareExclusive));
        EXPECT_EQ(Write("second"), SEC_FILE_NA);
        EXPECT_EQ(ReadBack().result, SEC_FILE_NA);
    }
    EXPECT_EQ(ReadBack().content, "first");
    {
        CFile other;
        ASSERT_TRUE(other.Open(Path(), CFile::modeReadWrite | CFile::shareDenyNone));
        EXPECT_EQ(Write("second"), SEC_OK);
    }
    {
        // Even a handle that lets others read and write keeps the read out: it holds the
        // file alone or not at all.
        CFile other;
        ASSERT_TRUE(other.Open(Path(), CFile::modeRead | CFile::shareDenyNone));
        const Read read = ReadBack();
        EXPECT_EQ(read.result, SEC_FILE_NA);
        EXPECT_EQ(read.sleeps.size(), 10u);
    }
    EXPECT_EQ(ReadBack().content, "second");
}

TEST_F(SecConfigStoreTest, AWriteThatFailsKeepsThePreviousContent)
{
    ASSERT_EQ(Write("previous"), SEC_OK);
    const Bytes before = ReadBytes(Path());
    {
        // The disk takes only part of the new store.
        const Testing::FileSizeLimit limit(before.size() / 2);
        ASSERT_TRUE(limit.IsSet());
        EXPECT_EQ(Write("next"), SEC_FILE_NA);
    }
    EXPECT_EQ(ReadBytes(Path()), before);
    EXPECT_EQ(Testing::NamesIn(m_dir.Path()), std::vector<std::string>{"sconf.dat"});

    // A new file left behind by a write that was cut off is replaced.
    WriteBytes(Path() + Platform::FileReplacement::kNewFileSuffix, "left over");
    EXPECT_EQ(Write("next"), SEC_OK);
    EXPECT_EQ(ReadBack().content, "next");
    EXPECT_EQ(Testing::NamesIn(m_dir.Path()), std::vector<std::string>{"sconf.dat"});
}

TEST_F(SecConfigStoreTest, AFolderThatDoesNotExistHoldsNoStore)
{
    SecConfigStore store((m_dir.File("missing") + L"/").c_str());
    store.initialize();
    EXPECT_EQ(store.setConfiguration(Key(), reinterpret_cast<const std::uint8_t*>("x"), 1),
              SEC_FILE_NA);
    EXPECT_FALSE(fs::exists(m_dir.Path() / "missing"));
}

TEST_F(SecConfigStoreTest, ContainerRoutinesWorkOnAnyFileObjects)
{
    const Bytes content = SecTest::Pattern(5000, 1);
    auto plain = SecTest::MemFileWith(content);
    Platform::CMemFile container;
    ASSERT_EQ(SecConfigStore::encryptToFile(*plain, container, Key()), SEC_OK);
    EXPECT_EQ(SecTest::ContentOf(container), ConfigContainerOf(content, m_key));
    // The plain bytes are appended behind what the memory file holds.
    auto back = SecTest::MemFileWith("head:");
    ASSERT_EQ(SecConfigStore::decryptFromFile(container, *back, Key()), SEC_OK);
    EXPECT_EQ(SecTest::ContentOf(*back), "head:" + content);
}

TEST_F(SecConfigStoreTest, ANewStoreIsPrivateAndAWrittenOneKeepsItsMode)
{
    ASSERT_EQ(Write("first"), SEC_OK);
    EXPECT_EQ(fs::status(Path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(Path(), static_cast<fs::perms>(0640));
    ASSERT_EQ(Write("second"), SEC_OK);
    EXPECT_EQ(fs::status(Path()).permissions(), static_cast<fs::perms>(0640));
    EXPECT_EQ(ReadBack().content, "second");
}

TEST_F(SecConfigStoreTest, AStoreThatIsALinkStaysALinkAndItsTargetIsWritten)
{
    fs::create_directory(m_dir.Path() / "real");
    const fs::path target = m_dir.Path() / "real" / "store.dat";
    fs::create_symlink("real/store.dat", Path());
    // A link to nothing makes no store where it points.
    EXPECT_EQ(Write("first"), SEC_FILE_NA);
    EXPECT_FALSE(fs::exists(target));
    WriteBytes(target.wstring(), ConfigContainerOf("first", m_key));
    ASSERT_EQ(Write("second"), SEC_OK);
    EXPECT_TRUE(fs::is_symlink(Path()));
    EXPECT_EQ(ReadBytes(target.wstring()), ConfigContainerOf("second", m_key));
    EXPECT_EQ(ReadBack().content, "second");
}

TEST_F(SecConfigStoreTest, AFifoAtTheStorePathIsRefusedAtOnce)
{
    ASSERT_EQ(::mkfifo(fs::path(Path()).c_str(), 0600), 0);
    EXPECT_EQ(ReadBack().result, SEC_FILE_NA);
    EXPECT_EQ(Write("content"), SEC_FILE_NA);
    EXPECT_TRUE(fs::is_fifo(Path()));
}

// A store that the caller may write, in a folder that it may not, is rewritten in place; a
// store that it may not write, or none at all, stays as it is.
TEST_F(SecConfigStoreTest, InAFolderThatMayNotBeWrittenAWritableStoreIsRewrittenInPlace)
{
    const std::string reason = Testing::WhyNoOtherUser();
    if (!reason.empty())
    {
        GTEST_SKIP() << reason;
    }
    const fs::path folder = m_dir.Path() / "locked";
    fs::create_directory(folder);
    fs::permissions(m_dir.Path(), static_cast<fs::perms>(0755));
    fs::permissions(folder, static_cast<fs::perms>(0755));
    const std::wstring path = (folder / "sconf.dat").wstring();
    const auto writeAsAnotherUser = [&](const Bytes& content)
    {
        return Testing::RunAsAnotherUser(
            [&]
            {
                SecConfigStore store((folder.wstring() + L"/").c_str());
                store.initialize();
                const int result = store.setConfiguration(
                    Key(), reinterpret_cast<const std::uint8_t*>(content.data()),
                    static_cast<int>(content.size()));
                // An exit code holds 8 bits.
                return result == SEC_OK ? 0 : result == SEC_FILE_NA ? 1 : 2;
            });
    };
    constexpr int kWritten = 0;
    constexpr int kNotWritten = 1;
    EXPECT_EQ(writeAsAnotherUser("none yet"), kNotWritten);
    EXPECT_FALSE(fs::exists(path));

    WriteBytes(path, ConfigContainerOf("before", m_key));
    ASSERT_TRUE(Testing::GiveToAnotherUser(path));
    fs::permissions(path, static_cast<fs::perms>(0600));
    struct stat before = {};
    ASSERT_EQ(::stat(fs::path(path).c_str(), &before), 0);
    EXPECT_EQ(writeAsAnotherUser("after"), kWritten);
    EXPECT_EQ(ReadBytes(path), ConfigContainerOf("after", m_key));
    struct stat after = {};
    ASSERT_EQ(::stat(fs::path(path).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, Testing::kAnotherUser);
    EXPECT_EQ(after.st_mode & 07777, 0600u);

    fs::permissions(path, static_cast<fs::perms>(0644));
    ASSERT_EQ(::chown(fs::path(path).c_str(), 0, 0), 0);
    EXPECT_EQ(writeAsAnotherUser("refused"), kNotWritten);
    EXPECT_EQ(ReadBytes(path), ConfigContainerOf("after", m_key));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// No array that the store gives back holds any of its plain text, whether a write or read
// succeeds, meets malformed records or runs out of memory at any of its allocations.
TEST_F(SecConfigStoreTest, PlainTextIsWipedFromEveryBufferGivenBack)
{
    const Bytes marker = "plain text of the store;";
    Bytes content;
    while (content.size() < 1500)
    {
        content += marker;
    }
    const Bytes sound = ConfigContainerOf(content, m_key);
    // Its first block, which holds the length field, is damaged: the blocks behind it still
    // decrypt to plain text before the length is found wrong.
    Bytes malformed = sound;
    malformed[9] ^= 0x55;
    const auto read = [&]
    {
        std::uint8_t* out = nullptr;
        int outLength = 0;
        const int result = m_store.getConfiguration(Key(), &out, &outLength, [](unsigned) {});
        // The buffer handed out is the caller's to wipe.
        std::fill(out, out + outLength, 0);
        delete[] out;
        return result;
    };
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"write",
         [&]
         {
             return Write(content);
         }},
        {"read", read},
        {"read malformed",
         [&]
         {
             WriteBytes(Path(), malformed);
             const int result = read();
             WriteBytes(Path(), sound);
             return result;
         }},
    };
    ASSERT_EQ(Write(content), SEC_OK);
    for (const auto& [name, call] : calls)
    {
        SCOPED_TRACE(name);
        for (std::size_t allowed = 0;; ++allowed)
        {
            ASSERT_LT(allowed, 200u);
            Testing::ReleasedArrays released(1, 4096);
            int result = -1;
            try
            {
                Testing::AllocationFailure failure(allowed);
                result = call();
            }
            catch (const Platform::CMemoryException&)
            {
                // Exhausted memory, raised for the exports to report.
            }
            catch (const std::bad_alloc&)
            {
            }
            for (const Bytes& array : released.Contents())
            {
                EXPECT_EQ(array.find(marker.substr(0, 12)), Bytes::npos) << allowed;
            }
            if (result == SEC_OK || result == SEC_ENC_ERROR)
            {
                EXPECT_EQ(result, name == std::string("read malformed") ? SEC_ENC_ERROR : SEC_OK);
                break;
            }
        }
    }
}

// A sandbox that answers the writability test faccessat2 with EPERM, as older container runtimes
// do, does not keep the store from being written.
TEST_F(SecConfigStoreTest, ASandboxThatRefusesTheAccessTestDoesNotStopTheWrite)
{
    ASSERT_EQ(Write("previous"), SEC_OK);
    EXPECT_EQ(Testing::ExitCodeInChild(
                  [&]
                  {
                      if (!Testing::FilterOutFaccessat2(EPERM))
                      {
                          return 2;
                      }
                      return Write("next") == SEC_OK ? 0 : 1;
                  }),
              0);
    EXPECT_EQ(ReadBack().content, "next");
}

// Another process holds a read lease on the store (a file server caching it for its clients).
// The library holds the store open for writing while it saves it, which the lease refuses: the
// save fails (600), and the store stays whole and readable.
TEST_F(SecConfigStoreTest, AStoreHeldWithAReadLeaseIsNotWrittenAndStaysWhole)
{
    ASSERT_EQ(Write("previous"), SEC_OK);
    const Testing::ReadLease lease{fs::path(Path())};
    ASSERT_TRUE(lease.Held()) << "no lease could be taken";
    EXPECT_EQ(Write("next"), SEC_FILE_NA);
    EXPECT_EQ(ReadBack().content, "previous");
}

} // namespace
