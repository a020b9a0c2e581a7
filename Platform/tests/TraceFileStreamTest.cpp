/*
 * Tests that check a TraceFileStream by reading back the bytes it leaves in a file inside a
 * temporary directory. Each test opens a stream on a fresh path, writes wide text with the usual
 * stream operators and compares the file with an exact byte string. Characters up to U+00FF become
 * one byte each, others become "?", and each newline becomes CR LF. The tests also fix when bytes
 * reach the file (at flush, close or destruction) and what Open, Close and a failed Open leave
 * behind.
 */
#include "Platform/TraceFileStream.h"

#include "testing/FileBytes.h"
#include "testing/TemporaryDirectory.h"

#include <fstream>

#include <gtest/gtest.h>

namespace
{

using Testing::ReadBytes;
TEST(TraceFileStreamTest, WritesOneBytePerCharacterAndCrLf)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("trace.log");
    Platform::TraceFileStream stream;
    ASSERT_TRUE(stream.Open(path));
    // Above U+00FF there is no byte: U+0100, U+20AC and U+1F600 become "?".
    stream << L"A\u00E9\u00FF\u0100\u20AC\U0001F600\tz" << L'\n' << L"next\n";
    stream.flush();
    EXPECT_TRUE(stream.good());
    EXPECT_EQ(ReadBytes(path), "A\xE9\xFF???\tz\r\nnext\r\n");
}

TEST(TraceFileStreamTest, OutputReachesTheFileAtFlushWhileOthersReadIt)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("trace.log");
    Platform::TraceFileStream stream;
    ASSERT_TRUE(stream.Open(path));
    stream << L"one line\n";
    // Open has already created and emptied the file, and nothing has been flushed, so the line is
    // still held in the stream and the file reads back empty.
    EXPECT_EQ(ReadBytes(path), "");
    stream.flush();
    EXPECT_EQ(ReadBytes(path), "one line\r\n");

    // A long text goes out in several pieces, in order.
    const std::wstring longLine(2000, L'x');
    stream << longLine << L'\n' << std::flush;
    EXPECT_EQ(ReadBytes(path), "one line\r\n" + std::string(2000, 'x') + "\r\n");
}

TEST(TraceFileStreamTest, OpenEmptiesAnExistingFile)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("trace.log");
    std::ofstream(std::filesystem::path(path), std::ios::binary) << "old content\r\n";

    Platform::TraceFileStream stream;
    ASSERT_TRUE(stream.Open(path));
    EXPECT_EQ(ReadBytes(path), "");
    EXPECT_TRUE(stream.IsOpen());
}

TEST(TraceFileStreamTest, CloseWritesTheRestAndEndsTheFile)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("trace.log");
    {
        Platform::TraceFileStream stream;
        ASSERT_TRUE(stream.Open(path));
        stream << L"kept";
        EXPECT_TRUE(stream.Close());
        EXPECT_FALSE(stream.IsOpen());
        // After Close the stream can no longer write, so the write and the flush fail and the file
        // keeps only "kept".
        stream << L"dropped" << std::flush;
        EXPECT_TRUE(stream.bad());
    }
    EXPECT_EQ(ReadBytes(path), "kept");
    {
        Platform::TraceFileStream stream;
        ASSERT_TRUE(stream.Open(path));
        // There is no Close here, so the destructor at the end of the block writes the rest; Open
        // has already emptied the earlier "kept".
        stream << L"at destruction";
    }
    EXPECT_EQ(ReadBytes(path), "at destruction");
}

TEST(TraceFileStreamTest, FailedOpenLeavesAStreamThatCannotBeWritten)
{
    Testing::TemporaryDirectory dir;
    Platform::TraceFileStream stream;
    EXPECT_FALSE(stream.Open(dir.File("missing-folder/trace.log")));
    EXPECT_FALSE(stream.IsOpen());
    stream << L"text" << std::flush;
    EXPECT_TRUE(stream.bad());

    // A stream holds one file at a time.
    ASSERT_TRUE(stream.Open(dir.File("a.log")));
    EXPECT_TRUE(stream.good());
    // The second Open fails while a.log is open, and it does not create b.log.
    EXPECT_FALSE(stream.Open(dir.File("b.log")));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "b.log"));
}

} // namespace
