/*
 * Tests the database file layer in two forms: PlainDB writes an unencrypted file through CDBFile,
 * and FmKeyDB keeps a decrypted image in memory that only a saving close encrypts to disk. The
 * plain tests pin the byte layout: a 2088-byte header (id, version, item count, 1024 reserved
 * bytes, 1024 bytes of extra area), then per item a 4-byte little-endian size followed by the
 * item. The encrypted tests check creation, share modes, and replacement on save. They also check
 * that a failed save, or a close without saving, leaves the previous file and no other file in the
 * folder.
 */
#include "FenmoorSec/CDBFile.h"
#include "FenmoorSec/DBResult.h"
#include "FenmoorSec/EncryptedDBFile.h"
#include "FenmoorSec/FmKeyDB.h"
#include "FenmoorSec/SecResultCodes.h"
#include "FenmoorSec/tests/SecTestSupport.h"
#include "testing/AnotherUser.h"
#include "testing/FileBytes.h"
#include "testing/FileSizeLimit.h"
#include "testing/TemporaryDirectory.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{

using Platform::CFile;
using Platform::CFileException;
using SecTest::Bytes;
using SecTest::ReadBytes;
using SecTest::WriteBytes;

// Written at header offset 32 and checked on read; changing any of its four bytes gives
// DB_BAD_VERSION.
constexpr std::uint32_t kPlainVersion = 0x00020003;
constexpr std::int32_t kPlainRecordSize = 8;

// A plain database with items of 8 bytes in "plain.db".
class PlainDB : public CDBFile
{
public:
    explicit PlainDB(const std::wstring& directory)
    {
        m_directory = directory;
        m_fileName = L"plain.db";
        // The terminator is copied too, so the id takes 28 bytes and the rest of the 32-byte id
        // field stays zero.
        const char16_t id[] = u"plain_test_db";
        std::copy(std::begin(id), std::end(id), m_databaseId);
        m_version = kPlainVersion;
        m_recordSize = kPlainRecordSize;
        // The record size and item size are both 8, so each item on disk takes 4 bytes of size
        // field plus 8 bytes.
        m_itemSize = kPlainRecordSize;
    }
    // The list-level overrides do nothing; these tests drive only the file-level calls of CDBFile.
    int Init() override { return DB_OK; }
    int GetItemSize() override { return kPlainRecordSize; }
    void GetItemCount(int* count) override { *count = 0; }
    int Clear() override { return DB_OK; }

    using CDBFile::GetExtraArea;
};

// The key database with its extra area in view.
class InspectableKeyDB : public FmKeyDB
{
public:
    using CDBFile::GetExtraArea;
    using FmKeyDB::FmKeyDB;
};

// A key database whose encryption always fails.
class FailingKeyDB : public FmKeyDB
{
public:
    using FmKeyDB::FmKeyDB;
    // Lets a saving close fail before anything reaches the disk, to show the old file survives.
    int EncryptFile(CFile&, CFile&) override { return SEC_ENC_ERROR; }
};

// A file whose open fails with an error that records no cause.
class FileWithoutCause : public CFile
{
public:
    // Reports a failed open whose exception carries the cause none, which ExceptionToErrorCode
    // maps to 1.
    bool Open(const std::wstring&, unsigned, CFileException* error) override
    {
        if (error != nullptr)
        {
            *error = CFileException(CFileException::none);
        }
        return false;
    }
};

std::wstring DirectoryOf(const Testing::TemporaryDirectory& dir)
{
    return dir.Path().wstring() + L"/";
}

TEST(DBFileTest, ExceptionToErrorCodeMapsEveryCause)
{
    // Each pair is a cause and the code it maps to; causes without a specific code map to 0, and
    // none and out-of-range causes (15, -1) map to 1.
    const std::pair<int, int> cases[] = {
        {CFileException::none, 1},
        {CFileException::genericException, 0},
        {CFileException::fileNotFound, 8},
        {CFileException::badPath, 4},
        {CFileException::tooManyOpenFiles, 0},
        {CFileException::accessDenied, 5},
        {CFileException::invalidFile, 0},
        {CFileException::removeCurrentDir, 0},
        {CFileException::directoryFull, 0},
        {CFileException::badSeek, 0},
        {CFileException::hardIO, 0},
        {CFileException::sharingViolation, 13},
        {CFileException::lockViolation, 0},
        {CFileException::diskFull, 0},
        {CFileException::endOfFile, 0},
        {15, 1},
        {-1, 1},
    };
    for (const auto& [cause, code] : cases)
    {
        EXPECT_EQ(CDBFile::ExceptionToErrorCode(cause), code) << "cause " << cause;
    }
}

