/*
 * Tests the library's exported entry points as linked into this program: InitializeSec,
 * UninitializeSec, DLLFunc1 to DLLFunc5 and runExport. Each test writes a key database, and
 * sometimes an encrypted store, into a temporary folder, initialises the library on that folder
 * and then calls the exports through helpers. The helpers preset the out-parameters to sentinel
 * values so they can tell whether an export wrote to them, and they copy every handed-out buffer
 * and release it through DLLFunc3. The order of calls is part of what is checked: initialise
 * before the other exports, a second initialise is refused, and a failed initialise holds the
 * library until UninitializeSec. Allocation hooks check that key arrays are wiped and freed, and
 * that injected allocation failures leave the files as they were.
 */
#include "FenmoorSec/FenmoorSec.h"
#include "FenmoorSec/SecExportFrame.h"
#include "FenmoorSec/SecResultCodes.h"
#include "FenmoorSec/tests/SecTestSupport.h"
#include "Platform/CMemoryException.h"
#include "testing/AllocationHooks.h"
#include "testing/FileBytes.h"
#include "testing/TemporaryDirectory.h"

#include <filesystem>
#include <future>
#include <system_error>

#include <gtest/gtest.h>

namespace
{

namespace fs = std::filesystem;
using SecTest::Bytes;
using SecTest::KeyOf;
using SecTest::MakeItem;
using SecTest::ReadBytes;
using SecTest::WriteBytes;

// Only views the string's characters as bytes, so the pointer is valid only while `bytes` lives
// and is unchanged.
const std::uint8_t* BytesOf(const Bytes& bytes)
{
    return reinterpret_cast<const std::uint8_t*>(bytes.data());
}

// What an export handed out, copied and released through DLLFunc3.
struct HandedOut
{
    int result = -1;
    // Set when the export wrote either out-parameter, detected against the m_untouched and -5
    // sentinels.
    bool touched = false;
    // A copy of the buffer, taken before the buffer was released.
    Bytes data;
};

// The exports as linked into this program, each test starting and ending with the library
// closed.
class SecExportsTest : public ::testing::Test
{
protected:
    // Library state lives for the whole process, so closing it here keeps a library left open by
    // an earlier test from leaking into this one; BeforeInitialisationOnlyTheCloseRuns depends on
    // it.
    SecExportsTest() { UninitializeSec(); }
    ~SecExportsTest() override { UninitializeSec(); }

    std::wstring Dir() const { return m_dir.Path().wstring() + L"/"; }
    std::wstring StorePath() const { return m_dir.File("sconf.dat"); }

    // Keys 22 and 33 in the folder, and the store with `content` when there is one.
    void Provision(const std::optional<Bytes>& content)
    {
        // The store is encrypted under the key bytes of item 33, the one the store exports use.
        SecTest::WriteKeyDB(Dir(), {m_terminal, m_configuration});
        if (content)
        {
            WriteBytes(StorePath(), SecTest::ConfigContainerOf(*content, KeyOf(m_configuration)));
        }
    }

