#include "FenmoorSec/FenmoorSec.h"
#include "FenmoorSec/SecResultCodes.h"
#include "FenmoorSec/tests/SecTestSupport.h"
#include "testing/AnotherUser.h"
#include "testing/SaveFaultLoop.h"
#include "testing/TemporaryDirectory.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

// The save of the configuration store (DLLFunc5 on an existing store), run again and again with
// one of its file system calls failing (testing/SaveFaultLoop.h): whatever fails, the store
// holds the container of the old content or of the new one, whole, and the result says which.
namespace
{

namespace fs = std::filesystem;
using SecTest::Bytes;
using SecTest::KeyOf;
using SecTest::MakeItem;
using Testing::SavedFile;

// Plain contents of the store: one of a single record, one of two (a record holds 1 MiB).
const Bytes kShorter = SecTest::Pattern(40000, 3);
const Bytes kLonger = SecTest::Pattern(0x100000 + 5000, 4);

// The longer content replacing the shorter and the shorter replacing the longer.
struct Direction
{
    const char* name;
    const Bytes& before;
    const Bytes& after;
};
const Direction kDirections[] = {{"longer", kShorter, kLonger}, {"shorter", kLonger, kShorter}};

// The library as linked into this program, closed before and after each test.
class SecConfigStoreFaultTest : public ::testing::Test
{
protected:
    SecConfigStoreFaultTest() { UninitializeSec(); }
    ~SecConfigStoreFaultTest() override { UninitializeSec(); }

    // The key database in `folder`, and the store there that holds the container of `before`
    // and is to hold that of `after`; the store has mode 0644 and the owner and group given.
    SavedFile Store(const fs::path& folder, const Direction& direction, uid_t owner,
                    gid_t group) const
    {
        SecTest::WriteKeyDB(folder.wstring() + L"/", {m_terminal, m_configuration});
        const Bytes key = KeyOf(m_configuration);
        return {folder / "sconf.dat",
                SecTest::ConfigContainerOf(direction.before, key),
                SecTest::ConfigContainerOf(direction.after, key),
                0644,
                owner,
                group,
                std::nullopt,
                /*groupKept=*/true};
    }

    static Testing::Save Write(const Bytes& content)
    {
        return [&content]
        {
            return DLLFunc5(reinterpret_cast<const std::uint8_t*>(content.data()),
                            static_cast<int>(content.size())) == SEC_OK;
        };
    }

    static bool Initialize(const fs::path& folder)
    {
        return InitializeSec(nullptr, 0, (folder.wstring() + L"/").c_str()) == SEC_OK;
    }

    Testing::TemporaryDirectory m_dir;
    const KeyItem m_terminal = MakeItem(1, 22, 32, 0x12);
    const KeyItem m_configuration = MakeItem(2, 33, 44, 0x34);
};

TEST_F(SecConfigStoreFaultTest, AStoreIsOldOrNewWholeWhicheverCallFails)
{
    const bool privileged = ::geteuid() == 0;
    for (const Direction& direction : kDirections)
    {
        SavedFile store = Store(m_dir.Path(), direction, privileged ? 4321 : ::geteuid(),
                                privileged ? 4322 : ::getegid());
        // Everyone may read the store, so the test's group may read a store that cannot keep
        // its group.
        store.withoutItsGroup = Testing::OtherGroup{::getegid(), 0644};
        ASSERT_TRUE(Initialize(m_dir.Path()));
        Testing::RunFaultLoop(std::string("writing a ") + direction.name + " store", store,
                              Testing::RunHere, Write(direction.after));
        UninitializeSec();
    }
}

// A store that another user may write, in their folder that they may not write.
TEST_F(SecConfigStoreFaultTest, AStoreRewrittenInPlaceIsOldOrNewWholeWhicheverCallFails)
{
    if (const std::string why = Testing::WhyNoOtherUser(); !why.empty())
    {
        GTEST_SKIP() << why;
    }
    fs::permissions(m_dir.Path(), static_cast<fs::perms>(0755));
    const fs::path folder = m_dir.Path() / "locked";
    fs::create_directory(folder);
    for (const Direction& direction : kDirections)
    {
        fs::permissions(folder, static_cast<fs::perms>(0755));
        SavedFile store = Store(folder, direction, Testing::kAnotherUser, Testing::kAnotherGroup);
        store.mode = 0600;
        ASSERT_TRUE(Testing::GiveToAnotherUser(folder));
        fs::permissions(folder, static_cast<fs::perms>(0500));
        Testing::RunFaultLoop(
            std::string("rewriting a ") + direction.name + " store in place", store,
            Testing::InChild(Testing::RunAsAnotherUser, [&] { return Initialize(folder); }),
            Write(direction.after));
    }
}

} // namespace
