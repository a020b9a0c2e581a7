/*
 * Tests of CConfiguration as one key-value tree. A root holds every entry, and a sub-configuration
 * made with a prefix composes its keys onto that prefix and reads and writes the root's store. The
 * tests cover key composition, raw texts, listing keys and sections in UTF-16 unit order, refusing
 * keys with a line feed, and removing sections. They also cover listener subscriptions: a
 * subscription is called when the notified text begins with its key, and the listener receives the
 * key it subscribed with, not the changed key. A fixture fills a root with four keys spread over
 * sections, and a last test drives one tree from several threads.
 */
#include "SystemControl/Framework/CConfiguration.h"

#include "SystemControl/Framework/CConfigurationListenerIf.h"

#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace
{

using Common::SystemControl::Framework::CConfiguration;
using Common::SystemControl::Framework::CConfigurationIf;
using Common::SystemControl::Framework::CConfigurationListenerIf;
using Keys = std::list<std::wstring>;

// Each call appends the key the store passes, so calls keeps every notification in call order for
// comparison with an exact list.
class RecordingListener : public CConfigurationListenerIf
{
public:
    void OnConfigurationChanged(const wchar_t* key) override { calls.emplace_back(key); }
    // Tests clear this between steps so that only the next action's calls are counted.
    Keys calls;
};

// A root holding a, s.x, s.y.z and t.u.
class CConfigurationStoreTest : public ::testing::Test
{
protected:
    // The keys are stored with SetRawValue, so no typed conversion is involved, and each holds the
    // text v. The layout gives one top-level key, one key directly in section s, one a level
    // deeper in s.y, and one in t.
    CConfigurationStoreTest()
    {
        for (const wchar_t* key : {L"a", L"s.x", L"s.y.z", L"t.u"})
        {
            root.SetRawValue(key, L"v");
        }
    }
    // Every full key of the root, listed from the empty section name.
    Keys StoredKeys() const
    {
        Keys keys;
        root.GetKeys(L"", keys);
        return keys;
    }
    CConfiguration root;
};

// A key that already begins with the prefix characters is left as it is, even without a following
// dot, as A.BC shows. Any other non-empty key gets the prefix, a dot and the key, so x.A.B is
// prefixed because the prefix only occurs later in it. An empty key gives the prefix alone, and
// the root's empty prefix leaves every key unchanged.
TEST(CConfigurationTest, ComposeKey)
{
    CConfiguration root;
    CConfiguration sub(&root, L"A.B");
    struct Case
    {
        const CConfiguration& configuration;
        std::wstring key;
        std::wstring composed;
    };
    const Case cases[] = {
        {sub, L"c", L"A.B.c"},
        {sub, L"", L"A.B"},
        {sub, L"A.B.c", L"A.B.c"},
        {sub, L"A.BC", L"A.BC"},
        {sub, L"x.A.B", L"A.B.x.A.B"},
        {root, L"c", L"c"},
        {root, L"", L""},
        {root, L"A.B.c", L"A.B.c"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.configuration.ComposeKey(c.key), c.composed) << c.key;
    }
}

// CreateSubConfiguration on a sub-configuration composes the new prefix onto its own, so jvm works
// under Control.Process.jvm. Its write lands in the one root store, where root and control read it
// with their own shorter keys.
TEST(CConfigurationTest, SubConfigurationsShareTheRootStore)
{
    CConfiguration root;
    // The test owns each created sub-configuration through unique_ptr.
    std::unique_ptr<CConfigurationIf> control(root.CreateSubConfiguration(L"Control.Process"));
    std::unique_ptr<CConfigurationIf> jvm(control->CreateSubConfiguration(L"jvm"));
    EXPECT_EQ(jvm->ComposeKey(L"Command"), L"Control.Process.jvm.Command");

    jvm->SetValue(L"Command", std::wstring(L"java"));
    EXPECT_EQ(root.GetValue(L"Control.Process.jvm.Command", std::wstring()), L"java");
    EXPECT_EQ(control->GetValue(L"jvm.Command", std::wstring()), L"java");

    // A sub-configuration built directly from a sub-configuration keeps the prefix as passed.
    CConfiguration direct(static_cast<CConfiguration*>(control.get()), L"other");
    direct.SetValue(L"k", 1);
    EXPECT_TRUE(root.HasKey(L"other.k"));
}

// GetRawValue reports a missing key with false and leaves the output text as it was. A second
// SetRawValue replaces the first text, and RemoveKey returns true only when there was a key to
// remove.
TEST(CConfigurationTest, RawValues)
{
    CConfiguration root;
    std::wstring value = L"untouched";
    EXPECT_FALSE(root.GetRawValue(L"k", value));
    EXPECT_EQ(value, L"untouched");
    EXPECT_FALSE(root.HasKey(L"k"));
    root.SetRawValue(L"k", L"first");
    root.SetRawValue(L"k", L"second");
    EXPECT_TRUE(root.GetRawValue(L"k", value));
    EXPECT_EQ(value, L"second");
    EXPECT_TRUE(root.RemoveKey(L"k"));
    EXPECT_FALSE(root.RemoveKey(L"k"));
    EXPECT_FALSE(root.HasKey(L"k"));
}

TEST(CConfigurationTest, KeysAreCaseSensitiveAndOrderedByUtf16Units)
{
    // A character above U+FFFF begins with a unit of D800-DBFF, so it sorts before U+E000.
    CConfiguration root;
    // Worked order: A.B comes before A.B.c because a shorter prefix sorts first, and both come
    // before A.b because B (0x42) is below b (0x62). The s keys precede the non-ASCII keys. Among
    // U+1F600 (units D83D DE00), U+E000 and U+FF21, the leading unit D83D is lowest.
    for (const wchar_t* key : {L"A.b", L"A.B.c", L"A.B", L"\uFF21", L"\U0001F600", L"\uE000",
                               L"s.\uE000.x", L"s.\U0001F600.y", L"s.\uFF21"})
    {
        root.SetRawValue(key, L"");
    }
    Keys keys;
    root.GetKeys(L"", keys);
    EXPECT_EQ(keys, (Keys{L"A.B", L"A.B.c", L"A.b", L"s.\U0001F600.y", L"s.\uE000.x", L"s.\uFF21",
                          L"\U0001F600", L"\uE000", L"\uFF21"}));
    Keys sections;
    // Only names followed by a deeper key count as sections under s, so U+FF21, a plain key in s,
    // is not listed.
    root.GetSections(L"s", sections);
    EXPECT_EQ(sections, (Keys{L"\U0001F600", L"\uE000"}));

    // A listener's subscriptions are called in the same order.
    RecordingListener listener;
    for (const wchar_t* key : {L"\uFF21", L"\uE000", L"\U0001F600"})
    {
        root.AddListener(&listener, key);
    }
    // Removing the empty section calls every subscription, so the order of calls shows that
    // subscriptions follow the same UTF-16 order as keys.
    root.RemoveSection(L"");
    EXPECT_EQ(listener.calls, (Keys{L"\U0001F600", L"\uE000", L"\uFF21"}));
}

// The text form has no way to hold a key with a line feed (its line would read back as another
// key), so the store refuses one, also one that a sub-configuration's prefix brings in.
TEST(CConfigurationTest, KeyWithALineFeedIsRefused)
{
    CConfiguration root;
    RecordingListener listener;
    // A subscription to the empty key hears every change, so an empty calls list proves that a
    // refused write notifies nobody.
    root.AddListener(&listener, L"");
    // The sub-configuration is created with the line feed in its prefix, and only its writes are
    // refused.
    std::unique_ptr<CConfigurationIf> broken(root.CreateSubConfiguration(L"p\nq"));
    EXPECT_FALSE(root.SetValue(L"a\nb", std::wstring(L"v")));
    EXPECT_FALSE(root.SetValue(L"\n", 1));
    EXPECT_FALSE(broken->SetValue(L"k", true));
    // A carriage return before the line feed does not help: the line feed alone makes SetRawValue
    // refuse the key as well.
    EXPECT_FALSE(root.SetRawValue(L"a\r\n", L"v"));
    Keys keys;
    root.GetKeys(L"", keys);
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(listener.calls.empty());

    EXPECT_TRUE(root.SetValue(L"a\rb", 1)); // a carriage return reads back
    // The listener receives its subscription key, the empty one, and not the changed key a\rb.
    EXPECT_EQ(listener.calls, Keys{L""});
}

// On the root, the empty name lists every full key, while under s only the key directly in it, x,
// is listed, relative to s. A trailing dot gives the same result. The leading element before shows
// that each call appends to the list instead of clearing it.
TEST_F(CConfigurationStoreTest, GetKeysAndSections)
{
    struct Case
    {
        std::wstring key;
        bool sections;
        Keys expected;
    };
    const Case cases[] = {
        {L"", false, {L"a", L"s.x", L"s.y.z", L"t.u"}},
        {L"s", false, {L"x"}},
        {L"s.", false, {L"x"}},
        {L"", true, {L"s", L"t"}},
        {L"s", true, {L"y"}},
        {L"nothing", false, {}},
        {L"nothing", true, {}},
    };
    for (const Case& c : cases)
    {
        Keys found{L"before"};
        if (c.sections)
        {
            root.GetSections(c.key, found);
        }
        else
        {
            root.GetKeys(c.key, found);
        }
        Keys expected{L"before"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(found, expected) << c.key << (c.sections ? " sections" : " keys");
    }
}

// GetSections does not append a name equal to the list's current last element, so y, already last,
// is not added twice.
TEST_F(CConfigurationStoreTest, GetSectionsSkipsANameEqualToTheListsLastElement)
{
    Keys sections{L"y"};
    root.GetSections(L"s", sections);
    EXPECT_EQ(sections, (Keys{L"y"}));
}

// The sub-configuration composes the empty name to its prefix s, so it lists what the root lists
// for s: x as a key and y as a section.
TEST_F(CConfigurationStoreTest, SubConfigurationListsItsOwnSection)
{
    CConfiguration sub(&root, L"s");
    Keys keys;
    Keys sections;
    sub.GetKeys(L"", keys);
    sub.GetSections(L"", sections);
    EXPECT_EQ(keys, (Keys{L"x"}));
    EXPECT_EQ(sections, (Keys{L"y"}));
}

TEST_F(CConfigurationStoreTest, EmptySectionNamesAreListed)
{
    // The empty name between the two dots of e..k is listed as a section name of its own.
    root.SetRawValue(L"e..k", L"");
    Keys sections;
    root.GetSections(L"e", sections);
    EXPECT_EQ(sections, (Keys{L""}));
}

TEST_F(CConfigurationStoreTest, RemoveSectionErasesTheSectionAndNotifiesOnce)
{
    // A key named exactly s sits beside the section. RemoveSection erases only the keys under it
    // and leaves this key stored.
    root.SetRawValue(L"s", L"named like the section");
    RecordingListener listener;
    for (const wchar_t* key : {L"s", L"s.", L"s.x"})
    {
        ASSERT_TRUE(root.AddListener(&listener, key));
    }

    // One notification with the text "s.": it begins with "s" and "s.", not with "s.x".
    EXPECT_TRUE(root.RemoveSection(L"s"));
    EXPECT_EQ(StoredKeys(), (Keys{L"a", L"s", L"t.u"}));
    EXPECT_EQ(listener.calls, (Keys{L"s", L"s."}));

    listener.calls.clear();
    // Removing a section that holds nothing returns false and notifies nobody.
    EXPECT_FALSE(root.RemoveSection(L"s"));
    EXPECT_TRUE(listener.calls.empty());
}

// Removing the empty section erases every key and calls each subscription once, including zzz,
// which matches no stored key. A listener with two subscriptions is called once per subscription,
// each time with that subscription's key.
TEST_F(CConfigurationStoreTest, RemoveSectionOfEverythingCallsEverySubscription)
{
    RecordingListener first;
    RecordingListener second;
    root.AddListener(&first, L"zzz");
    root.AddListener(&second, L"a");
    root.AddListener(&second, L"s.x");

    EXPECT_TRUE(root.RemoveSection(L""));
    EXPECT_TRUE(StoredKeys().empty());
    EXPECT_EQ(first.calls, (Keys{L"zzz"}));
    EXPECT_EQ(second.calls, (Keys{L"a", L"s.x"}));

    first.calls.clear();
    // Once the tree is empty, removing everything again returns false and calls nobody.
    EXPECT_FALSE(root.RemoveSection(L""));
    EXPECT_TRUE(first.calls.empty());
}

// Each case uses a fresh root holding a.b.c, with one subscription to a.b. A set notifies when the
// set key begins with the characters a.b, so a.bc counts as well as a.b.c, while a is too short.
// RemoveSection(a) notifies with the text a., which does not begin with a.b, whereas removing
// everything calls every subscription.
TEST(CConfigurationTest, ListenerPrefixIsPlainCharacterComparison)
{
    struct Case
    {
        const wchar_t* action;
        bool called;
    };
    const Case cases[] = {
        {L"set a.b", true}, {L"set a.b.c", true},         {L"set a.bc", true},
        {L"set a", false},  {L"remove section a", false}, {L"remove section all", true},
    };
    for (const Case& c : cases)
    {
        CConfiguration root;
        root.SetRawValue(L"a.b.c", L"held");
        RecordingListener listener;
        ASSERT_TRUE(root.AddListener(&listener, L"a.b"));
        const std::wstring action = c.action;
        if (action.rfind(L"set ", 0) == 0)
        {
            root.SetRawValue(action.substr(4), L"x");
        }
        else if (action == L"remove section a")
        {
            root.RemoveSection(L"a");
        }
        else
        {
            root.RemoveSection(L"");
        }
        EXPECT_EQ(listener.calls.size(), c.called ? 1u : 0u) << action;
    }
}

// A sub-configuration changes, removes and notifies the composed key; its own listener hears
// the key as it passed it.
TEST(CConfigurationTest, SubConfigurationWorksOnTheComposedKey)
{
    CConfiguration root;
    CConfiguration sub(&root, L"s");
    RecordingListener viaSub;
    RecordingListener viaRoot;
    ASSERT_TRUE(sub.AddListener(&viaSub, L"x"));
    ASSERT_TRUE(root.AddListener(&viaRoot, L"s.x"));
    // A key x outside the section shows that the sub's RemoveKey acts on s.x only.
    root.SetRawValue(L"x", L"outside the section");

    root.SetRawValue(L"s.x", L"1");
    EXPECT_TRUE(sub.SetValue(L"x", 2));
    EXPECT_EQ(root.GetValue(L"s.x", 0), 2);
    EXPECT_TRUE(sub.RemoveKey(L"x"));
    EXPECT_FALSE(root.HasKey(L"s.x"));
    EXPECT_TRUE(root.HasKey(L"x"));
    // There are three changes: the root's set of s.x, the sub's set and the sub's removal. Each
    // listener hears all three, each with the key it subscribed with.
    EXPECT_EQ(viaSub.calls, (Keys{L"x", L"x", L"x"}));
    EXPECT_EQ(viaRoot.calls, (Keys{L"s.x", L"s.x", L"s.x"}));
}

// AddListener refuses a null listener and a repeated subscription to the same key. RemoveListener
// returns true only for an existing subscription, and after its removal a set of k calls nobody.
TEST(CConfigurationTest, SubscriptionsAreUnique)
{
    CConfiguration root;
    RecordingListener listener;
    EXPECT_FALSE(root.AddListener(nullptr, L"k"));
    EXPECT_FALSE(root.RemoveListener(nullptr, L"k"));
    EXPECT_TRUE(root.AddListener(&listener, L"k"));
    EXPECT_FALSE(root.AddListener(&listener, L"k"));
    EXPECT_TRUE(root.RemoveListener(&listener, L"k"));
    EXPECT_FALSE(root.RemoveListener(&listener, L"k"));
    root.SetRawValue(L"k", L"v");
    EXPECT_TRUE(listener.calls.empty());
}

// One set of a.b matches both subscriptions, so the listener is called once for each, in key
// order.
TEST(CConfigurationTest, ListenerWithSeveralMatchingSubscriptionsIsCalledForEach)
{
    CConfiguration root;
    RecordingListener listener;
    root.AddListener(&listener, L"a");
    root.AddListener(&listener, L"a.b");
    root.SetValue(L"a.b", 5);
    EXPECT_EQ(listener.calls, (Keys{L"a", L"a.b"}));
}

// A set notifies even when the text is unchanged, while RemoveKey notifies only when it removed a
// key: 2 calls, then 3.
TEST(CConfigurationTest, SettingTheSameTextNotifiesAgainAndRemovingAMissingKeyDoesNot)
{
    CConfiguration root;
    RecordingListener listener;
    root.AddListener(&listener, L"k");
    root.SetValue(L"k", std::wstring(L"v"));
    root.SetValue(L"k", std::wstring(L"v"));
    EXPECT_EQ(listener.calls.size(), 2u);
    EXPECT_TRUE(root.RemoveKey(L"k"));
    EXPECT_FALSE(root.RemoveKey(L"k"));
    EXPECT_EQ(listener.calls.size(), 3u);
}

// A listener may read and write the tree from inside its call: the lock is recursive.
TEST(CConfigurationTest, ListenerMayUseTheTree)
{
    struct MirroringListener : CConfigurationListenerIf
    {
        explicit MirroringListener(CConfiguration& c) : configuration(c) {}
        void OnConfigurationChanged(const wchar_t*) override
        {
            // The key mirror does not begin with the subscribed k, so this nested write does not
            // call the listener again.
            configuration.SetRawValue(L"mirror", configuration.GetValue(L"k", std::wstring()));
        }
        CConfiguration& configuration;
    };
    CConfiguration root;
    MirroringListener listener(root);
    root.AddListener(&listener, L"k");
    root.SetValue(L"k", std::wstring(L"copied"));
    EXPECT_EQ(root.GetValue(L"mirror", std::wstring()), L"copied");
}

TEST(CConfigurationTest, ReservedCheckIsAlwaysFalse)
{
    CConfiguration root;
    root.SetRawValue(L"k", L"v");
    EXPECT_FALSE(root.ReservedCheck(L"k", L"v"));
}

// Writers on several sub-configurations of one tree, readers listing it, and a listener
// counting every change: nothing is lost and every listing is consistent.
TEST(CConfigurationConcurrency, OneTreeUsedFromSeveralThreads)
{
    struct CountingListener : CConfigurationListenerIf
    {
        void OnConfigurationChanged(const wchar_t*) override { ++count; } // under the tree lock
        long count = 0;
    };
    CConfiguration root;
    CountingListener listener;
    // The empty subscription key makes every change count.
    root.AddListener(&listener, L"");

    constexpr int kWriters = 4;
    constexpr int kKeysPerWriter = 500;
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
    {
        threads.emplace_back(
            [&root, w]
            {
                // Each writer works in its own section, w0 to w3, so a reader can never see more
                // than kWriters sections at the root.
                std::unique_ptr<CConfigurationIf> sub(
                    root.CreateSubConfiguration(L"w" + std::to_wstring(w)));
                for (int i = 0; i < kKeysPerWriter; ++i)
                {
                    sub->SetValue(L"k" + std::to_wstring(i), i);
                    EXPECT_EQ(sub->GetValue(L"k" + std::to_wstring(i), -1), i);
                }
            });
    }
    for (int r = 0; r < 2; ++r)
    {
        threads.emplace_back(
            [&root]
            {
                for (int i = 0; i < 200; ++i)
                {
                    Keys sections;
                    root.GetSections(L"", sections);
                    EXPECT_LE(sections.size(), static_cast<std::size_t>(kWriters));
                }
            });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    Keys keys;
    root.GetKeys(L"", keys);
    // Every write landed: 4 × 500 = 2000 distinct keys, with one notification each.
    EXPECT_EQ(keys.size(), static_cast<std::size_t>(kWriters * kKeysPerWriter));
    EXPECT_EQ(listener.count, kWriters * kKeysPerWriter);
}

} // namespace