    // The bytes are copied first because DLLFunc3 frees the buffer, and it must also null the
    // caller's pointer.
    static Bytes Release(std::uint8_t* data, int length)
    {
        Bytes bytes(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
        void* buffer = data;
        EXPECT_EQ(DLLFunc3(&buffer), SEC_OK);
        EXPECT_EQ(buffer, nullptr);
        return bytes;
    }

    HandedOut ReadStore()
    {
        // The sentinels are values no export would hand back, so any write to them shows as
        // `touched`.
        std::uint8_t* out = m_untouched;
        int length = -5;
        HandedOut handedOut;
        handedOut.result = DLLFunc4(&out, &length);
        handedOut.touched = out != m_untouched || length != -5;
        if (handedOut.result == SEC_OK)
        {
            EXPECT_NE(out, nullptr);
            handedOut.data = Release(out, length);
        }
        else if (handedOut.touched)
        {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(length, 0);
        }
        return handedOut;
    }

    int WriteStore(const Bytes& content)
    {
        return DLLFunc5(BytesOf(content), static_cast<int>(content.size()));
    }

    HandedOut TerminalData(bool encrypt, const Bytes& data, int length, const Bytes* mask)
    {
        std::uint8_t* out = m_untouched;
        int outLength = -5;
        HandedOut handedOut;
        const std::uint8_t* maskBytes = mask != nullptr ? BytesOf(*mask) : nullptr;
        // Without a mask the mask length is 0.
        const int maskLength = mask != nullptr ? static_cast<int>(mask->size()) : 0;
        // DLLFunc1 encrypts and DLLFunc2 decrypts. Both take the mask, the data, the data length,
        // the mask length and the two out-parameters, in that order.
        handedOut.result = (encrypt ? DLLFunc1 : DLLFunc2)(maskBytes, BytesOf(data), length,
                                                           maskLength, &out, &outLength);
        handedOut.touched = out != m_untouched || outLength != -5;
        if (handedOut.result == SEC_OK)
        {
            handedOut.data = Release(out, outLength);
        }
        return handedOut;
    }

    Testing::TemporaryDirectory m_dir;
    std::uint8_t m_marker = 0;
    // The member's address serves only as a sentinel and is never read through.
    std::uint8_t* const m_untouched = &m_marker;
    // Key 22 of 32 bytes for terminal data and key 33 of 44 bytes for the store.
    const KeyItem m_terminal = MakeItem(1, 22, 32, 0x12);
    const KeyItem m_configuration = MakeItem(2, 33, 44, 0x34);
};

// Every export except UninitializeSec refuses with SEC_NOT_INITILIZED, even when given null
// arguments, and writes no out-parameter. Closing a library that is already closed still succeeds.
TEST_F(SecExportsTest, BeforeInitialisationOnlyTheCloseRuns)
{
    Provision(Bytes("a=\"1\""));
    const Bytes data(16, 'd');
    std::uint8_t* out = m_untouched;
    int outLength = -5;
    void* buffer = m_untouched;
    EXPECT_EQ(DLLFunc1(nullptr, BytesOf(data), 16, 0, &out, &outLength), SEC_NOT_INITILIZED);
    EXPECT_EQ(DLLFunc2(nullptr, BytesOf(data), 16, 0, &out, &outLength), SEC_NOT_INITILIZED);
    EXPECT_EQ(DLLFunc3(&buffer), SEC_NOT_INITILIZED);
    EXPECT_EQ(DLLFunc3(nullptr), SEC_NOT_INITILIZED);
    EXPECT_EQ(DLLFunc4(&out, &outLength), SEC_NOT_INITILIZED);
    EXPECT_EQ(DLLFunc4(nullptr, nullptr), SEC_NOT_INITILIZED);
    EXPECT_EQ(DLLFunc5(BytesOf(data), 16), SEC_NOT_INITILIZED);
    EXPECT_EQ(out, m_untouched);
    EXPECT_EQ(outLength, -5);
    EXPECT_EQ(buffer, m_untouched);
    EXPECT_EQ(UninitializeSec(), SEC_OK);
    EXPECT_EQ(UninitializeSec(), SEC_OK);
}

TEST_F(SecExportsTest, InitialisingCreatesAMissingKeyDatabase)
{
    // A null block of length 0 is accepted. With no key database in the folder, one holding no
    // keys is written, 2110 bytes long.
    ASSERT_EQ(InitializeSec(nullptr, 0, Dir().c_str()), SEC_OK);
    EXPECT_EQ(ReadBytes(m_dir.File("fmk.db")).size(), 2110u);
    const HandedOut read = ReadStore();
    // With neither key present, the store and terminal exports report SEC_DLL_NA without touching
    // anything, and no store is created.
    EXPECT_EQ(read.result, SEC_DLL_NA);
    EXPECT_FALSE(read.touched);
    EXPECT_EQ(WriteStore("x"), SEC_DLL_NA);
    EXPECT_EQ(TerminalData(true, "x", 1, nullptr).result, SEC_DLL_NA);
    EXPECT_FALSE(fs::exists(StorePath()));
}

TEST_F(SecExportsTest, InitialisingTwiceChangesNothing)
{
    Provision(Bytes("from=\"first\""));
    Testing::TemporaryDirectory other;
    const Bytes block(32, '\0');
    ASSERT_EQ(InitializeSec(BytesOf(block), 32, Dir().c_str()), SEC_OK);
    // The refused second call writes nothing into the other folder, and the store is still read
    // from the first one.
    EXPECT_EQ(InitializeSec(BytesOf(block), 32, (other.Path().wstring() + L"/").c_str()),
              SEC_ALREADY_INITILIZED);
    EXPECT_TRUE(fs::is_empty(other.Path()));
    EXPECT_EQ(ReadStore().data, "from=\"first\"");
}

TEST_F(SecExportsTest, ADamagedKeyDatabaseBreaksTheLibraryUntilItIsClosed)
{
    WriteBytes(m_dir.File("fmk.db"), Bytes(2110, 'd'));
    // A database that cannot be loaded is left as it was. The library is left in a state where
    // other exports report not initialised, yet initialising again reports already initialised.
    ASSERT_EQ(InitializeSec(nullptr, 0, Dir().c_str()), SEC_FILE_NA);
    EXPECT_EQ(ReadBytes(m_dir.File("fmk.db")), Bytes(2110, 'd'));
    EXPECT_EQ(ReadStore().result, SEC_NOT_INITILIZED);
    EXPECT_EQ(WriteStore("x"), SEC_NOT_INITILIZED);
    EXPECT_EQ(InitializeSec(nullptr, 0, Dir().c_str()), SEC_ALREADY_INITILIZED);

    Provision(Bytes("mended=\"yes\""));
    // Mending the folder is not enough; only UninitializeSec clears the failed state.
    EXPECT_EQ(InitializeSec(nullptr, 0, Dir().c_str()), SEC_ALREADY_INITILIZED);
    EXPECT_EQ(UninitializeSec(), SEC_OK);
    ASSERT_EQ(InitializeSec(nullptr, 0, Dir().c_str()), SEC_OK);
    EXPECT_EQ(ReadStore().data, "mended=\"yes\"");
}

// The directory is joined to the file names as it is given.
TEST_F(SecExportsTest, TheDirectoryIsThePrefixOfTheFileNames)
{
    // A prefix without a trailing slash, so the files are named "dbfmk.db" and "dbsconf.dat"
    // beside it.
    const std::wstring prefix = m_dir.File("db");
    ASSERT_EQ(InitializeSec(nullptr, 0, prefix.c_str()), SEC_OK);
    EXPECT_TRUE(fs::exists(prefix + L"fmk.db"));
    EXPECT_EQ(UninitializeSec(), SEC_OK);

    // A store write needs only key 33.
    SecTest::WriteKeyDB(prefix, {m_configuration});
    ASSERT_EQ(InitializeSec(nullptr, 0, prefix.c_str()), SEC_OK);
    EXPECT_EQ(WriteStore("x"), SEC_OK);
    EXPECT_TRUE(fs::exists(prefix + L"sconf.dat"));
}

TEST_F(SecExportsTest, ANullDirectoryIsTheCurrentFolder)
{
    Provision(std::nullopt);
    const fs::path before = fs::current_path();
    fs::current_path(m_dir.Path());
    // Both results are captured and the previous folder restored before any check runs.
    const int initialised = InitializeSec(nullptr, 0, nullptr);
    const int written = WriteStore("here");
    fs::current_path(before);
    EXPECT_EQ(initialised, SEC_OK);
    EXPECT_EQ(written, SEC_OK);
    EXPECT_EQ(ReadBytes(StorePath()), SecTest::ConfigContainerOf("here", KeyOf(m_configuration)));
}

TEST_F(SecExportsTest, BuffersAreReleasedOnlyWhileTheLibraryIsInitialised)
{
    Provision(Bytes("k=\"v\""));
    ASSERT_EQ(InitializeSec(nullptr, 0, Dir().c_str()), SEC_OK);
    void* none = nullptr;
    // A null argument and a pointer to null are both SEC_NULL_PARAM.
    EXPECT_EQ(DLLFunc3(nullptr), SEC_NULL_PARAM);
    EXPECT_EQ(DLLFunc3(&none), SEC_NULL_PARAM);

    std::uint8_t* out = nullptr;
    int length = 0;
    ASSERT_EQ(DLLFunc4(&out, &length), SEC_OK);
    void* buffer = out;
    EXPECT_EQ(UninitializeSec(), SEC_OK);
    // Once closed, the library does not release the buffer and leaves the pointer alone. After
    // initialising again, a buffer handed out earlier can still be released.
    EXPECT_EQ(DLLFunc3(&buffer), SEC_NOT_INITILIZED);
    EXPECT_EQ(buffer, out);
    ASSERT_EQ(InitializeSec(nullptr, 0, Dir().c_str()), SEC_OK);
    EXPECT_EQ(DLLFunc3(&buffer), SEC_OK);
    EXPECT_EQ(buffer, nullptr);
}

TEST_F(SecExportsTest, NullArgumentsAreRefusedBeforeAnythingIsRead)
{
    Provision(Bytes("k=\"v\""));
    ASSERT_EQ(InitializeSec(nullptr, 0, Dir().c_str()), SEC_OK);
    const Bytes before = ReadBytes(StorePath());
    std::uint8_t* out = m_untouched;
    int length = -5;
    const std::uint8_t data[16] = {};
    // Null pointers give SEC_DLL_NA here, not SEC_NULL_PARAM, and leave the out-parameters and the
    // store untouched.
    EXPECT_EQ(DLLFunc4(nullptr, &length), SEC_DLL_NA);
    EXPECT_EQ(DLLFunc4(&out, nullptr), SEC_DLL_NA);
    EXPECT_EQ(DLLFunc5(nullptr, 0), SEC_DLL_NA);
    for (const auto function : {DLLFunc1, DLLFunc2})
    {
        // Null data given with a 16-byte mask.
        EXPECT_EQ(function(data, nullptr, 0, 16, &out, &length), SEC_DLL_NA);
        EXPECT_EQ(function(nullptr, data, 16, 0, nullptr, &length), SEC_DLL_NA);
        EXPECT_EQ(function(nullptr, data, 16, 0, &out, nullptr), SEC_DLL_NA);
    }
    EXPECT_EQ(out, m_untouched);
    EXPECT_EQ(length, -5);
    EXPECT_EQ(ReadBytes(StorePath()), before);
}

TEST_F(SecExportsTest, TerminalDataRoundTripsWithAndWithoutAMask)
{
    Provision(std::nullopt);
    ASSERT_EQ(InitializeSec(nullptr, 0, Dir().c_str()), SEC_OK);
    const Bytes data = "terminal record 42";
    const HandedOut plainKey = TerminalData(true, data, static_cast<int>(data.size()), nullptr);
    ASSERT_EQ(plainKey.result, SEC_OK);
    // The record is the one built by RecordOf under key 22. Decrypting its 32 bytes gives back the
    // 18 bytes of `data`.
    EXPECT_EQ(plainKey.data, SecTest::RecordOf(data, KeyOf(m_terminal)));
    EXPECT_EQ(TerminalData(false, plainKey.data, 32, nullptr).data, data);

    // A mask yields a different record, and the same mask must be given to decrypt it.
    const Bytes mask = "\x05\x06\x07";
    const HandedOut masked = TerminalData(true, data, static_cast<int>(data.size()), &mask);
    ASSERT_EQ(masked.result, SEC_OK);
    EXPECT_NE(masked.data, plainKey.data);
    EXPECT_EQ(TerminalData(false, masked.data, 32, &mask).data, data);
}

TEST_F(SecExportsTest, NegativeLengthsAreRefused)
{
    Provision(Bytes("k=\"v\""));
    ASSERT_EQ(InitializeSec(nullptr, 0, Dir().c_str()), SEC_OK);
    const Bytes before = ReadBytes(StorePath());
    for (const bool encrypt : {true, false})
    {
        // A negative length is reported as SEC_MEM_ALLOC_FAIL before either out-parameter is
        // written.
        const HandedOut negative = TerminalData(encrypt, "data", -1, nullptr);
        EXPECT_EQ(negative.result, SEC_MEM_ALLOC_FAIL);
        EXPECT_FALSE(negative.touched);
    }
    EXPECT_EQ(DLLFunc5(BytesOf("x"), -1), SEC_MEM_ALLOC_FAIL);
    EXPECT_EQ(ReadBytes(StorePath()), before);
    EXPECT_EQ(UninitializeSec(), SEC_OK);

    // Without key 22 the missing key counts first.
    SecTest::WriteKeyDB(Dir(), {m_configuration});
    ASSERT_EQ(InitializeSec(nullptr, 0, Dir().c_str()), SEC_OK);
    EXPECT_EQ(TerminalData(true, "data", -1, nullptr).result, SEC_DLL_NA);
}

TEST_F(SecExportsTest, TheConfigurationStoreRoundTrips)
{
    Provision(std::nullopt);
    ASSERT_EQ(InitializeSec(nullptr, 0, Dir().c_str()), SEC_OK);
    const Bytes content = "SystemSettings.Name=\"value\"\r\n";
    ASSERT_EQ(WriteStore(content), SEC_OK);
    EXPECT_EQ(ReadBytes(StorePath()), SecTest::ConfigContainerOf(content, KeyOf(m_configuration)));
    EXPECT_EQ(ReadStore().data, content);

    ASSERT_EQ(WriteStore(""), SEC_OK);
    // Empty content is stored as the two markers alone.
    EXPECT_EQ(ReadBytes(StorePath()), "[V10:S,B][E,B]");
    const HandedOut empty = ReadStore();
    EXPECT_EQ(empty.result, SEC_OK);
    EXPECT_EQ(empty.data, "");

    // Thirteen bytes, one fewer than the two markers. The read reports SEC_ENC_ERROR and clears
    // the out-parameters.
    WriteBytes(StorePath(), Bytes(13, 'x'));
    const HandedOut malformed = ReadStore();
    EXPECT_EQ(malformed.result, SEC_ENC_ERROR);
    EXPECT_TRUE(malformed.touched);
}

TEST_F(SecExportsTest, KeysAreWipedAndFreedOnEveryPath)
{
    // Both keys of a length that no other array of these calls has.
    const KeyItem terminal = MakeItem(0, 22, 1000, 0x51);
    // At 1000 bytes, a ReleasedArrays(1000) hook sees only the key arrays.
    const KeyItem configuration = MakeItem(0, 33, 1000, 0x52);
    SecTest::WriteKeyDB(Dir(), {terminal, configuration});
    WriteBytes(StorePath(), SecTest::ConfigContainerOf("k=\"v\"", KeyOf(configuration)));
    ASSERT_EQ(InitializeSec(nullptr, 0, Dir().c_str()), SEC_OK);
    const Bytes record = SecTest::RecordOf("data", KeyOf(terminal));
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"encrypt",
         [&]
         {
             TerminalData(true, "data", 4, nullptr);
         }},
        {"decrypt",
         [&]
         {
             TerminalData(false, record, 16, nullptr);
         }},
        {"decrypt malformed",
         [&]
         {
             // One byte short of the 16-byte record.
             TerminalData(false, record, 15, nullptr);
         }},
        {"read",
         [&]
         {
             ReadStore();
         }},
        {"write",
         [&]
         {
             WriteStore("k=\"w\"");
         }},
        {"write negative",
         [&]
         {
             DLLFunc5(BytesOf("x"), -1);
         }},
        {"read malformed", [&]
         {
             WriteBytes(StorePath(), Bytes(13, 'x'));
             ReadStore();
         }}};
    for (const auto& [name, call] : calls)
    {
        SCOPED_TRACE(name);
        Testing::ReleasedArrays keys(1000);
        call();
        const std::vector<Bytes> released = keys.Contents();
        // Each call loads exactly one key, zeroes it before freeing it, and keeps no key array
        // alive afterwards.
        ASSERT_EQ(released.size(), 1u);
        EXPECT_EQ(released[0], Bytes(1000, '\0'));
        EXPECT_EQ(keys.Live(), 0u);
    }
}