TEST(DBFileTest, OpenFileReadsWritesAndCreates)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("file.dat");
    bool created = true;
    bool writable = false;
    {
        CFile file;
        // With the third argument true the file is only read, so a missing file is not created and
        // created stays false.
        EXPECT_EQ(CDBFile::OpenFile(path, &file, true, &created, &writable, false),
                  DB_FILE_NOT_FOUND);
        EXPECT_FALSE(created);
        // A missing folder gives DB_BAD_PATH rather than DB_FILE_NOT_FOUND.
        EXPECT_EQ(
            CDBFile::OpenFile(dir.File("none/file.dat"), &file, true, &created, &writable, false),
            DB_BAD_PATH);
        EXPECT_FALSE(writable);
    }
    {
        // Opening for writing creates the missing file and reports it both created and writable.
        CFile file;
        ASSERT_EQ(CDBFile::OpenFile(path, &file, false, &created, &writable, false), DB_OK);
        EXPECT_TRUE(created);
        EXPECT_TRUE(writable);
        file.Write("abc", 3);
    }
    CFile writer;
    ASSERT_EQ(CDBFile::OpenFile(path, &writer, false, &created, &writable, true), DB_OK);
    EXPECT_FALSE(created);
    EXPECT_EQ(ReadBytes(path), "abc");
    CFile reader;
    EXPECT_EQ(CDBFile::OpenFile(path, &reader, true, &created, &writable, false), DB_OK);
    // Asking for exclusive access while the writer above still holds the file fails, though the
    // plain reader just before succeeded.
    CFile exclusive;
    EXPECT_EQ(CDBFile::OpenFile(path, &exclusive, true, &created, &writable, true),
              DB_SHARING_VIOLATION);
}

TEST(DBFileTest, OpenWithoutCauseStillFails)
{
    // Even though cause none maps to 1, OpenFile must still report DB_FILE_ERROR and leave both
    // flags false, in both modes.
    FileWithoutCause file;
    bool created = true;
    bool writable = false;
    EXPECT_EQ(CDBFile::OpenFile(L"any", &file, true, &created, &writable, false), DB_FILE_ERROR);
    EXPECT_EQ(CDBFile::OpenFile(L"any", &file, false, &created, &writable, false), DB_FILE_ERROR);
    EXPECT_FALSE(created);
    EXPECT_FALSE(writable);
}

TEST(DBFileTest, HeaderAndRecordsAreLaidOutLittleEndian)
{
    Testing::TemporaryDirectory dir;
    PlainDB db(DirectoryOf(dir));
    bool created = false;
    // Mode 0 opens for writing and creates the file; mode 1, used below, opens for reading.
    ASSERT_EQ(db.OpenDBFile(0, &created), DB_OK);
    EXPECT_TRUE(created);
    // Only units 0, 1 and 511 are set, so the first, the second and the last extra unit can be
    // found in the bytes at offsets 1064, 1066 and 2086.
    char16_t extra[DBFileHeader::ExtraUnits] = {u'x', 0x1234};
    extra[511] = 0xABCD;
    ASSERT_EQ(db.WriteFileHeader(0x01020304, extra), DB_OK);
    ASSERT_EQ(db.WriteItemToFile("itembyte"), DB_OK);
    EXPECT_EQ(db.CloseDBFile(1), DB_OK);

    const Bytes file = ReadBytes(dir.File("plain.db"));
    ASSERT_EQ(file.size(), 2088u + 4 + 8);
    // The id as UTF-16LE with its terminator, then zero padding up to byte 32.
    EXPECT_EQ(file.substr(0, 30), Bytes("p\0l\0a\0i\0n\0_\0t\0e\0s\0t\0_\0d\0b\0\0\0\0\0", 30));
    EXPECT_EQ(file.substr(30, 2), Bytes(2, '\0'));
    // Version 0x00020003 and count 0x01020304 appear least significant byte first.
    EXPECT_EQ(file.substr(32, 4), Bytes("\x03\x00\x02\x00", 4));
    EXPECT_EQ(file.substr(36, 4), Bytes("\x04\x03\x02\x01", 4));
    EXPECT_EQ(file.substr(40, 1024), Bytes(1024, '\0'));
    EXPECT_EQ(file.substr(1064, 4), Bytes("x\0\x34\x12", 4));
    EXPECT_EQ(file.substr(2086, 2), "\xCD\xAB");
    // The item's size field, 8, precedes its bytes at offset 2088.
    EXPECT_EQ(file.substr(2088, 4), Bytes("\x08\0\0\0", 4));
    EXPECT_EQ(file.substr(2092), "itembyte");

    ASSERT_EQ(db.OpenDBFile(1, &created), DB_OK);
    EXPECT_FALSE(created);
    std::uint32_t count = 0;
    ASSERT_EQ(db.ReadFileHeader(&count), DB_OK);
    EXPECT_EQ(count, 0x01020304u);
    EXPECT_EQ(db.GetExtraArea()[1], 0x1234);
    EXPECT_EQ(db.GetExtraArea()[511], 0xABCD);
    char item[kPlainRecordSize] = {};
    ASSERT_EQ(db.ReadItemFromFile(item), DB_OK);
    EXPECT_EQ(Bytes(item, sizeof item), "itembyte");
    // Reading past the last item gives DB_BAD_RECORD.
    EXPECT_EQ(db.ReadItemFromFile(item), DB_BAD_RECORD);
}

