#include "FenmoorSec/SecConfigStore.h"

#include "FenmoorSec/SecResultCodes.h"
#include "FenmoorSec/tests/SecTestSupport.h"
#include "testing/TemporaryDirectory.h"

#include <filesystem>

#include <gtest/gtest.h>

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
    EXPECT_FALSE(fs::exists(Path() + L".new"));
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
    EXPECT_EQ(ReadBack().content, "second");
}

TEST_F(SecConfigStoreTest, AWriteThatFailsKeepsThePreviousContent)
{
    ASSERT_EQ(Write("previous"), SEC_OK);
    const Bytes before = ReadBytes(Path());
    // The new file cannot be made beside the old one.
    fs::create_directory(Path() + L".new");
    EXPECT_EQ(Write("next"), SEC_FILE_NA);
    EXPECT_EQ(ReadBytes(Path()), before);
    fs::remove(Path() + L".new");

    // A new file left behind by a write that was cut off is replaced.
    WriteBytes(Path() + L".new", "left over");
    EXPECT_EQ(Write("next"), SEC_OK);
    EXPECT_EQ(ReadBack().content, "next");
    EXPECT_FALSE(fs::exists(Path() + L".new"));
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

} // namespace