// Whatever allocation fails, the export reports a failure, the key is wiped and freed, nothing
// leaks, and the files stay as they were. The loop lets one more allocation succeed each time,
// until the call gets through.
TEST_F(SecExportsTest, RunningOutOfMemoryIsReportedAndLosesNothing)
{
    const KeyItem terminal = MakeItem(0, 22, 1000, 0x61);
    const KeyItem configuration = MakeItem(0, 33, 1000, 0x62);
    SecTest::WriteKeyDB(Dir(), {terminal, configuration});
    const Bytes previous = "previous=\"content\"";
    WriteBytes(StorePath(), SecTest::ConfigContainerOf(previous, KeyOf(configuration)));
    const Bytes before = ReadBytes(StorePath());
    ASSERT_EQ(InitializeSec(nullptr, 0, Dir().c_str()), SEC_OK);
    // Just over two mebibytes, so the write spans more than one record and makes more allocations.
    const Bytes content = SecTest::Pattern(0x200005, 9);

    // Starting from zero, each pass lets one more allocation succeed before failures begin. Every
    // failing pass must report memory or file trouble, wipe and free the key, and pass `check`.
    // The loop ends at the first SEC_OK.
    const auto underPressure =
        [&](const char* name, const std::function<int()>& call, const std::function<void()>& check)
    {
        SCOPED_TRACE(name);
        for (std::size_t allowed = 0;; ++allowed)
        {
            ASSERT_LT(allowed, 2000u);
            Testing::ReleasedArrays keys(1000);
            int result = -1;
            {
                Testing::AllocationFailure failure(allowed);
                result = call();
            }
            for (const Bytes& key : keys.Contents())
            {
                EXPECT_EQ(key, Bytes(1000, '\0')) << allowed;
            }
            EXPECT_EQ(keys.Live(), 0u) << allowed;
            if (result == SEC_OK)
            {
                return;
            }
            // A key database that cannot be decrypted for want of memory does not load: 600.
            EXPECT_TRUE(result == SEC_MEM_ALLOC_FAIL || result == SEC_FILE_NA) << allowed;
            check();
        }
    };

    underPressure(
        "write", [&] { return WriteStore(content); },
        [&]
        {
            EXPECT_EQ(ReadBytes(StorePath()), before);
            // No new file from a cut-off replacement is left in the folder.
            EXPECT_TRUE(Testing::NewFilesIn(fs::path(StorePath()).parent_path()).empty());
        });
    EXPECT_EQ(ReadStore().data, content);

    std::uint8_t* out = nullptr;
    int length = 0;
    underPressure(
        "read", [&] { return DLLFunc4(&out, &length); }, [&] { EXPECT_EQ(out, nullptr); });
    EXPECT_EQ(Release(out, length), content);

    out = nullptr;
    underPressure(
        "encrypt", [&] { return DLLFunc1(nullptr, BytesOf(content), 100, 0, &out, &length); },
        [&] { EXPECT_EQ(out, nullptr); });
    EXPECT_EQ(Release(out, length), SecTest::RecordOf(content.substr(0, 100), KeyOf(terminal)));
}

