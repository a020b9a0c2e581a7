/*
 * Tests the security library as a separately loaded shared object whose exports are bound by name
 * through SecTest::Exports. It runs against a temporary folder holding a key database and a
 * configuration store encrypted under key 33. The fixture sets the runtime-folder and
 * temporary-folder environment variables before loading. Each test drives the exports through
 * initialise, use and uninitialise, and TearDown uninitialises so the next test starts closed.
 * Further tests cover each export's codes in each library state, the store read's retry time, the
 * service wait, per-load registries and traces, and use from several threads.
 */
#include "FenmoorSec/FenmoorSec.h"
#include "FenmoorSec/SecResultCodes.h"
#include "FenmoorSec/tests/LibraryExports.h"
#include "FenmoorSec/tests/SecTestSupport.h"
#include "Platform/Process.h"
#include "Platform/SharedLibrary.h"
#include "Platform/Text.h"
#include "SystemControl/Framework/CDefaultTrace.h"
#include "Tarnwick/Tarnwick.h"
#include "testing/AllocationHooks.h"
#include "testing/Gate.h"
#include "testing/LibraryRegistry.h"
#include "testing/ScopedEnvironmentVariable.h"
#include "testing/TemporaryDirectory.h"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

namespace
{

namespace fs = std::filesystem;
using SecTest::Bytes;
using SecTest::Exports;
using SecTest::KeyOf;
using SecTest::MakeItem;
using Testing::ScopedEnvironmentVariable;

// Path of the built library, fixed by a build-time macro and widened for the loader.
const std::wstring kLibrary = Platform::WidenString(FENMOOR_SEC_LIBRARY);

const std::uint8_t* BytesOf(const Bytes& bytes)
{
    return reinterpret_cast<const std::uint8_t*>(bytes.data());
}

// The library as its callers use it: loaded at run time and bound by name, on a folder with
// keys 22 and 33 and a configuration store.
class FenmoorSecLibraryTest : public ::testing::Test
{
protected:
    // The body runs after every member is built, the loaded library included, and the files are in
    // place before any test calls initialize.
    FenmoorSecLibraryTest()
    {
        fs::create_directories(m_runtime);
        // owner_all replaces every permission bit, leaving read, write and search for the owner
        // alone.
        fs::permissions(m_runtime, fs::perms::owner_all);
        SecTest::WriteKeyDB(Dir(), {m_terminal, m_configuration});
        // The store is encrypted under key 33, the second item written to the database above.
        SecTest::WriteBytes(StorePath(),
                            SecTest::ConfigContainerOf(m_content, KeyOf(m_configuration)));
    }
    void SetUp() override
    {
        // Checked in SetUp, because a fatal assertion cannot be used in the constructor.
        ASSERT_TRUE(m_library.IsLoaded());
        ASSERT_TRUE(m_exports.Complete());
    }
    // Also fine when the test never initialised, since UninitializeSec returns SEC_OK in every
    // state.
    void TearDown() override { m_exports.uninitialize(); }

    std::wstring Dir() const { return m_dir.Path().wstring() + L"/"; }
    std::wstring StorePath() const { return m_dir.File("sconf.dat"); }