TEST(DBFileTest, HeaderChecks)
{
    Testing::TemporaryDirectory dir;
    const std::wstring path = dir.File("plain.db");
    PlainDB db(DirectoryOf(dir));
    bool created = false;
    char16_t extra[DBFileHeader::ExtraUnits] = {u'e'};
    ASSERT_EQ(db.OpenDBFile(0, &created), DB_OK);
    ASSERT_EQ(db.WriteFileHeader(5, extra), DB_OK);
    ASSERT_EQ(db.CloseDBFile(1), DB_OK);
    const Bytes good = ReadBytes(path);

    struct Case
    {
        std::string name;
        Bytes file;
        int expected;
    };
    std::vector<Case> cases;
    // Every one of the 32 id bytes is checked, the zero padding after the terminator included.
    for (std::size_t i = 0; i < 32; ++i)
    {
        Bytes file = good;
        file[i] = static_cast<char>(file[i] ^ 0x40);
        cases.push_back({"id byte " + std::to_string(i), file, DB_BAD_HEADER});
    }
    for (const std::size_t i : {32u, 33u, 34u, 35u})
    {
        Bytes file = good;
        file[i] = static_cast<char>(file[i] ^ 0x01);
        cases.push_back({"version byte " + std::to_string(i), file, DB_BAD_VERSION});
    }
    // One byte short of a full header, and an empty file, are both DB_BAD_HEADER.
    cases.push_back({"2087 bytes", good.substr(0, 2087), DB_BAD_HEADER});
    cases.push_back({"empty", Bytes(), DB_BAD_HEADER});
    Bytes reserved = good;
    reserved[40] = 'r';
    // Bytes in the reserved area are not checked: the header still reads.
    cases.push_back({"reserved byte", reserved, DB_OK});

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Start from a sound header so that a failed read is seen to change nothing.
        db.CloseDBFile(0);
        WriteBytes(path, good);
        ASSERT_EQ(db.OpenDBFile(1, &created), DB_OK);
        std::uint32_t count = 0;
        ASSERT_EQ(db.ReadFileHeader(&count), DB_OK);
        db.CloseDBFile(0);
        WriteBytes(path, c.file);
        ASSERT_EQ(db.OpenDBFile(1, &created), DB_OK);
        // A failed read must leave the count as given (77) and keep the extra area of the last
        // good read (u'e'); a good read yields the written count, 5.
        count = 77;
        EXPECT_EQ(db.ReadFileHeader(&count), c.expected);
        EXPECT_EQ(count, c.expected == DB_OK ? 5u : 77u);
        EXPECT_EQ(db.GetExtraArea()[0], u'e');
        db.CloseDBFile(0);
    }
}

TEST(DBFileTest, RecordSizeFieldMustMatch)
{
    Testing::TemporaryDirectory dir;
    PlainDB db(DirectoryOf(dir));
    bool created = false;
    ASSERT_EQ(db.OpenDBFile(0, &created), DB_OK);
    ASSERT_EQ(db.WriteFileHeader(1, nullptr), DB_OK);
    ASSERT_EQ(db.WriteItemToFile("itembyte"), DB_OK);
    ASSERT_EQ(db.CloseDBFile(1), DB_OK);
    Bytes file = ReadBytes(dir.File("plain.db"));
    // Sets the low byte of the item's size field to 9, one more than the record size.
    file[2088] = kPlainRecordSize + 1;
    WriteBytes(dir.File("plain.db"), file);
    ASSERT_EQ(db.OpenDBFile(1, &created), DB_OK);
    std::uint32_t count = 0;
    ASSERT_EQ(db.ReadFileHeader(&count), DB_OK);
    char item[kPlainRecordSize];
    EXPECT_EQ(db.ReadItemFromFile(item), DB_BAD_RECORD);
}