TEST_F(SecExportsTest, RunningOutOfMemoryWhileInitialisingLeavesASoundFolder)
{
    // Runs once with no key database and once with one already present.
    for (const bool present : {false, true})
    {
        SCOPED_TRACE(present);
        Testing::TemporaryDirectory folder;
        const std::wstring dir = folder.Path().wstring() + L"/";
        const std::wstring db = dir + L"fmk.db";
        if (present)
        {
            SecTest::WriteKeyDB(dir, {m_terminal});
        }
        const Bytes before = present ? ReadBytes(db) : Bytes();
        for (std::size_t allowed = 0;; ++allowed)
        {
            ASSERT_LT(allowed, 2000u);
            int result = -1;
            {
                Testing::AllocationFailure failure(allowed);
                result = InitializeSec(nullptr, 0, dir.c_str());
            }
            if (result == SEC_OK)
            {
                break;
            }
            EXPECT_TRUE(result == SEC_MEM_ALLOC_FAIL || result == SEC_FILE_NA) << result;
            // A failed initialise holds the library, so it is closed before the next pass.
            EXPECT_EQ(UninitializeSec(), SEC_OK);
            EXPECT_TRUE(Testing::NewFilesIn(fs::path(db).parent_path()).empty());
            if (present)
            {
                EXPECT_EQ(ReadBytes(db), before) << allowed;
            }
            else if (fs::exists(db))
            {
                // A database created during a failed pass holds the empty key database image,
                // never a partial one.
                EXPECT_EQ(SecTest::ImageOf(db), SecTest::KeyDBImage({})) << allowed;
            }
        }
        EXPECT_EQ(present ? ReadBytes(db) : SecTest::ImageOf(db),
                  present ? before : SecTest::KeyDBImage({}));
        EXPECT_EQ(UninitializeSec(), SEC_OK);
    }
}

