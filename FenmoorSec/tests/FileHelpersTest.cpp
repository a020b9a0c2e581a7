/*
 * Tests the low-level file helpers on files in a fresh temporary directory. openFileForRead is
 * given a sleep callback, so its retry delays are recorded instead of waited out; an exclusive
 * open is retried with growing delays while another handle holds the file, and a non-exclusive
 * open needs no retry. writeToFile is checked for writing at the handle's current position and for
 * failing after closeFile or on a read-only handle.
 */
#include "FenmoorSec/FileHelpers.h"

#include "FenmoorSec/SecResultCodes.h"
#include "FenmoorSec/tests/SecTestSupport.h"
#include "testing/TemporaryDirectory.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace
{

using Platform::CFile;
using SecTest::Bytes;
using SecTest::ReadBytes;
using SecTest::WriteBytes;

TEST(FileHelpersTest, OpenForReadSucceedsOnTheFourthAttemptWhenAnotherHandleCloses)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("sconf.dat");
    WriteBytes(path, "0123456789");
    auto other = std::make_unique<CFile>();
    ASSERT_TRUE(other->Open(path, CFile::modeRead | CFile::shareDenyNone));
    // Holds each delay the retry loop asked for, in order; nothing actually sleeps.
    std::vector<unsigned> sleeps;
    CFile file;
    std::uint64_t length = 99;
    const int result = openFileForRead(&length, &file, path, true,
                                       [&](unsigned milliseconds)
                                       {
                                           // The length output is reset to 0 before the first
                                           // wait, so a failed attempt never leaves the caller's
                                           // 99 in place.
                                           EXPECT_EQ(length, 0u);
                                           sleeps.push_back(milliseconds);
                                           // After the third wait the other handle closes, so the
                                           // fourth attempt finds the file free and succeeds.
                                           if (sleeps.size() == 3)
                                           {
                                               other.reset();
                                           }
                                       });
    EXPECT_EQ(result, SEC_OK);
    EXPECT_EQ(length, 10u);
    // The delays start at 20 ms and grow by 50 ms per retry.
    EXPECT_EQ(sleeps, (std::vector<unsigned>{20, 70, 120}));
    // The handle is exclusive: nobody else may open the file now.
    CFile again;
    EXPECT_FALSE(again.Open(path, CFile::modeRead | CFile::shareDenyNone));
}

TEST(FileHelpersTest, OpenForReadGivesUpAfterTenAttempts)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("sconf.dat");
    WriteBytes(path, "content");
    CFile writer;
    // The writer stays open for the whole test, so every exclusive attempt is refused.
    ASSERT_TRUE(writer.Open(path, CFile::modeWrite | CFile::shareDenyNone));
    std::vector<unsigned> sleeps;
    CFile file;
    std::uint64_t length = 99;
    EXPECT_EQ(openFileForRead(&length, &file, path, true,
                              [&](unsigned milliseconds) { sleeps.push_back(milliseconds); }),
              SEC_FILE_NA);
    EXPECT_EQ(length, 0u);
    // Ten waits, from 20 to 470 ms in steps of 50, come before the helper gives up with
    // SEC_FILE_NA and length 0.
    EXPECT_EQ(sleeps, (std::vector<unsigned>{20, 70, 120, 170, 220, 270, 320, 370, 420, 470}));
    // Without exclusivity the same file opens at once.
    sleeps.clear();
    // With exclusive set to false, the open shares the file with the writer and needs no retry.
    EXPECT_EQ(openFileForRead(&length, &file, path, false,
                              [&](unsigned milliseconds) { sleeps.push_back(milliseconds); }),
              SEC_OK);
    EXPECT_EQ(length, 7u);
    EXPECT_TRUE(sleeps.empty());
}

TEST(FileHelpersTest, WriteToFileWritesAtThePositionAndCloseFileCloses)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("sconf.dat");
    WriteBytes(path, "old content");
    CFile file;
    ASSERT_TRUE(file.Open(path, CFile::modeWrite | CFile::shareDenyNone));
    file.Seek(4, CFile::begin);
    const Bytes data = "new";
    // Writes at the handle's current position: "old content" with "new" written at offset 4 gives
    // "old newtent".
    EXPECT_EQ(writeToFile(&file, reinterpret_cast<const std::uint8_t*>(data.data()), 3), SEC_OK);
    EXPECT_EQ(closeFile(&file), SEC_OK);
    EXPECT_EQ(ReadBytes(path), "old newtent");
    // Once closeFile has run, the same handle refuses writes with SEC_FILE_NA.
    EXPECT_EQ(writeToFile(&file, reinterpret_cast<const std::uint8_t*>(data.data()), 3),
              SEC_FILE_NA);
}

TEST(FileHelpersTest, WriteToAReadOnlyFileFails)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("data.bin");
    WriteBytes(path, "abc");
    CFile file;
    ASSERT_TRUE(file.Open(path, CFile::modeRead | CFile::shareDenyNone));
    const std::uint8_t byte = 'x';
    // A handle opened only for reading makes the write fail, and the file keeps "abc".
    EXPECT_EQ(writeToFile(&file, &byte, 1), SEC_FILE_NA);
    EXPECT_EQ(ReadBytes(path), "abc");
}

} // namespace
