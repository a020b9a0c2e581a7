#include "FenmoorSec/FenmoorSec.h"
#include "FenmoorSec/FmKeyStore.h"
#include "FenmoorSec/SecConfigStore.h"
#include "FenmoorSec/SecResultCodes.h"
#include "FenmoorSec/tests/RacingInitialisations.h"
#include "FenmoorSec/tests/SecTestSupport.h"
#include "Platform/CMemFile.h"
#include "testing/KilledWriterRounds.h"
#include "testing/Processes.h"
#include "testing/SharedObject.h"
#include "testing/SystemCallFilter.h"
#include "testing/TaggedBlock.h"
#include "testing/TemporaryDirectory.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{

namespace fs = std::filesystem;
using SecTest::Bytes;

constexpr int kWriters = 8;
constexpr int kRounds = 12;

const std::uint8_t* BytesOf(const Bytes& bytes)
{
    return reinterpret_cast<const std::uint8_t*>(bytes.data());
}

// What the writers and the readers did, where the test sees it.
struct Tally
{
    std::atomic<std::uint64_t> failedInitialisations{0};
    std::atomic<int> firstInitialisationResult{0};
    std::atomic<std::uint64_t> saves{0};
    // Refused because another handle (the library's reader) held the store alone.
    std::atomic<std::uint64_t> refusedSaves{0};
    std::atomic<std::uint64_t> failedSaves{0};
    std::atomic<int> firstSaveResult{0};
    // Reads through the library.
    std::atomic<std::uint64_t> libraryReads{0};
    // Refused while a writer held the store: the library reads it only alone.
    std::atomic<std::uint64_t> refusedLibraryReads{0};
    std::atomic<std::uint64_t> failedLibraryReads{0};
    std::atomic<int> firstLibraryReadResult{0};
    // Given, but neither one writer's whole text; also when empty.
    std::atomic<std::uint64_t> damagedLibraryReads{0};
    // Reads of the file's bytes, decrypted here.
    std::atomic<std::uint64_t> fileReads{0};
    std::atomic<std::uint64_t> emptyFiles{0};
    std::atomic<std::uint64_t> undecryptableFiles{0};
    std::atomic<std::uint64_t> damagedFileTexts{0};
};

// Counts `result` of a failure, noting the first one.
void CountFailure(std::atomic<std::uint64_t>& count, std::atomic<int>& first, int result)
{
    if (count++ == 0)
    {
        first = result;
    }
}

// 64 to 93 KiB, a size of the writer's own that changes from save to save: small enough for
// many saves, and so many races, in each round.
std::size_t TextSize(int writer, std::uint64_t save)
{
    return (64u << 10) + static_cast<std::size_t>(writer) * (4u << 10) + save % 13;
}

// The text of the store's file `container`, decrypted straight from its bytes; none when it
// does not decrypt.
std::optional<Bytes> TextOf(const Bytes& container, const Bytes& key)
{
    const auto file = SecTest::MemFileWith(container);
    Platform::CMemFile plain;
    if (SecConfigStore::decryptFromFile(*file, plain, BytesOf(key)) != SEC_OK)
    {
        return std::nullopt;
    }
    return SecTest::ContentOf(plain);
}

