/*
 * These tests check syncSecureStore. It reads the all-users store and then the user's store
 * through the security library's exports, adds the keys the user's store lacks, and writes the
 * user's store back whole only when it gains a key. Each test writes plain-text sconf.dat files
 * into the staged db folders, runs Sync, and checks three things: the user's store byte for byte,
 * the recorded service events, and the logged library calls. A failure records one event of
 * kServiceError whose data is the step that failed: 5 for a user store that is not written, 7 for
 * a missing library or export, and 8 for a folder the library cannot initialise on. toWide is
 * tested alone at the end.
 */
#include "SystemControl/FenmoorService/SecureStoreSync.h"

#include "SystemControl/FenmoorService/tests/LauncherTestSupport.h"

#include <gtest/gtest.h>

namespace
{

using namespace LauncherTestSupport;
using Testing::ScopedEnvironmentVariable;
using namespace std::string_literals;

// Every failed sync is recorded under this event id; the event's data holds only the step number.
constexpr int kServiceError = 13012;

// The synchronisation between the database folders of a staged install, with the stand-in
// library, which keeps each store as plain text in <folder>/sconf.dat.
class SyncSecureStoreTest : public ::testing::Test
{
protected:
    // Both db folders exist but hold no store, so a test that writes no sconf.dat sees a missing
    // store rather than a missing folder.
    SyncSecureStoreTest()
    {
        m_install.StageSecurityLibrary(FAKE_SEC_LIBRARY);
        fs::create_directories(m_source);
        fs::create_directories(m_target);
    }

    // Passes both folders as wide strings; a false result comes with exactly one recorded event in
    // the tests below.
    bool Sync() { return syncSecureStore(m_source.wstring(), m_target.wstring()); }
    // ReadBytes gives the raw bytes, so zero bytes, CRs and bytes above 0x7F compare exactly.
    std::string SourceStore() const { return ReadBytes(m_source / "sconf.dat"); }
    std::string TargetStore() const { return ReadBytes(m_target / "sconf.dat"); }