    // DLLFunc4, its buffer copied and released through DLLFunc3.
    std::pair<int, Bytes> ReadStore()
    {
        std::uint8_t* out = nullptr;
        int length = 0;
        const int result = m_exports.read(&out, &length);
        Bytes content;
        // Copied and released only when non-null; on failure the call must leave out null and the
        // length at zero.
        if (out != nullptr)
        {
            content.assign(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
            void* buffer = out;
            EXPECT_EQ(m_exports.release(&buffer), SEC_OK);
        }
        EXPECT_TRUE(result == SEC_OK || (out == nullptr && length == 0));
        return {result, content};
    }

    Testing::TemporaryDirectory m_dir;
    const fs::path m_runtime = m_dir.Path() / "runtime";
    // Members are built in declaration order and destroyed in reverse, so both variables are set
    // before m_library loads and are restored only after it unloads.
    ScopedEnvironmentVariable m_runtimeVariable{"XDG_RUNTIME_DIR", m_runtime.string()};
    ScopedEnvironmentVariable m_temporary{"TMPDIR", m_dir.Path().string()};
    const KeyItem m_terminal = MakeItem(0, 22, 32, 0x21);
    const KeyItem m_configuration = MakeItem(0, 33, 32, 0x43);
    // The store's content, including its CRLF ending, which must come back byte for byte.
    const Bytes m_content = "Store.Key=\"value\"\r\n";
    Platform::SharedLibrary m_library{kLibrary};
    Exports m_exports{m_library};
};

TEST_F(FenmoorSecLibraryTest, TheExportsWorkAndWriteNothingToTheConsole)
{
    ::testing::internal::CaptureStdout();
    // Output is captured from here, so a print on a success or failure path fails the final check.
    EXPECT_EQ(m_exports.initialize(nullptr, 0, Dir().c_str()), SEC_OK);
    EXPECT_EQ(ReadStore(), std::make_pair(int{SEC_OK}, m_content));
    // Seven bytes replace the whole store: the next read returns them and nothing of the old
    // content.
    EXPECT_EQ(m_exports.write(BytesOf("New=\"1\""), 7), SEC_OK);
    EXPECT_EQ(ReadStore(), std::make_pair(int{SEC_OK}, Bytes("New=\"1\"")));

    const Bytes data = "terminal data";
    std::uint8_t* record = nullptr;
    int recordLength = 0;
    // 13 bytes of data plus the 8-byte length field give a 32-byte record; a null mask of length 0
    // leaves key 22 unmasked.
    ASSERT_EQ(m_exports.encrypt(nullptr, BytesOf(data), 13, 0, &record, &recordLength), SEC_OK);
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(record), 32),
              SecTest::RecordOf(data, KeyOf(m_terminal)));
    std::uint8_t* plain = nullptr;
    int plainLength = 0;
    ASSERT_EQ(m_exports.decrypt(nullptr, record, recordLength, 0, &plain, &plainLength), SEC_OK);
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(plain), 13), data);
    // Each buffer goes back through DLLFunc3, which also nulls the caller's pointer.
    for (void* buffer : {static_cast<void*>(record), static_cast<void*>(plain)})
    {
        EXPECT_EQ(m_exports.release(&buffer), SEC_OK);
        EXPECT_EQ(buffer, nullptr);
    }
    // Failures write nothing either.
    EXPECT_EQ(m_exports.initialize(nullptr, 0, Dir().c_str()), SEC_ALREADY_INITILIZED);
    // 13 bytes are no whole number of 16-byte blocks.
    EXPECT_EQ(m_exports.decrypt(nullptr, BytesOf(data), 13, 0, &plain, &plainLength),
              SEC_ENC_ERROR);
    EXPECT_EQ(m_exports.uninitialize(), SEC_OK);
    EXPECT_EQ(ReadStore().first, SEC_NOT_INITILIZED);
    // Flushed so anything still buffered reaches stdout before the capture ends.
    std::cout.flush();
    std::wcout.flush();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// The results of each export in each state of the library.
TEST_F(FenmoorSecLibraryTest, EachExportInEachState)
{
    // 32 bytes, a whole number of blocks, so each row differs only in the argument its name gives.
    const Bytes data(32, 'd');
    std::uint8_t* out = nullptr;
    int length = 0;
    void* none = nullptr;
    struct Row
    {
        const char* call;
        std::function<int()> run;
        // closed: never initialised, or uninitialised since; broken: after an initialise that
        // failed; open: after a successful initialise.
        int closed;
        int broken;
        int open;
    };
    const std::vector<Row> rows = {
        {"DLLFunc1 null data",
         [&] { return m_exports.encrypt(nullptr, nullptr, 0, 0, &out, &length); },
         SEC_NOT_INITILIZED, SEC_NOT_INITILIZED, SEC_DLL_NA},
        {"DLLFunc1 negative",
         [&] { return m_exports.encrypt(nullptr, BytesOf(data), -1, 0, &out, &length); },
         SEC_NOT_INITILIZED, SEC_NOT_INITILIZED, SEC_MEM_ALLOC_FAIL},
        {"DLLFunc2 null out",
         [&] { return m_exports.decrypt(nullptr, BytesOf(data), 32, 0, nullptr, &length); },
         SEC_NOT_INITILIZED, SEC_NOT_INITILIZED, SEC_DLL_NA},
        {"DLLFunc2 malformed",
         [&] { return m_exports.decrypt(nullptr, BytesOf(data), 31, 0, &out, &length); },
         SEC_NOT_INITILIZED, SEC_NOT_INITILIZED, SEC_ENC_ERROR},
        {"DLLFunc3 null", [&] { return m_exports.release(nullptr); }, SEC_NOT_INITILIZED,
         SEC_NOT_INITILIZED, SEC_NULL_PARAM},
        {"DLLFunc3 pointer to null", [&] { return m_exports.release(&none); }, SEC_NOT_INITILIZED,
         SEC_NOT_INITILIZED, SEC_NULL_PARAM},
        {"DLLFunc4 null length", [&] { return m_exports.read(&out, nullptr); }, SEC_NOT_INITILIZED,
         SEC_NOT_INITILIZED, SEC_DLL_NA},
        {"DLLFunc5 null data", [&] { return m_exports.write(nullptr, 0); }, SEC_NOT_INITILIZED,
         SEC_NOT_INITILIZED, SEC_DLL_NA},
        {"DLLFunc5 negative", [&] { return m_exports.write(BytesOf(data), -1); },
         SEC_NOT_INITILIZED, SEC_NOT_INITILIZED, SEC_MEM_ALLOC_FAIL},
        {"UninitializeSec", [&] { return m_exports.uninitialize(); }, SEC_OK, SEC_OK, SEC_OK},
    };
    // Broken: initialised on a folder whose key database cannot be loaded.
    Testing::TemporaryDirectory damaged;
    // 100 arbitrary bytes where the key database is expected, so initialize fails with
    // SEC_FILE_NA.
    SecTest::WriteBytes(damaged.File("fmk.db"), Bytes(100, 'x'));
    const std::wstring damagedDir = damaged.Path().wstring() + L"/";
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.call);
        EXPECT_EQ(row.run(), row.closed);
        ASSERT_EQ(m_exports.initialize(nullptr, 0, damagedDir.c_str()), SEC_FILE_NA);
        // After a failed initialise every export answers as closed.
        EXPECT_EQ(row.run(), row.broken);
        // UninitializeSec still succeeds after the failed initialise and leaves the library closed
        // before it is opened on the good folder.
        EXPECT_EQ(m_exports.uninitialize(), SEC_OK);
        ASSERT_EQ(m_exports.initialize(nullptr, 0, Dir().c_str()), SEC_OK);
        EXPECT_EQ(row.run(), row.open);
        EXPECT_EQ(m_exports.uninitialize(), SEC_OK);
        // No row in any state hands out a buffer, so out stays null throughout.
        EXPECT_EQ(out, nullptr);
    }
}

