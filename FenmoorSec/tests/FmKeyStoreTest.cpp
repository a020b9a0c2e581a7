#include "FenmoorSec/FmKeyStore.h"

#include "FenmoorSec/SecResultCodes.h"
#include "FenmoorSec/tests/SecTestSupport.h"
#include "Platform/CFileException.h"
#include "testing/FileBytes.h"
#include "testing/FileSizeLimit.h"
#include "testing/Processes.h"
#include "testing/TemporaryDirectory.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
using Platform::CFile;
using SecTest::Bytes;
using SecTest::KeyDBImage;
using SecTest::KeyOf;
using SecTest::MakeItem;
using SecTest::ReadBytes;
using SecTest::WriteBytes;

// A key as a lookup handed it out, copied; the buffer is wiped and freed here.
struct Lookup
{
    int result = -1;
    bool handedOut = false;
    Bytes key;
};

Lookup Take(int result, std::uint8_t* key, int length)
{
    Lookup lookup{result, key != nullptr, {}};
    if (key != nullptr)
    {
        lookup.key.assign(reinterpret_cast<const char*>(key), static_cast<std::size_t>(length));
        std::fill(key, key + length, 0);
        delete[] key;
    }
    return lookup;
}

class FmKeyStoreTest : public ::testing::Test
{
protected:
    std::wstring Dir() const { return m_dir.Path().wstring() + L"/"; }
    std::wstring DbPath() const { return m_dir.File("fmk.db"); }

    Lookup KeyValue(FmKeyStore& store, int id)
    {
        std::uint8_t* key = nullptr;
        int length = -1;
        const int result = store.getKeyValue(id, &key, &length);
        return Take(result, key, length);
    }

    Lookup Masked(FmKeyStore& store, const std::uint8_t* mask, int maskLength)
    {
        std::uint8_t* key = nullptr;
        int length = -1;
        const int result = store.getMaskedKeyValue(&key, &length, mask, maskLength);
        return Take(result, key, length);
    }

    // No handle of the database is left open: an exclusive open succeeds.
    bool DatabaseIsClosed() const
    {
        CFile file;
        return file.Open(DbPath(), CFile::modeRead | CFile::shareExclusive);
    }

    Testing::TemporaryDirectory m_dir;
    const KeyItem m_terminal = MakeItem(7, 22, 32, 0x11);
    const KeyItem m_configuration = MakeItem(8, 33, 48, 0x22);
};

TEST_F(FmKeyStoreTest, AMissingDatabaseIsCreatedEmpty)
{
    FmKeyStore store(Dir().c_str());
    EXPECT_EQ(KeyValue(store, 22).result, SEC_NOT_INITILIZED);
    ASSERT_EQ(store.initialize(), SEC_OK);
    EXPECT_EQ(ReadBytes(DbPath()).size(), 2110u);
    EXPECT_EQ(SecTest::ImageOf(DbPath()), KeyDBImage({}));
    EXPECT_TRUE(DatabaseIsClosed());
    const Lookup lookup = KeyValue(store, 22);
    EXPECT_EQ(lookup.result, SEC_DLL_NA);
    EXPECT_FALSE(lookup.handedOut);
}

TEST_F(FmKeyStoreTest, ASoundDatabaseIsLoadedAndLeftAsItIs)
{
    SecTest::WriteKeyDB(Dir(), {m_terminal, m_configuration});
    const Bytes before = ReadBytes(DbPath());
    FmKeyStore store(Dir().c_str());
    ASSERT_EQ(store.initialize(), SEC_OK);
    EXPECT_EQ(ReadBytes(DbPath()), before);
    const Lookup lookup = KeyValue(store, 33);
    EXPECT_EQ(lookup.result, SEC_OK);
    EXPECT_EQ(lookup.key, KeyOf(m_configuration));
    EXPECT_TRUE(DatabaseIsClosed());
}