TEST(DBFileTest, PlainReadIsExclusiveAndWritersShare)
{
    Testing::TemporaryDirectory dir;
    PlainDB first(DirectoryOf(dir));
    PlainDB second(DirectoryOf(dir));
    bool created = false;
    // Two writers share the file, but a reader is refused while either holds it.
    ASSERT_EQ(first.OpenDBFile(0, &created), DB_OK);
    EXPECT_EQ(second.OpenDBFile(0, &created), DB_OK);
    EXPECT_FALSE(created);
    EXPECT_EQ(PlainDB(DirectoryOf(dir)).OpenDBFile(1, &created), DB_SHARING_VIOLATION);
    first.CloseDBFile(0);
    second.CloseDBFile(0);
    // Once a reader holds the file, no one else may open it, whether to read or to write.
    ASSERT_EQ(first.OpenDBFile(1, &created), DB_OK);
    EXPECT_EQ(second.OpenDBFile(1, &created), DB_SHARING_VIOLATION);
    EXPECT_EQ(second.OpenDBFile(0, &created), DB_SHARING_VIOLATION);
}

// A database created by the open reaches the disk whole at its saving close, private to the
// user, or not at all.
TEST(DBFileTest, EncryptedOpenForWritingCreatesOrDecrypts)
{
    Testing::TemporaryDirectory dir;
    InspectableKeyDB db(DirectoryOf(dir).c_str());
    bool created = false;
    // Nothing is on disk yet, so the open reports created and starts from an empty image in
    // memory.
    ASSERT_EQ(db.OpenDBFile(0, &created), DB_OK);
    EXPECT_TRUE(created);
    // A close without saving writes nothing, so the folder stays empty even for a newly created
    // database.
    ASSERT_EQ(db.CloseDBFile(0), DB_OK);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));

    ASSERT_EQ(db.OpenDBFile(0, &created), DB_OK);
    EXPECT_TRUE(created);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
    char16_t extra[DBFileHeader::ExtraUnits] = {u'd', u'f'};
    ASSERT_EQ(db.WriteFileHeader(0, extra), DB_OK);
    ASSERT_EQ(db.CloseDBFile(1), DB_OK);
    // The container holding a header-only image is 2110 bytes, and the file is made readable and
    // writable by its owner only.
    EXPECT_EQ(ReadBytes(dir.File("fmk.db")).size(), 2110u);
    EXPECT_EQ(std::filesystem::status(dir.Path() / "fmk.db").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    ASSERT_EQ(db.OpenDBFile(0, &created), DB_OK);
    EXPECT_FALSE(created);
    std::uint32_t count = 1;
    EXPECT_EQ(db.ReadFileHeader(&count), DB_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(db.GetExtraArea()[1], u'f');
}

TEST(DBFileTest, EncryptedOpenOfABrokenContainerGivesAnEmptyImage)
{
    Testing::TemporaryDirectory dir;
    // Changing the last byte breaks the trailer marker; the open still succeeds, but the image is
    // empty, so its header read fails.
    Bytes container = SecTest::ContainerOf(SecTest::KeyDBImage({}));
    container.back() = 'X';
    WriteBytes(dir.File("fmk.db"), container);
    FmKeyDB db(DirectoryOf(dir).c_str());
    bool created = true;
    ASSERT_EQ(db.OpenDBFile(1, &created), DB_OK);
    EXPECT_FALSE(created);
    std::uint32_t count = 0;
    EXPECT_EQ(db.ReadFileHeader(&count), DB_BAD_HEADER);
}

TEST(DBFileTest, CloseWithoutSavingLeavesTheFileAsItWas)
{
    Testing::TemporaryDirectory dir;
    const Bytes container = SecTest::ContainerOf(SecTest::KeyDBImage({}));
    WriteBytes(dir.File("fmk.db"), container);
    FmKeyDB db(DirectoryOf(dir).c_str());
    bool created = false;
    ASSERT_EQ(db.OpenDBFile(0, &created), DB_OK);
    const KeyItem item = SecTest::MakeItem(1, 22, 32, 9);
    // The header and item go only to the in-memory image; the close with 0 drops them.
    ASSERT_EQ(db.WriteFileHeader(1, nullptr), DB_OK);
    ASSERT_EQ(db.WriteItemToFile(&item), DB_OK);
    EXPECT_EQ(db.CloseDBFile(0), DB_OK);
    EXPECT_EQ(ReadBytes(dir.File("fmk.db")), container);
}

TEST(DBFileTest, EncryptedShareModes)
{
    Testing::TemporaryDirectory dir;
    WriteBytes(dir.File("fmk.db"), SecTest::ContainerOf(SecTest::KeyDBImage({})));
    const std::wstring directory = DirectoryOf(dir);
    FmKeyDB holder(directory.c_str());
    FmKeyDB other(directory.c_str());
    bool created = false;

    // Open for reading: others may read, nobody may write.
    ASSERT_EQ(holder.OpenDBFile(1, &created), DB_OK);
    EXPECT_EQ(other.OpenDBFile(1, &created), DB_OK);
    other.CloseDBFile(0);
    EXPECT_EQ(other.OpenDBFile(0, &created), DB_SHARING_VIOLATION);
    holder.CloseDBFile(0);

    // Open for writing: others may read and write, but not deny writing.
    ASSERT_EQ(holder.OpenDBFile(0, &created), DB_OK);
    EXPECT_EQ(other.OpenDBFile(0, &created), DB_OK);
    other.CloseDBFile(0);
    EXPECT_EQ(other.OpenDBFile(1, &created), DB_SHARING_VIOLATION);
    CFile plainReader;
    EXPECT_TRUE(plainReader.Open(dir.File("fmk.db"), CFile::modeRead | CFile::shareDenyNone));
}

TEST(DBFileTest, SavingCloseReplacesTheFile)
{
    Testing::TemporaryDirectory dir;
    WriteBytes(dir.File("fmk.db"), SecTest::ContainerOf(SecTest::KeyDBImage({})));
    FmKeyDB db(DirectoryOf(dir).c_str());
    bool created = false;
    ASSERT_EQ(db.OpenDBFile(0, &created), DB_OK);
    ASSERT_EQ(db.WriteFileHeader(7, nullptr), DB_OK);
    EXPECT_EQ(db.CloseDBFile(1), DB_OK);
    // The saved image holds count 7 and a zeroed extra area, since the header was written with no
    // extra area.
    Bytes expected = SecTest::KeyDBImage({});
    SecTest::PutUint32(expected, SecTest::kCountOffset, 7);
    std::fill(expected.begin() + SecTest::kExtraOffset, expected.end(), '\0');
    EXPECT_EQ(SecTest::ImageOf(dir.File("fmk.db")), expected);
    // The folder holds only fmk.db, so saving leaves no other files behind.
    EXPECT_EQ(Testing::NamesIn(dir.Path()), std::vector<std::string>{"fmk.db"});
}

TEST(DBFileTest, FailedSaveKeepsThePreviousFileAndIsReported)
{
    Testing::TemporaryDirectory dir;
    const Bytes container = SecTest::ContainerOf(SecTest::KeyDBImage({}));
    const std::wstring directory = DirectoryOf(dir);
    bool created = false;

    // Encryption fails, so the saving close reports DB_FILE_ERROR and neither the file nor the
    // folder changes.
    WriteBytes(dir.File("fmk.db"), container);
    FailingKeyDB failing(directory.c_str());
    ASSERT_EQ(failing.OpenDBFile(0, &created), DB_OK);
    ASSERT_EQ(failing.WriteFileHeader(3, nullptr), DB_OK);
    EXPECT_EQ(failing.CloseDBFile(1), DB_FILE_ERROR);
    EXPECT_EQ(ReadBytes(dir.File("fmk.db")), container);
    EXPECT_EQ(Testing::NamesIn(dir.Path()), std::vector<std::string>{"fmk.db"});

    // The disk takes only part of the new file: the error is raised.
    FmKeyDB blocked(directory.c_str());
    ASSERT_EQ(blocked.OpenDBFile(0, &created), DB_OK);
    ASSERT_EQ(blocked.WriteFileHeader(3, nullptr), DB_OK);
    {
        // Caps the size of any file the process writes at 64 bytes while the limit is in scope, so
        // writing the new container fails partway and the close throws.
        const Testing::FileSizeLimit limit(64);
        ASSERT_TRUE(limit.IsSet());
        EXPECT_THROW(blocked.CloseDBFile(1), Platform::CFileException);
    }
    EXPECT_EQ(ReadBytes(dir.File("fmk.db")), container);
    EXPECT_EQ(Testing::NamesIn(dir.Path()), std::vector<std::string>{"fmk.db"});

    // A database opened for reading cannot be saved.
    FmKeyDB reader(directory.c_str());
    // A database opened in mode 1 refuses a saving close with DB_ACCESS_DENIED.
    ASSERT_EQ(reader.OpenDBFile(1, &created), DB_OK);
    EXPECT_EQ(reader.CloseDBFile(1), DB_ACCESS_DENIED);
    EXPECT_EQ(ReadBytes(dir.File("fmk.db")), container);
}

// Saves a key database with a header of `count` items over the one in `directory`: 1 or the
// failure of the saving close.
int SaveHeader(const std::wstring& directory, std::uint32_t count)
{
    FmKeyDB db(directory.c_str());
    bool created = false;
    const int opened = db.OpenDBFile(0, &created);
    if (opened != DB_OK)
    {
        return opened;
    }
    // A header write that fails closes without saving and reports the write's code, not the
    // close's.
    const int written = db.WriteFileHeader(count, nullptr);
    const int closed = db.CloseDBFile(written == DB_OK ? 1 : 0);
    return written == DB_OK ? closed : written;
}

Bytes ImageWithCount(std::uint32_t count)
{
    // Matches what SaveHeader leaves behind: an empty image with the given count and a zeroed
    // extra area.
    Bytes image = SecTest::KeyDBImage({});
    SecTest::PutUint32(image, SecTest::kCountOffset, count);
    std::fill(image.begin() + SecTest::kExtraOffset, image.end(), '\0');
    return image;
}

TEST(DBFileTest, ASavedDatabaseKeepsItsModeAndItsLink)
{
    Testing::TemporaryDirectory dir;
    std::filesystem::create_directory(dir.Path() / "real");
    const std::filesystem::path target = dir.Path() / "real" / "keys.db";
    WriteBytes(target.wstring(), SecTest::ContainerOf(SecTest::KeyDBImage({})));
    // Gives the link target a mode other than the 0600 that a created database gets, so keeping
    // the mode is visible.
    std::filesystem::permissions(target, static_cast<std::filesystem::perms>(0640));
    std::filesystem::create_symlink("real/keys.db", dir.Path() / "fmk.db");
    // Saving goes through the link to the target: the link stays a link, and the target gets the
    // new image and keeps mode 0640.
    ASSERT_EQ(SaveHeader(DirectoryOf(dir), 4), DB_OK);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Path() / "fmk.db"));
    EXPECT_EQ(SecTest::ImageOf(target.wstring()), ImageWithCount(4));
    EXPECT_EQ(std::filesystem::status(target).permissions(),
              static_cast<std::filesystem::perms>(0640));
}