// The one run of the full schedule: ten attempts over about 2.5 s.
TEST_F(FenmoorSecLibraryTest, AMissingStoreReadsAsNothingAfterItsRetries)
{
    fs::remove(StorePath());
    ASSERT_EQ(m_exports.initialize(nullptr, 0, Dir().c_str()), SEC_OK);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadStore(), std::make_pair(int{SEC_FILE_NA}, Bytes()));
    // 2450 ms leaves a little slack under the schedule's 2.5 s.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2450));
}

TEST_F(FenmoorSecLibraryTest, TheWaitForTheServiceNeedsNoInitialisation)
{
    // Starts the service program so there is something to wait for; a failed start gives a null
    // pointer.
    auto service = Platform::Process::Start(Platform::Utf8ToWide(SECSERFM_PROGRAM));
    ASSERT_NE(service, nullptr);
    // wait() answers SEC_OK before initialise, while open and after uninitialise alike.
    EXPECT_EQ(m_exports.wait(), SEC_OK);
    ASSERT_EQ(m_exports.initialize(nullptr, 0, Dir().c_str()), SEC_OK);
    EXPECT_EQ(m_exports.wait(), SEC_OK);
    EXPECT_EQ(m_exports.uninitialize(), SEC_OK);
    EXPECT_EQ(m_exports.wait(), SEC_OK);
    service->Terminate();
}

// Each load of the library has a registry of its own, which leaves this program's alone.
TEST(FenmoorSecLibraryLoadTest, KeepsItsRegistryToItself)
{
    Testing::ExpectLibraryKeepsItsRegistryToItself(kLibrary);
}

// Each library that is loaded builds a registry of its own with its default trace, and a trace
// holder with a trace of its own, and unloading it releases them: two traces (objects of the
// framework's trace class, which only the libraries' start-up makes here) per library loaded.
// The security and extraction libraries loaded together each keep their own.
TEST(FenmoorSecLibraryLoadTest, EachLibraryHasItsOwnRegistryAndTraceWhileLoaded)
{
    using Common::SystemControl::Framework::CDefaultTrace;
    const std::wstring extraction = Platform::WidenString(TARNWICK_LIBRARY);
    // Counts live objects of CDefaultTrace's size, starting before either library is loaded.
    const Testing::LiveObjects traces(sizeof(CDefaultTrace));
    {
        Platform::SharedLibrary security(kLibrary);
        ASSERT_TRUE(security.IsLoaded());
        EXPECT_EQ(traces.Count(), 2u);
        {
            Platform::SharedLibrary tarnwick(extraction);
            ASSERT_TRUE(tarnwick.IsLoaded());
            EXPECT_EQ(traces.Count(), 4u);
            // Both work side by side.
            const auto extract =
                reinterpret_cast<decltype(&::ExtractImage)>(tarnwick.GetSymbol("ExtractImage"));
            ASSERT_NE(extract, nullptr);
            // Three bytes that are no image, enough to show the extraction library answering while
            // the security library is loaded.
            const unsigned char notAnImage[] = {0x00, 0x01, 0x02};
            unsigned char* data = nullptr;
            int* segments = nullptr;
            int* regions = nullptr;
            int segmentCount = 0;
            int regionCount = 0;
            EXPECT_EQ(
                extract(notAnImage, 3, &data, &segments, &segmentCount, &regions, &regionCount),
                TARNWICK_NOT_AN_IMAGE);
            const Exports exports(security);
            Testing::TemporaryDirectory dir;
            // A folder with no key database at all initialises with SEC_OK, unlike one holding a
            // damaged database.
            EXPECT_EQ(exports.initialize(nullptr, 0, (dir.Path().wstring() + L"/").c_str()),
                      SEC_OK);
            EXPECT_EQ(exports.uninitialize(), SEC_OK);
        }
        // Unloading the extraction library releases its two traces; the security library's two
        // remain.
        EXPECT_EQ(traces.Count(), 2u);
    }
    EXPECT_EQ(traces.Count(), 0u);
}