TEST_F(FmKeyStoreTest, ADamagedDatabaseIsLeftUnchangedAndGivesNoKey)
{
    Bytes wrongDigest = KeyDBImage({m_terminal});
    wrongDigest[SecTest::ItemOffset(0) + 100] ^= 1;
    Bytes badRecord = KeyDBImage({m_terminal});
    SecTest::PutUint32(badRecord, SecTest::kHeaderSize, 4109);
    Bytes otherDatabase = KeyDBImage({m_terminal});
    otherDatabase[0] = 'x';
    Bytes wrongTrailer = SecTest::ContainerOf(KeyDBImage({m_terminal}));
    wrongTrailer.back() = '}';
    const std::vector<std::pair<const char*, Bytes>> files = {
        {"wrong digest", SecTest::ContainerOf(wrongDigest)},
        {"bad record", SecTest::ContainerOf(badRecord)},
        {"other database", SecTest::ContainerOf(otherDatabase)},
        {"wrong trailer", wrongTrailer},
        {"not a container", Bytes(100, 'z')},
        {"empty", Bytes()},
    };
    for (const auto& [name, file] : files)
    {
        SCOPED_TRACE(name);
        WriteBytes(DbPath(), file);
        FmKeyStore store(Dir().c_str());
        EXPECT_EQ(store.initialize(), SEC_FILE_NA);
        EXPECT_EQ(ReadBytes(DbPath()), file);
        EXPECT_EQ(Testing::NamesIn(m_dir.Path()), std::vector<std::string>{"fmk.db"});
        EXPECT_EQ(KeyValue(store, 22).result, SEC_FILE_NA);
        EXPECT_TRUE(DatabaseIsClosed());
    }
}

TEST_F(FmKeyStoreTest, KeysAreHandedOutByTheirLength)
{
    const std::vector<std::pair<std::int32_t, int>> cases = {{32, SEC_OK},      {4096, SEC_OK},
                                                             {31, SEC_KEY_LEN}, {4097, SEC_KEY_LEN},
                                                             {0, SEC_KEY_LEN},  {-1, SEC_KEY_LEN}};
    for (const auto& [length, expected] : cases)
    {
        SCOPED_TRACE(length);
        const KeyItem item = MakeItem(0, 22, length, 0x40);
        SecTest::WriteKeyDB(Dir(), {item});
        FmKeyStore store(Dir().c_str());
        ASSERT_EQ(store.initialize(), SEC_OK);
        const Lookup lookup = KeyValue(store, 22);
        EXPECT_EQ(lookup.result, expected);
        EXPECT_EQ(lookup.handedOut, expected == SEC_OK);
        if (expected == SEC_OK)
        {
            EXPECT_EQ(lookup.key, KeyOf(item));
        }
    }
}

TEST_F(FmKeyStoreTest, TheFirstKeyWithTheIdCounts)
{
    const KeyItem second = MakeItem(0, 22, 64, 0x50);
    SecTest::WriteKeyDB(Dir(), {m_configuration, m_terminal, second});
    FmKeyStore store(Dir().c_str());
    ASSERT_EQ(store.initialize(), SEC_OK);
    EXPECT_EQ(KeyValue(store, 22).key, KeyOf(m_terminal));
    EXPECT_EQ(KeyValue(store, 5).result, SEC_DLL_NA);
}

TEST_F(FmKeyStoreTest, EveryLookupReadsTheFileAgain)
{
    SecTest::WriteKeyDB(Dir(), {m_terminal});
    FmKeyStore store(Dir().c_str());
    ASSERT_EQ(store.initialize(), SEC_OK);
    EXPECT_EQ(KeyValue(store, 22).key, KeyOf(m_terminal));

    const KeyItem replaced = MakeItem(0, 22, 40, 0x60);
    SecTest::WriteKeyDB(Dir(), {replaced});
    EXPECT_EQ(KeyValue(store, 22).key, KeyOf(replaced));

    WriteBytes(DbPath(), Bytes(50, 'q'));
    EXPECT_EQ(KeyValue(store, 22).result, SEC_FILE_NA);
    fs::remove(DbPath());
    EXPECT_EQ(KeyValue(store, 22).result, SEC_FILE_NA);
    EXPECT_FALSE(fs::exists(DbPath()));
}

