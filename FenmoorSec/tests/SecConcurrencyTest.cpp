#include "FenmoorSec/EncryptedRecord.h"
#include "FenmoorSec/FenmoorSec.h"
#include "FenmoorSec/FmKeyDB.h"
#include "FenmoorSec/FmKeyStore.h"
#include "FenmoorSec/KeyBuffer.h"
#include "FenmoorSec/SecResultCodes.h"
#include "FenmoorSec/tests/RacingInitialisations.h"
#include "FenmoorSec/tests/SecTestSupport.h"
#include "Platform/FileReplacement.h"
#include "testing/FileBytes.h"
#include "testing/TemporaryDirectory.h"

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace
{

namespace fs = std::filesystem;
using Platform::CFile;
using Platform::FileReplacement;
using SecTest::Bytes;
using SecTest::ReadBytes;

// Many threads encrypting and decrypting at once, each with its own data and database
// object, all through the one process-wide cipher lock.
TEST(FenmoorSecConcurrency, ContainersAndRecordsFromManyThreads)
{
    constexpr int kThreads = 6;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [t, &failures]
            {
                FmKeyDB cipher(L"");
                const Bytes key(32, static_cast<char>(t));
                for (int i = 0; i < 20; ++i)
                {
                    const Bytes image(1000 * t + 37 * i, static_cast<char>('a' + t));
                    auto plain = SecTest::MemFileWith(image);
                    Platform::CMemFile container;
                    Platform::CMemFile back;
                    if (cipher.EncryptFile(*plain, container) != SEC_OK ||
                        cipher.DecryptFile(container, back) != SEC_OK ||
                        SecTest::ContentOf(back) != image)
                    {
                        ++failures[t];
                    }
                    std::unique_ptr<std::uint8_t[]> record;
                    std::uint64_t recordLength = 0;
                    std::unique_ptr<std::uint8_t[]> opened;
                    std::int64_t openedLength = 0;
                    const auto* keyBytes = reinterpret_cast<const std::uint8_t*>(key.data());
                    if (encryptData(keyBytes, reinterpret_cast<const std::uint8_t*>(image.data()),
                                    image.size(), record, recordLength) != SEC_OK ||
                        decryptData(keyBytes, record.get(), recordLength, opened, openedLength) !=
                            SEC_OK ||
                        Bytes(reinterpret_cast<const char*>(opened.get()),
                              static_cast<std::size_t>(openedLength)) != image)
                    {
                        ++failures[t];
                    }
                }
            });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

// Processes that initialise the library at the same moment in a folder without a key database:
// one creates it, and every other one, also one that meets the creation under way, waits for
// that database and loads it.
TEST(FenmoorSecConcurrency, RacingFirstInitialisationsShareOneKeyDatabase)
{
    constexpr int kProcesses = 16;
    constexpr int kRounds = 4;
    for (int round = 0; round < kRounds; ++round)
    {
        SCOPED_TRACE(round);
        SecTest::ExpectRacingFirstInitialisationsShareOneKeyDatabase(kProcesses);
    }
}

// An initialisation that finds another process's work on the database under way, played here
// by handles of this process, waits for it in the pauses handed to its `sleep`, and only for it.
TEST(FenmoorSecConcurrency, AnInitialisationWaitsOnlyForADatabaseHeldForWriting)
{
    struct Case
    {
        const char* name;
        // The database, held open for writing by another process that initialises; else one
        // that fails its checks, nothing to wait for.
        bool held;
        // The pause after which the other process is done; 0 for never.
        std::size_t doneAfterPause;
        int expected;
        std::vector<unsigned> pauses;
    };
    const std::vector<unsigned> everyPause = {20, 70, 120, 170, 220, 270, 320, 370, 420, 470};
    const std::vector<Case> cases = {
        {"writer done", true, 2, SEC_OK, {20, 70}},
        {"writer never done", true, 0, SEC_FILE_NA, everyPause},
        {"damaged", false, 0, SEC_FILE_NA, {}},
    };
    const KeyItem key = SecTest::MakeItem(1, TerminalDataKeyId, 40, 0x5a);
    const Bytes sound = SecTest::ContainerOf(SecTest::KeyDBImage({key}));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Testing::TemporaryDirectory folder;
        const std::wstring dir = folder.Path().wstring() + L"/";
        const std::wstring db = dir + L"fmk.db";
        const Bytes content = c.held ? sound : Bytes(sound.size(), 'd');
        SecTest::WriteBytes(db, content);
        CFile writer;
        if (c.held)
        {
            ASSERT_TRUE(writer.Open(db, CFile::modeReadWrite | CFile::shareDenyNone));
        }
        std::vector<unsigned> pauses;
        FmKeyStore store(dir.c_str());
        const int result = store.initialize(
            [&](unsigned milliseconds)
            {
                pauses.push_back(milliseconds);
                if (pauses.size() == c.doneAfterPause)
                {
                    writer.Close();
                }
            });
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(pauses, c.pauses);
        // Nothing of the other process's is changed or removed.
        EXPECT_EQ(ReadBytes(db), content);
        EXPECT_EQ(Testing::NamesIn(folder.Path()), std::vector<std::string>{"fmk.db"});
        KeyBuffer handedOut;
        EXPECT_EQ(store.getKeyValue(TerminalDataKeyId, handedOut.Out(), handedOut.OutLength()),
                  c.expected == SEC_OK ? SEC_OK : SEC_FILE_NA);
        if (handedOut.Data() != nullptr)
        {
            EXPECT_EQ(Bytes(reinterpret_cast<const char*>(handedOut.Data()),
                            static_cast<std::size_t>(*handedOut.OutLength())),
                      SecTest::KeyOf(key));
        }
    }
}

// Another process's new database that has no name yet is nothing to wait for: the first of the
// two to give its database the name wins, and the other finds the name taken and stays out.
TEST(FenmoorSecConcurrency, AnInitialisationDoesNotWaitForAnotherCreation)
{
    Testing::TemporaryDirectory folder;
    const std::wstring dir = folder.Path().wstring() + L"/";
    const std::wstring db = dir + L"fmk.db";
    const Bytes other =
        SecTest::ContainerOf(SecTest::KeyDBImage({SecTest::MakeItem(1, TerminalDataKeyId, 40, 1)}));
    FileReplacement creation(db);
    ASSERT_TRUE(creation.Open(FileReplacement::kPrivateMode));
    creation.File().Write(other.data(), static_cast<std::uint32_t>(other.size()));

    std::vector<unsigned> pauses;
    FmKeyStore store(dir.c_str());
    EXPECT_EQ(store.initialize([&](unsigned milliseconds) { pauses.push_back(milliseconds); }),
              SEC_OK);
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(creation.CommitAsNew(), FileReplacement::Placement::nameTaken);
    EXPECT_EQ(SecTest::ImageOf(db), SecTest::KeyDBImage({}));
    EXPECT_EQ(Testing::NamesIn(folder.Path()), std::vector<std::string>{"fmk.db"});
}

} // namespace