using FenmoorSecLibraryConcurrency = FenmoorSecLibraryTest;

// DLLFunc4 and UninitializeSec from two threads at once: one runs before the other. A read
// that comes first hands out the whole store; one that comes second finds the library closed.
TEST_F(FenmoorSecLibraryConcurrency, AReadAndACloseRunOneAfterTheOther)
{
    int readFirst = 0;
    int closedFirst = 0;
    // Repeated so the race runs many times; no round requires either order.
    for (int round = 0; round < 40; ++round)
    {
        ASSERT_EQ(m_exports.initialize(nullptr, 0, Dir().c_str()), SEC_OK);
        // Both threads wait on the gate and are let go together, so the two calls overlap as
        // closely as scheduling allows.
        Testing::Gate start;
        std::uint8_t* out = nullptr;
        // -1 and null stay in place if the read finds the library closed.
        int length = -1;
        int readResult = -1;
        int closeResult = -1;
        std::thread reader(
            [&]
            {
                start.Wait();
                readResult = m_exports.read(&out, &length);
            });
        std::thread closer(
            [&]
            {
                start.Wait();
                closeResult = m_exports.uninitialize();
            });
        start.Open();
        reader.join();
        closer.join();
        EXPECT_EQ(closeResult, SEC_OK);
        if (readResult == SEC_OK)
        {
            ++readFirst;
            EXPECT_EQ(Bytes(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length)),
                      m_content);
            // Released through the library, which takes buffers back only while initialised.
            ASSERT_EQ(m_exports.initialize(nullptr, 0, Dir().c_str()), SEC_OK);
            void* buffer = out;
            EXPECT_EQ(m_exports.release(&buffer), SEC_OK);
            EXPECT_EQ(m_exports.uninitialize(), SEC_OK);
        }
        else
        {
            ++closedFirst;
            // A read that loses the race sees the library closed and leaves both outputs as set
            // before the round.
            EXPECT_EQ(readResult, SEC_NOT_INITILIZED);
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(length, -1);
        }
    }
    EXPECT_EQ(readFirst + closedFirst, 40);
}

// Terminal data from several threads at once, each with its own mask.
TEST_F(FenmoorSecLibraryConcurrency, TerminalDataFromManyThreads)
{
    ASSERT_EQ(m_exports.initialize(nullptr, 0, Dir().c_str()), SEC_OK);
    // Each thread writes only its own slot of failures, so the vector needs no lock.
    constexpr int kThreads = 4;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                // Mask bytes of t + 1 and data of 100 + t bytes give each thread its own key and
                // length.
                const Bytes mask(4, static_cast<char>(t + 1));
                const Bytes data = SecTest::Pattern(100 + t, static_cast<unsigned>(t));
                for (int i = 0; i < 20; ++i)
                {
                    std::uint8_t* record = nullptr;
                    int recordLength = 0;
                    std::uint8_t* plain = nullptr;
                    int plainLength = 0;
                    // The chain stops at the first failing step, so the plain text is compared
                    // only when both calls succeeded.
                    if (m_exports.encrypt(BytesOf(mask), BytesOf(data),
                                          static_cast<int>(data.size()), 4, &record,
                                          &recordLength) != SEC_OK ||
                        m_exports.decrypt(BytesOf(mask), record, recordLength, 4, &plain,
                                          &plainLength) != SEC_OK ||
                        Bytes(reinterpret_cast<const char*>(plain),
                              static_cast<std::size_t>(plainLength)) != data)
                    {
                        ++failures[t];
                    }
                    // Only non-null buffers are released, since a step the chain skipped leaves
                    // its pointer null.
                    for (void* buffer : {static_cast<void*>(record), static_cast<void*>(plain)})
                    {
                        if (buffer != nullptr && m_exports.release(&buffer) != SEC_OK)
                        {
                            ++failures[t];
                        }
                    }
                }
            });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    // Compared as a whole vector, so a failure report shows which threads failed and how often.
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

} // namespace