TEST_F(FmKeyStoreTest, TheMaskCombinesWithTheFirstBytesOfTheTerminalDataKey)
{
    SecTest::WriteKeyDB(Dir(), {m_terminal, m_configuration});
    FmKeyStore store(Dir().c_str());
    ASSERT_EQ(store.initialize(), SEC_OK);
    const Bytes stored = KeyOf(m_terminal);
    const Bytes mask = SecTest::Pattern(40, 0x90);
    const auto* maskBytes = reinterpret_cast<const std::uint8_t*>(mask.data());
    // The key with its first `count` bytes combined with the mask.
    const auto masked = [&](std::size_t count)
    {
        Bytes key = stored;
        for (std::size_t i = 0; i < count; ++i)
        {
            key[i] = static_cast<char>(key[i] ^ mask[i]);
        }
        return key;
    };
    const std::vector<std::tuple<const std::uint8_t*, int, Bytes>> cases = {
        {nullptr, 4, stored},      {maskBytes, 0, stored},      {maskBytes, -3, stored},
        {maskBytes, 4, masked(4)}, {maskBytes, 40, masked(32)}, {maskBytes, 32, masked(32)}};
    for (const auto& [maskPointer, length, expected] : cases)
    {
        SCOPED_TRACE(length);
        const Lookup lookup = Masked(store, maskPointer, length);
        EXPECT_EQ(lookup.result, SEC_OK);
        EXPECT_EQ(lookup.key, expected);
    }
}

TEST_F(FmKeyStoreTest, MaskedLookupPassesFailuresOn)
{
    SecTest::WriteKeyDB(Dir(), {m_configuration});
    FmKeyStore store(Dir().c_str());
    const std::uint8_t mask[4] = {1, 2, 3, 4};
    EXPECT_EQ(Masked(store, mask, 4).result, SEC_NOT_INITILIZED);
    ASSERT_EQ(store.initialize(), SEC_OK);
    const Lookup lookup = Masked(store, mask, 4);
    EXPECT_EQ(lookup.result, SEC_DLL_NA);
    EXPECT_FALSE(lookup.handedOut);
}

// The file that the creation opens stays empty until the saving close fills it; when that
// fails, the empty file goes again, so that the next start can create the database.
TEST_F(FmKeyStoreTest, ADatabaseThatCannotBeSavedLeavesNothingBehind)
{
    {
        // The disk takes only part of the new database: the error is raised, for the export
        // to report.
        const Testing::FileSizeLimit limit(64);
        ASSERT_TRUE(limit.IsSet());
        FmKeyStore store(Dir().c_str());
        EXPECT_THROW(store.initialize(), Platform::CFileException);
    }
    EXPECT_TRUE(Testing::NamesIn(m_dir.Path()).empty());
    FmKeyStore store(Dir().c_str());
    EXPECT_EQ(store.initialize(), SEC_OK);
    EXPECT_EQ(SecTest::ImageOf(DbPath()), KeyDBImage({}));
}

TEST_F(FmKeyStoreTest, AFolderThatDoesNotExistGetsNoDatabase)
{
    const std::wstring missing = m_dir.File("missing") + L"/";
    FmKeyStore store(missing.c_str());
    EXPECT_EQ(store.initialize(), SEC_FILE_NA);
    EXPECT_FALSE(fs::exists(m_dir.Path() / "missing"));
    EXPECT_EQ(KeyValue(store, 22).result, SEC_FILE_NA);
}

// Something other than a regular file at the database's name is refused at once, never
// waited on, and stays.
TEST_F(FmKeyStoreTest, AFifoInPlaceOfTheDatabaseIsRefusedAtOnce)
{
    ASSERT_EQ(::mkfifo(fs::path(DbPath()).c_str(), 0600), 0);
    FmKeyStore store(Dir().c_str());
    EXPECT_EQ(store.initialize(), SEC_FILE_NA);
    EXPECT_EQ(KeyValue(store, 22).result, SEC_FILE_NA);
    EXPECT_TRUE(fs::is_fifo(DbPath()));
    EXPECT_EQ(Testing::NamesIn(m_dir.Path()), std::vector<std::string>{"fmk.db"});
}