// Eight processes save their own texts in one folder's store again and again through the
// library and are killed at random moments, round after round, while one process reads the
// store through the library and another reads its file, both without pause. Every read that
// the store's share modes let through finds one writer's text whole, and so does every read of
// the file; after every round the store decrypts to one text whole and has kept its mode and
// owner; what the killed writers left behind are their own new files only, and the writers of
// the next round remove those.
TEST(SecConfigStoreRaceTest, KilledWritersLeaveOneWholeTextAndReadersNeverSeeLess)
{
    Testing::TemporaryDirectory folder;
    const std::wstring dir = folder.Path().wstring() + L"/";
    const fs::path store = folder.Path() / "sconf.dat";
    const KeyItem configuration = SecTest::MakeItem(2, ConfigurationKeyId, 44, 0x34);
    const Bytes key = SecTest::KeyOf(configuration);
    SecTest::WriteKeyDB(dir, {SecTest::MakeItem(1, TerminalDataKeyId, 32, 0x12), configuration});
    SecTest::WriteBytes(store, SecTest::ConfigContainerOf(
                                   Testing::TaggedBlock("before the writers", 64u << 10), key));
    const Testing::SharedObject<Tally> tally;
    Testing::KilledWriterRounds rounds(store, {"fmk.db"}, tally->saves,
                                       std::chrono::milliseconds(100),
                                       std::chrono::milliseconds(400));
    // Initialises the library in a child; false when that failed.
    const auto initialise = [&]
    {
        const int result = InitializeSec(nullptr, 0, dir.c_str());
        if (result != SEC_OK)
        {
            CountFailure(tally->failedInitialisations, tally->firstInitialisationResult, result);
        }
        return result == SEC_OK;
    };

    const pid_t libraryReader = Testing::StartInChild(
        [&]
        {
            if (!initialise())
            {
                return 1;
            }
            for (;;)
            {
                std::uint8_t* out = nullptr;
                int length = 0;
                const int result = DLLFunc4(&out, &length);
                if (result == SEC_FILE_NA)
                {
                    ++tally->refusedLibraryReads;
                    continue;
                }
                if (result != SEC_OK)
                {
                    CountFailure(tally->failedLibraryReads, tally->firstLibraryReadResult, result);
                    continue;
                }
                ++tally->libraryReads;
                const Bytes text(reinterpret_cast<const char*>(out),
                                 static_cast<std::size_t>(length));
                void* buffer = out;
                DLLFunc3(&buffer);
                if (!Testing::TagOfBlock(text))
                {
                    ++tally->damagedLibraryReads;
                }
            }
        });
    ASSERT_GT(libraryReader, 0);
    // As any other program would read the file: by name, with no share mode.
    const pid_t fileReader = Testing::StartInChild(
        [&]
        {
            for (;;)
            {
                ++tally->fileReads;
                const Bytes container = SecTest::ReadBytes(store);
                const std::optional<Bytes> text = TextOf(container, key);
                if (container.empty())
                {
                    ++tally->emptyFiles;
                }
                else if (!text)
                {
                    ++tally->undecryptableFiles;
                }
                else if (!Testing::TagOfBlock(*text))
                {
                    ++tally->damagedFileTexts;
                }
            }
            return 0;
        });
    ASSERT_GT(fileReader, 0);

    for (int round = 0; round < kRounds; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        rounds.Run(kWriters,
                   [&](int writer)
                   {
                       if (!initialise())
                       {
                           return;
                       }
                       for (std::uint64_t save = 0;; ++save)
                       {
                           const Bytes text = Testing::TaggedBlock(
                               "round " + std::to_string(round) + " writer " +
                                   std::to_string(writer) + " save " + std::to_string(save),
                               TextSize(writer, save));
                           const int result =
                               DLLFunc5(BytesOf(text), static_cast<int>(text.size()));
                           if (result == SEC_OK)
                           {
                               ++tally->saves;
                           }
                           else if (result == SEC_FILE_NA)
                           {
                               ++tally->refusedSaves;
                           }
                           else
                           {
                               CountFailure(tally->failedSaves, tally->firstSaveResult, result);
                           }
                       }
                   });
        const Bytes container = SecTest::ReadBytes(store);
        const std::optional<Bytes> text = TextOf(container, key);
        EXPECT_TRUE(text && Testing::TagOfBlock(*text))
            << container.size() << " bytes, " << (text ? "decrypted" : "not decrypted");
    }
    // With no writer left, the library's reader gets the store at its next attempt.
    EXPECT_TRUE(Testing::Eventually([&] { return tally->libraryReads > 0; }));
    for (const pid_t reader : {libraryReader, fileReader})
    {
        ::kill(reader, SIGKILL);
        Testing::ExitCodeOf(reader);
    }

    EXPECT_EQ(tally->failedInitialisations.load(), 0u)
        << "first result " << tally->firstInitialisationResult.load();
    EXPECT_GT(tally->saves.load(), 0u);
    EXPECT_EQ(tally->failedSaves.load(), 0u) << "first result " << tally->firstSaveResult.load();
    EXPECT_GT(tally->libraryReads.load(), 0u);
    EXPECT_EQ(tally->failedLibraryReads.load(), 0u)
        << "first result " << tally->firstLibraryReadResult.load();
    EXPECT_EQ(tally->damagedLibraryReads.load(), 0u);
    EXPECT_GT(tally->fileReads.load(), 0u);
    EXPECT_EQ(tally->emptyFiles.load(), 0u);
    EXPECT_EQ(tally->undecryptableFiles.load(), 0u);
    EXPECT_EQ(tally->damagedFileTexts.load(), 0u);
    for (const auto& [name, count] : {std::pair<const char*, std::uint64_t>{"saves", tally->saves},
                                      {"refusedSaves", tally->refusedSaves},
                                      {"libraryReads", tally->libraryReads},
                                      {"refusedLibraryReads", tally->refusedLibraryReads},
                                      {"fileReads", tally->fileReads}})
    {
        RecordProperty(name, std::to_string(count));
    }
}

// Processes that initialise the library at the same moment in a folder without a key
// database, in a sandbox that refuses unnamed files and the rename that never replaces: the
// new database then has a name of its own from the start and takes the database's name with a
// link, and each process still either creates the database or loads the one another created.
TEST(SecConfigStoreRaceTest, RacingFirstInitialisationsSucceedWhereTheDatabaseIsPlacedByALink)
{
    constexpr int kProcesses = 16;
    for (const int refusal : {EINVAL, ENOSYS, EPERM, EINVAL, ENOSYS, EPERM})
    {
        SCOPED_TRACE(refusal);
        SecTest::ExpectRacingFirstInitialisationsShareOneKeyDatabase(
            kProcesses, [refusal]
            { return Testing::FilterOutUnnamedFiles() && Testing::FilterOutRenameat2(refusal); });
    }
}

} // namespace
