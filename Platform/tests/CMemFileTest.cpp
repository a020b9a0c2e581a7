/*
 * Tests an in-memory file through the CFile interface: data written in small pieces reads back
 * whole, reads stop at the end, writes and length changes past the end fill with zeros, and a seek
 * before the start throws badSeek. Close empties the file, and Open by name fails. A file built
 * over the caller's bytes reads them but refuses every change. Each test drives one CMemFile
 * through Write, Seek, Read and SetLength in turn and checks the length and bytes that result.
 */
#include "Platform/CMemFile.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace
{

using Platform::CFile;
using Platform::CFileException;
using Platform::CMemFile;

// Rewinds, sizes a string to GetLength and expects one Read to fill it, so the position is left at
// the end.
std::string ReadAll(CFile& file)
{
    file.SeekToBegin();
    std::string bytes(static_cast<std::size_t>(file.GetLength()), '\0');
    EXPECT_EQ(file.Read(bytes.data(), static_cast<std::uint32_t>(bytes.size())), bytes.size());
    return bytes;
}

TEST(CMemFileTest, WritesAndReadsAcrossManyGrowSteps)
{
    // The 100 pieces add up to 890 bytes: ten of 8 bytes for 0 to 9 and ninety of 9 bytes for 10
    // to 99. That is far past the 16 given to the constructor, so the file must grow many times.
    CMemFile file(16);
    std::string expected;
    for (int i = 0; i < 100; ++i)
    {
        const std::string piece = "piece " + std::to_string(i) + ";";
        file.Write(piece.data(), static_cast<std::uint32_t>(piece.size()));
        expected += piece;
    }
    EXPECT_EQ(file.GetLength(), expected.size());
    EXPECT_EQ(ReadAll(file), expected);
}

TEST(CMemFileTest, ReadStopsAtTheEnd)
{
    CMemFile file;
    file.Write("abcdef", 6);
    file.Seek(4, CFile::begin);
    char buffer[8] = {};
    // At position 4 of 6 bytes only 2 remain, so a read of 8 returns 2 and the next returns 0. A
    // seek 10 past the end is accepted, and a read there also returns 0.
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 2u);
    EXPECT_EQ(std::string(buffer, 2), "ef");
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
    file.Seek(10, CFile::end);
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
}

TEST(CMemFileTest, WritingPastTheEndFillsTheGapWithZeros)
{
    CMemFile file(4);
    file.Write("ab", 2);
    // After "ab" the position is 2, so a seek of 3 from the current position gives 5. The write
    // there zero-fills bytes 2 to 4 and makes the length 7.
    EXPECT_EQ(file.Seek(3, CFile::current), 5u);
    file.Write("cd", 2);
    EXPECT_EQ(ReadAll(file), std::string("ab\0\0\0cd", 7));
}

TEST(CMemFileTest, SetLengthCutsAndExtendsWithZerosWithoutMovingThePosition)
{
    CMemFile file;
    file.Write("abcdef", 6);
    // Cutting to 2 leaves the position at 6, past the end. Extending to 4 then adds two zero bytes
    // rather than bringing back "cd".
    file.SetLength(2);
    EXPECT_EQ(file.GetLength(), 2u);
    EXPECT_EQ(file.Seek(0, CFile::current), 6u);
    file.SetLength(4);
    EXPECT_EQ(ReadAll(file), std::string("ab\0\0", 4));
}

TEST(CMemFileTest, SeekBeforeTheStartRaisesBadSeek)
{
    CMemFile file;
    file.Write("abc", 3);
    try
    {
        // The end is 3, so -4 would give -1, which throws. A seek of -3 gives exactly 0 and is
        // accepted.
        file.Seek(-4, CFile::end);
        FAIL() << "no exception";
    }
    catch (const CFileException& error)
    {
        EXPECT_EQ(error.GetCause(), CFileException::badSeek);
    }
    EXPECT_EQ(file.Seek(-3, CFile::end), 0u);
}

TEST(CMemFileTest, CloseEmptiesAndOpenByNameFails)
{
    CMemFile file;
    file.Write("abc", 3);
    file.Close();
    EXPECT_EQ(file.GetLength(), 0u);
    CFileException error;
    // After Close, opening by name returns false and reports genericException through the
    // exception passed in.
    EXPECT_FALSE(file.Open(L"/tmp/never-opened", CFile::modeRead, &error));
    EXPECT_EQ(error.GetCause(), CFileException::genericException);
}

// A file over the caller's bytes reads them where they are and changes nothing of them.
TEST(CMemFileTest, AFileOverBorrowedBytesIsReadOnly)
{
    const std::string bytes = "borrowed content";
    CMemFile file(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(ReadAll(file), bytes);
    file.Seek(9, CFile::begin);
    char tail[7] = {};
    EXPECT_EQ(file.Read(tail, 7), 7u);
    EXPECT_EQ(std::string(tail, 7), "content");
    // Returns the cause of a thrown CFileException, or none when nothing throws. The cast gives
    // both returns one type.
    const auto cause = [&](auto operation)
    {
        try
        {
            operation();
        }
        catch (const CFileException& error)
        {
            return error.GetCause();
        }
        return static_cast<int>(CFileException::none);
    };
    EXPECT_EQ(cause([&] { file.Write("x", 1); }), CFileException::accessDenied);
    EXPECT_EQ(cause([&] { file.SetLength(3); }), CFileException::accessDenied);
    // The refused Write and SetLength leave the length and the caller's string unchanged.
    EXPECT_EQ(file.GetLength(), bytes.size());
    EXPECT_EQ(bytes, "borrowed content");
    file.Close();
    EXPECT_EQ(file.GetLength(), 0u);
    EXPECT_EQ(bytes, "borrowed content");
}

} // namespace