// A database name that is a link to nothing: no database is made where the link leads, and
// the link stays.
TEST_F(FmKeyStoreTest, ADatabaseLinkedToAMissingFileIsRefused)
{
    fs::create_directory(m_dir.Path() / "elsewhere");
    fs::create_symlink("elsewhere/keys.db", DbPath());
    FmKeyStore store(Dir().c_str());
    EXPECT_EQ(store.initialize(), SEC_FILE_NA);
    EXPECT_EQ(KeyValue(store, 22).result, SEC_FILE_NA);
    EXPECT_TRUE(fs::is_symlink(DbPath()));
    EXPECT_TRUE(fs::is_empty(m_dir.Path() / "elsewhere"));
    EXPECT_EQ(Testing::NamesIn(m_dir.Path()), (std::vector<std::string>{"elsewhere", "fmk.db"}));
}

// Processes that look keys up, or initialise, hold the database for moments; an initialisation
// that meets one of those moments must never take the database for missing, empty it or remove
// it.
TEST_F(FmKeyStoreTest, InitialisingNeverEmptiesADatabaseThatOthersUse)
{
    SecTest::WriteKeyDB(Dir(), {m_terminal, m_configuration});
    const Bytes before = ReadBytes(DbPath());
    std::vector<pid_t> users;
    for (int reader = 0; reader < 3; ++reader)
    {
        users.push_back(Testing::StartInChild(
            [&]() -> int
            {
                FmKeyStore store(Dir().c_str());
                store.initialize();
                for (;;)
                {
                    KeyValue(store, 22);
                    std::this_thread::sleep_for(std::chrono::microseconds(30));
                }
            }));
    }
    // Holds the database open for writing now and then, as another initialisation does.
    users.push_back(Testing::StartInChild(
        [&]() -> int
        {
            for (;;)
            {
                CFile writer;
                if (writer.Open(DbPath(), CFile::modeReadWrite | CFile::shareDenyNone))
                {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
        }));
    std::vector<pid_t> initialisers;
    for (int initialiser = 0; initialiser < 2; ++initialiser)
    {
        initialisers.push_back(Testing::StartInChild(
            [&]
            {
                for (int round = 0; round < 400; ++round)
                {
                    FmKeyStore store(Dir().c_str());
                    store.initialize();
                    if (!fs::exists(DbPath()) || ReadBytes(DbPath()) != before)
                    {
                        return 1;
                    }
                }
                return 0;
            }));
    }
    for (const pid_t initialiser : initialisers)
    {
        EXPECT_EQ(Testing::ExitCodeOf(initialiser), 0);
    }
    for (const pid_t user : users)
    {
        ::kill(user, SIGKILL);
        Testing::ExitCodeOf(user);
    }
    EXPECT_EQ(ReadBytes(DbPath()), before);
    EXPECT_EQ(Testing::NamesIn(m_dir.Path()), std::vector<std::string>{"fmk.db"});
}

// A process killed while it creates the database leaves either no database or a whole one, so
// that the next start can go on.
TEST_F(FmKeyStoreTest, ACreationCutOffLeavesNoDatabaseOrAWholeOne)
{
    // From the start of a creation to well past its end (its syncs take tens of milliseconds).
    // A round creates at most 200 databases, so that a fast file system keeps the check after it
    // short.
    for (int round = 0; round < 20; ++round)
    {
        const pid_t child = Testing::StartInChild(
            [&]
            {
                for (int i = 0; i < 200; ++i)
                {
                    const fs::path folder =
                        m_dir.Path() / (std::to_string(round) + "-" + std::to_string(i));
                    fs::create_directory(folder);
                    FmKeyStore store((folder.wstring() + L"/").c_str());
                    store.initialize();
                }
                return 0;
            });
        ASSERT_GE(child, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2 + 7 * round));
        ::kill(child, SIGKILL);
        Testing::ExitCodeOf(child);
    }
    for (const auto& folder : fs::directory_iterator(m_dir.Path()))
    {
        SCOPED_TRACE(folder.path().string());
        const fs::path db = folder.path() / "fmk.db";
        if (fs::exists(db))
        {
            EXPECT_EQ(SecTest::ImageOf(db.wstring()), KeyDBImage({}));
        }
        // A new file cut off while it was written may be left; it is never the database.
        FmKeyStore store((folder.path().wstring() + L"/").c_str());
        EXPECT_EQ(store.initialize(), SEC_OK);
        EXPECT_EQ(SecTest::ImageOf(db.wstring()), KeyDBImage({}));
    }
}

} // namespace