// A key database that the process may write, in a folder that it may not, is saved in place.
TEST(DBFileTest, InAFolderThatMayNotBeWrittenAWritableDatabaseIsSavedInPlace)
{
    const std::string reason = Testing::WhyNoOtherUser();
    if (!reason.empty())
    {
        GTEST_SKIP() << reason;
    }
    Testing::TemporaryDirectory dir;
    // The other user may read the folder but not create files in it, so any save there must write
    // into the existing file.
    std::filesystem::permissions(dir.Path(), static_cast<std::filesystem::perms>(0755));
    const std::string path = (dir.Path() / "fmk.db").string();
    WriteBytes(dir.File("fmk.db"), SecTest::ContainerOf(SecTest::KeyDBImage({})));
    ASSERT_TRUE(Testing::GiveToAnotherUser(path));
    struct stat before = {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    EXPECT_EQ(Testing::RunAsAnotherUser([&] { return SaveHeader(DirectoryOf(dir), 5); }), DB_OK);
    EXPECT_EQ(SecTest::ImageOf(dir.File("fmk.db")), ImageWithCount(5));
    struct stat after = {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // Same inode: the file was rewritten in place, not replaced by a new one.
    EXPECT_EQ(after.st_ino, before.st_ino);

    // A database that it may not write stays as it is.
    ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
    // With the file owned by root, the other user's save is denied and the image stays at count 5.
    EXPECT_EQ(Testing::RunAsAnotherUser([&] { return SaveHeader(DirectoryOf(dir), 6); }),
              DB_ACCESS_DENIED);
    EXPECT_EQ(SecTest::ImageOf(dir.File("fmk.db")), ImageWithCount(5));
}

} // namespace