    StagedInstall m_install;
    const fs::path m_source = m_install.allUsersData / "db";
    const fs::path m_target = m_install.userData / "db";
    CurrentFolder m_current{m_install.install};
    // Collects every event recorded during the test, in order.
    RecordedEvents m_events;
};

TEST_F(SyncSecureStoreTest, MissingKeysAreAddedAndTheWholeStoreWrittenInKeyOrder)
{
    // The all-users store uses CRLF line ends and unsorted keys, while the user's store uses LF;
    // the merged store comes out in LF, sorted by key, and keeps the user's value of M.kept.
    WriteFile(m_source / "sconf.dat", "Z.last=\"all\"\r\nA.first=\"all\"\r\nM.kept=\"all\"\r\n");
    WriteFile(m_target / "sconf.dat", "M.kept=\"user\"\nM.own=\"user\"\n");

    ASSERT_TRUE(Sync());
    EXPECT_TRUE(m_events.Events().empty());
    EXPECT_EQ(TargetStore(), "A.first=\"all\"\nM.kept=\"user\"\nM.own=\"user\"\nZ.last=\"all\"\n");
    const std::string source = m_source.string() + "/";
    const std::string target = m_target.string() + "/";
    // Each store is read and its buffer released before UninitializeSec. Only the user's store is
    // written, with the byte length of the whole new store: 14 + 14 + 13 + 13 = 54. The final
    // entry shows every read buffer was released before the unload.
    const std::vector<std::string> expected = {
        "InitializeSec " + source,
        "DLLFunc4",
        "DLLFunc3",
        "UninitializeSec",
        "InitializeSec " + target,
        "DLLFunc4",
        "DLLFunc3",
        "DLLFunc5 " + std::to_string(TargetStore().size()),
        "UninitializeSec",
        "unloaded, buffers not released: 0",
    };
    EXPECT_EQ(m_install.SecurityCalls(), expected);
}

TEST_F(SyncSecureStoreTest, WithoutAUserStoreEveryKeyIsAdded)
{
    // With no user store, the merged store is the all-users one, in its key order.
    WriteFile(m_source / "sconf.dat", "A.a=\"1\"\nA.b=\"2\"\n");
    ASSERT_TRUE(Sync());
    EXPECT_EQ(TargetStore(), "A.a=\"1\"\nA.b=\"2\"\n");
}

TEST_F(SyncSecureStoreTest, NothingIsWrittenWhenNoKeyIsMissing)
{
    // The first pass has no all-users store, and the second has one whose only key the user
    // already holds; neither writes anything.
    for (const bool withSourceStore : {false, true})
    {
        if (withSourceStore)
        {
            WriteFile(m_source / "sconf.dat", "A.a=\"1\"\n");
        }
        // The user's store has a comment line and keys out of line with the all-users store, and
        // it is still left exactly as it was.
        const std::string userStore = "A.a=\"other\"\n# a comment\nB.b=\"2\"\n";
        WriteFile(m_target / "sconf.dat", userStore);
        // Clears the call log so each pass checks only its own calls.
        fs::remove(m_install.securityCalls);

        ASSERT_TRUE(Sync());
        EXPECT_EQ(TargetStore(), userStore);
        for (const std::string& call : m_install.SecurityCalls())
        {
            EXPECT_EQ(call.find("DLLFunc5"), std::string::npos);
        }
    }
    EXPECT_TRUE(m_events.Events().empty());
}

// The store's text is 8-bit, each byte one character: a user's store with every byte above
// 0x7F, in keys and values, gains a key and keeps each byte as it was.
TEST_F(SyncSecureStoreTest, EveryByteOfTheCodePageSurvivesTheRoundTrip)
{
    // Holds the 223 bytes from 0x20 to 0xFF, leaving out the quote; a quote inside a value is
    // written doubled, as A.quote shows.
    std::string value;
    for (int byte = 0x20; byte <= 0xFF; ++byte)
    {
        if (byte != '"')
        {
            value.push_back(static_cast<char>(byte));
        }
    }
    std::string high;
    for (int byte = 0x80; byte <= 0xFF; ++byte)
    {
        high.push_back(static_cast<char>(byte));
    }
    WriteFile(m_source / "sconf.dat", "A.bytes=\"" + value + "\"\nA.quote=\"say \"\"so\"\"\"\n");
    const std::string userStore = "B.b=\"" + high + "\"\nB.\xE9t\xE9=\"\xFF\"\n";
    WriteFile(m_target / "sconf.dat", userStore);
    ASSERT_TRUE(Sync());
    // The A keys sort before the user's B keys, so the new keys come first and the user's bytes
    // follow unchanged.
    EXPECT_EQ(TargetStore(), "A.bytes=\"" + value + "\"\nA.quote=\"say \"\"so\"\"\"\n" + userStore);
}

TEST_F(SyncSecureStoreTest, AUserStoreReadOnlyInPartIsNotWritten)
{
    WriteFile(m_source / "sconf.dat", "A.a=\"1\"\n");
    // The line with an empty key means the store was read only in part, so writing it back would
    // lose that line.
    const std::string userStore = "B.b=\"2\"\n=\"stray\"\nC.c=\"3\"\n";
    WriteFile(m_target / "sconf.dat", userStore);

    EXPECT_FALSE(Sync());
    EXPECT_EQ(m_events.Events(), (std::vector<Event>{{kServiceError, {5}}}));
    EXPECT_EQ(TargetStore(), userStore);
    const std::vector<std::string> calls = m_install.SecurityCalls();
    ASSERT_GE(calls.size(), 2u);
    // UninitializeSec is the second-to-last call, so the library is cleaned up before it is
    // unloaded.
    EXPECT_EQ(calls[calls.size() - 2], "UninitializeSec");
    for (const std::string& call : calls)
    {
        EXPECT_EQ(call.find("DLLFunc5"), std::string::npos);
    }
}

// The text ends at a zero byte: written back, the user's store would lose what follows it.
TEST_F(SyncSecureStoreTest, AUserStoreWithAZeroByteIsNotWritten)
{
    WriteFile(m_source / "sconf.dat", "s.a=\"1\"\ns.c=\"new\"\n");
    // The s suffix keeps the embedded zero byte and the text after it in the string.
    const std::string userStore = "s.a=\"1\"\ns.b=\"user\"\n\0s.z=\"after\"\n"s;
    WriteFile(m_target / "sconf.dat", userStore);

    EXPECT_FALSE(Sync());
    EXPECT_EQ(m_events.Events(), (std::vector<Event>{{kServiceError, {5}}}));
    EXPECT_EQ(TargetStore(), userStore);
    for (const std::string& call : m_install.SecurityCalls())
    {
        EXPECT_EQ(call.find("DLLFunc5"), std::string::npos);
    }
}

// A user's store not read exactly stays as it is; it ends the start only where a merge would
// write it, which it cannot do without losing what it holds.
TEST_F(SyncSecureStoreTest, AUserStoreNotReadExactlyEndsTheStartOnlyWhenItWouldGainKeys)
{
    // The five stores are not read exactly because of a zero byte, an empty key, an unclosed
    // quote, CR-only line ends, and two keys on one line.
    const std::string userStores[] = {
        "s.a=\"1\"\n\0s.z=\"after\"\n"s,   "s.a=\"1\"\n=\"stray\"\ns.z=\"3\"\n",
        "s.a=\"1\"\ns.z=\"never closed\n", "s.a=\"1\"\rs.z=\"3\"\r",
        "s.a=\"1\" s.z=\"3\"\n",
    };
    for (const std::string& userStore : userStores)
    {
        for (const bool gainsKeys : {false, true})
        {
            SCOPED_TRACE(testing::PrintToString(userStore) + (gainsKeys ? " gaining" : ""));
            WriteFile(m_source / "sconf.dat",
                      gainsKeys ? "s.a=\"1\"\ns.c=\"new\"\n" : "s.a=\"1\"\n");
            WriteFile(m_target / "sconf.dat", userStore);
            // Only the events recorded by this round are compared.
            const std::size_t seen = m_events.Events().size();

            // With nothing to add, the sync succeeds and records nothing; with s.c to add, it
            // fails at step 5.
            EXPECT_EQ(Sync(), !gainsKeys);
            const std::vector<Event> written(m_events.Events().begin() + seen,
                                             m_events.Events().end());
            const std::vector<Event> expected =
                gainsKeys ? std::vector<Event>{{kServiceError, {5}}} : std::vector<Event>();
            EXPECT_EQ(written, expected);
            EXPECT_EQ(TargetStore(), userStore);
        }
    }
    for (const std::string& call : m_install.SecurityCalls())
    {
        EXPECT_EQ(call.find("DLLFunc5"), std::string::npos);
    }
}

// A key of the all-users store that would not read back as it stands (a CR alone in it) is
// never written into the user's store: it is left out, and the store gains the other keys.
TEST_F(SyncSecureStoreTest, AUserStoreIsNotWrittenWithAKeyThatWouldNotReadBack)
{
    // The key A.b\rc holds a lone CR.
    WriteFile(m_source / "sconf.dat", "A.a=\"1\"\nA.b\rc=\"2\"\n");
    WriteFile(m_target / "sconf.dat", "A.x=\"mine\"\n");
    EXPECT_TRUE(Sync());
    EXPECT_EQ(TargetStore(), "A.a=\"1\"\nA.x=\"mine\"\n");
    EXPECT_TRUE(m_events.Events().empty());
}

// A client that saved the text with its terminating zero: zero bytes at the end hold nothing,
// and a store of nothing but zero bytes is empty.
TEST_F(SyncSecureStoreTest, ZeroBytesAtTheEndOfAUserStoreLoseNothing)
{
    WriteFile(m_source / "sconf.dat", "s.a=\"1\"\ns.c=\"new\"\n");
    // Each pair is a user store and the store written from it; trailing zeros are dropped, and a
    // store of only zeros merges as an empty one.
    const std::pair<std::string, std::string> cases[] = {
        {"s.a=\"1\"\ns.b=\"user\"\n\0"s, "s.a=\"1\"\ns.b=\"user\"\ns.c=\"new\"\n"},
        {"s.b=\"user\"\n\0\0\0"s, "s.a=\"1\"\ns.b=\"user\"\ns.c=\"new\"\n"},
        {"\0\0"s, "s.a=\"1\"\ns.c=\"new\"\n"},
    };
    for (const auto& [userStore, written] : cases)
    {
        WriteFile(m_target / "sconf.dat", userStore);
        EXPECT_TRUE(Sync()) << testing::PrintToString(userStore);
        EXPECT_EQ(TargetStore(), written) << testing::PrintToString(userStore);
    }
    EXPECT_TRUE(m_events.Events().empty());
}

// The all-users store adds what it holds before a zero byte.
TEST_F(SyncSecureStoreTest, AStoreTextEndsAtItsFirstZeroByte)
{
    // The length of 17 (8 + 1 + 8) is given so the zero byte and the key after it reach the file.
    WriteFile(m_source / "sconf.dat", std::string("A.a=\"1\"\n\0B.b=\"2\"\n", 17));
    ASSERT_TRUE(Sync());
    EXPECT_EQ(TargetStore(), "A.a=\"1\"\n");
}

TEST_F(SyncSecureStoreTest, AMissingLibraryOrExportIsStepSeven)
{
    // No library gives step 7 with no call logged at all. The partial library is loaded and
    // unloaded without any call, so every export is resolved before InitializeSec is called.
    fs::remove(m_install.install / "bin" / "Win32" / "libFenmoorSec.so");
    EXPECT_FALSE(Sync());
    m_install.StageSecurityLibrary(FAKE_SEC_PARTIAL_LIBRARY); // no DLLFunc5
    EXPECT_FALSE(Sync());
    const std::vector<Event> expected = {{kServiceError, {7}}, {kServiceError, {7}}};
    EXPECT_EQ(m_events.Events(), expected);
    EXPECT_EQ(m_install.SecurityCalls(),
              std::vector<std::string>{"unloaded, buffers not released: 0"});
}

TEST_F(SyncSecureStoreTest, AFolderTheLibraryCannotBeInitialisedOnIsStepEight)
{
    WriteFile(m_source / "sconf.dat", "A.a=\"1\"\n");
    const std::string userStore = "B.b=\"2\"\n";
    WriteFile(m_target / "sconf.dat", userStore);
    for (const fs::path& failing : {m_source, m_target})
    {
        // The folder is given with a trailing slash, matching how it reaches InitializeSec.
        ScopedEnvironmentVariable fail("FENMOOR_FAKE_SEC_INIT_FAIL", failing.string() + "/");
        // Clears the call log so each pass checks only its own calls.
        fs::remove(m_install.securityCalls);
        EXPECT_FALSE(Sync());
        const std::vector<std::string> calls = m_install.SecurityCalls();
        ASSERT_FALSE(calls.empty());
        // No UninitializeSec after the failed InitializeSec; the library is unloaded.
        EXPECT_EQ(calls[calls.size() - 2], "InitializeSec " + failing.string() + "/");
        EXPECT_EQ(calls.back(), "unloaded, buffers not released: 0");
    }
    // Neither failing folder lets the user's store be changed.
    EXPECT_EQ(TargetStore(), userStore);
    const std::vector<Event> expected = {{kServiceError, {8}}, {kServiceError, {8}}};
    EXPECT_EQ(m_events.Events(), expected);
}

TEST_F(SyncSecureStoreTest, AStoreThatCannotBeWrittenIsStepFiveAfterTheCleanUp)
{
    WriteFile(m_source / "sconf.dat", "A.a=\"1\"\n");
    // This variable makes the fake library's write fail.
    ScopedEnvironmentVariable write("FENMOOR_FAKE_SEC_WRITE", "600");
    EXPECT_FALSE(Sync());
    const std::vector<Event> expected = {{kServiceError, {5}}};
    EXPECT_EQ(m_events.Events(), expected);
    const std::vector<std::string> calls = m_install.SecurityCalls();
    ASSERT_GE(calls.size(), 3u);
    // rfind with position 0 checks that the call starts with DLLFunc5, whatever length follows.
    // The failure event is recorded only after UninitializeSec and the unload.
    EXPECT_EQ(calls[calls.size() - 3].rfind("DLLFunc5", 0), 0u);
    EXPECT_EQ(calls[calls.size() - 2], "UninitializeSec");
    EXPECT_EQ(calls.back(), "unloaded, buffers not released: 0");
}

TEST(ToWideTest, WidensEveryByteUpToTheFirstZero)
{
    // Each byte widens to the code point of the same value, so 0xE9 becomes U+00E9. The conversion
    // stops at the first zero, and an empty string gives an empty result.
    EXPECT_EQ(toWide("plain"), L"plain");
    EXPECT_EQ(toWide("\xE9\x80\xFF"), L"\u00E9\u0080\u00FF");
    EXPECT_EQ(toWide(std::string("ab\0cd", 5)), L"ab");
    EXPECT_EQ(toWide(""), L"");
}

} // namespace