TEST(SecExportFrameTest, RaisedErrorsBecomeResultsAndTheLockIsReleased)
{
    // File exceptions map to SEC_FILE_NA. Memory exceptions, bad_alloc and a system_error with
    // resource_unavailable_try_again map to SEC_MEM_ALLOC_FAIL. A value the body returns is passed
    // through unchanged.
    const std::vector<std::pair<std::function<int(SecState&)>, int>> bodies = {
        {[](SecState&) -> int
         { throw Platform::CFileException(Platform::CFileException::diskFull); },
         SEC_FILE_NA},
        {[](SecState&) -> int { throw Platform::CMemoryException(); }, SEC_MEM_ALLOC_FAIL},
        {[](SecState&) -> int { throw std::bad_alloc(); }, SEC_MEM_ALLOC_FAIL},
        {[](SecState&) -> int {
             throw std::system_error(
                 std::make_error_code(std::errc::resource_unavailable_try_again));
         },
         SEC_MEM_ALLOC_FAIL},
        {[](SecState&) { return 7; }, 7}};
    for (const auto& [body, expected] : bodies)
    {
        EXPECT_EQ(runExport(body), expected);
    }
    // Another thread gets the lock: none of the bodies above kept it.
    auto other =
        std::async(std::launch::async, [] { return runExport([](SecState&) { return 5; }); });
    // Had any body left the lock held, the other thread's call could not finish within the 20
    // seconds.
    ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(other.get(), 5);
}

} // namespace
