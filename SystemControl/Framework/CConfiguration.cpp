/*
 * Keeps a tree of string settings as one ordered map from dotted keys to text, guarded by one lock
 * and owned by the root object. Sub-configurations hold no store of their own: they reach the
 * root's map, lock and listener table through m_root and only add a key prefix, so the root must
 * outlive them. Reads, writes and removals compose the caller's key with that prefix and take the
 * lock. Writes and removals then tell each listener whose subscribed key the changed key begins
 * with. Sections are key prefixes ending in a dot, found as one contiguous run of the map.
 */
#include "SystemControl/Framework/CConfiguration.h"

#include "SystemControl/Framework/CConfigurationListenerIf.h"
#include "SystemControl/Framework/CScopedLock.h"

namespace Common::SystemControl::Framework
{
namespace
{

// An empty prefix also counts as a match, so an empty section takes in every key.
bool StartsWith(const std::wstring& text, const std::wstring& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The entries whose keys begin with `section`: since the store is ordered, they stand together.
std::pair<CConfiguration::Store::const_iterator, CConfiguration::Store::const_iterator>
SectionEntries(const CConfiguration::Store& store, const std::wstring& section)
{
    // lower_bound lands on the first key not below the prefix; with an empty section that is the
    // start of the map, and the run covers the whole store.
    const auto first = store.lower_bound(section);
    auto last = first;
    while (last != store.end() && StartsWith(last->first, section))
    {
        ++last;
    }
    return {first, last};
}

} // namespace

CConfiguration::CConfiguration() : m_root(this), m_tree(std::make_unique<Tree>())
{
}

// A sub-configuration takes the parent's root, not the parent itself, so nested ones stay one step
// from the shared tree; its own m_tree stays empty.
CConfiguration::CConfiguration(CConfiguration* configuration, const std::wstring& prefix)
    : m_root(configuration->m_root), m_prefix(prefix)
{
}

CConfiguration::~CConfiguration() = default;

CLock& CConfiguration::TreeLock() const
{
    return m_root->m_tree->lock;
}

const CConfiguration::Store& CConfiguration::TreeStore() const
{
    return m_root->m_tree->store;
}

std::wstring CConfiguration::ComposeKey(const std::wstring& key) const
{
    // A key that already begins with the prefix is used as it stands. Example: prefix "net.dev"
    // and key "port" give "net.dev.port"; an empty key gives the prefix itself.
    if (m_prefix.empty() || StartsWith(key, m_prefix))
    {
        return key;
    }
    if (key.empty())
    {
        return m_prefix;
    }
    return m_prefix + L"." + key;
}

std::wstring CConfiguration::SectionPrefix(const std::wstring& key) const
{
    std::wstring section = ComposeKey(key);
    // The trailing dot keeps section "a.b" from matching key "a.bc"; an empty key at the root
    // stays empty and so names the whole store.
    if (!section.empty() && section.back() != L'.')
    {
        section.push_back(L'.');
    }
    return section;
}

bool CConfiguration::AddListener(CConfigurationListenerIf* listener, const std::wstring& key)
{
    if (listener == nullptr)
    {
        return false;
    }
    CScopedLock guard(TreeLock());
    // Subscriptions are kept by composed key, with the key as given stored beside it, which is
    // what the listener is later handed; a second subscription to the same composed key returns
    // false.
    return m_root->m_tree->listeners[listener].emplace(ComposeKey(key), key).second;
}

bool CConfiguration::RemoveListener(CConfigurationListenerIf* listener, const std::wstring& key)
{
    if (listener == nullptr)
    {
        return false;
    }
    CScopedLock guard(TreeLock());
    auto& listeners = m_root->m_tree->listeners;
    const auto entry = listeners.find(listener);
    if (entry == listeners.end() || entry->second.erase(ComposeKey(key)) == 0)
    {
        return false;
    }
    // A listener with no subscriptions left is dropped from the table.
    if (entry->second.empty())
    {
        listeners.erase(entry);
    }
    return true;
}

void CConfiguration::NotifyListeners(const std::wstring& composedKey)
{
    CScopedLock guard(TreeLock());
    for (const auto& [listener, subscriptions] : m_root->m_tree->listeners)
    {
        for (const auto& [subscribedKey, passedKey] : subscriptions)
        {
            // A subscription fires when the changed key begins with its composed key, so one to
            // "a" hears "a.b"; an empty changed key reaches every subscription.
            if (composedKey.empty() || StartsWith(composedKey, subscribedKey))
            {
                listener->OnConfigurationChanged(passedKey.c_str());
            }
        }
    }
}

bool CConfiguration::GetRawValue(const std::wstring& key, std::wstring& value) const
{
    const std::wstring composed = ComposeKey(key);
    CScopedLock guard(TreeLock());
    const Store& store = TreeStore();
    const auto entry = store.find(composed);
    if (entry == store.end())
    {
        return false;
    }
    value = entry->second;
    return true;
}

bool CConfiguration::SetRawValue(const std::wstring& key, const std::wstring& text)
{
    std::wstring composed = ComposeKey(key);
    // A newline in the key is refused; the value text is not checked.
    if (composed.find(L'\n') != std::wstring::npos)
    {
        return false;
    }
    CScopedLock guard(TreeLock());
    Tree& tree = *m_root->m_tree;
    // Files are written in key order, so when one is read back every key goes to the end:
    // the hint makes that insertion constant time and costs one comparison otherwise.
    const auto entry = tree.store.try_emplace(tree.store.end(), std::move(composed));
    entry->second = text;
    if (!tree.listeners.empty())
    {
        // A copy: a listener may erase the entry while it is being notified.
        NotifyListeners(std::wstring(entry->first));
    }
    return true;
}

bool CConfiguration::HasKey(const std::wstring& key) const
{
    std::wstring scratch;
    return GetRawValue(key, scratch);
}

bool CConfiguration::RemoveKey(const std::wstring& key)
{
    const std::wstring composed = ComposeKey(key);
    CScopedLock guard(TreeLock());
    if (m_root->m_tree->store.erase(composed) == 0)
    {
        return false;
    }
    NotifyListeners(composed);
    return true;
}

bool CConfiguration::RemoveSection(const std::wstring& key)
{
    const std::wstring section = SectionPrefix(key);
    CScopedLock guard(TreeLock());
    Store& store = m_root->m_tree->store;
    const auto [first, last] = SectionEntries(store, section);
    if (first == last)
    {
        return false;
    }
    store.erase(first, last);
    // The removed run is reported once, by the section prefix with its dot.
    NotifyListeners(section);
    return true;
}

void CConfiguration::GetKeys(const std::wstring& key, std::list<std::wstring>& keys) const
{
    const std::wstring section = SectionPrefix(key);
    CScopedLock guard(TreeLock());
    const auto [first, last] = SectionEntries(TreeStore(), section);
    for (auto it = first; it != last; ++it)
    {
        // At the root every key is listed whole; inside a section only direct keys, those with no
        // further dot, are listed, without the section prefix: under "a.", "a.x" gives "x" and
        // "a.b.y" is skipped.
        if (section.empty())
        {
            keys.push_back(it->first);
        }
        else if (it->first.find(L'.', section.size()) == std::wstring::npos)
        {
            keys.push_back(it->first.substr(section.size()));
        }
    }
}

void CConfiguration::GetSections(const std::wstring& key, std::list<std::wstring>& sections) const
{
    const std::wstring section = SectionPrefix(key);
    CScopedLock guard(TreeLock());
    const auto [first, last] = SectionEntries(TreeStore(), section);
    for (auto it = first; it != last; ++it)
    {
        const std::size_t dot = it->first.find(L'.', section.size());
        if (dot == std::wstring::npos)
        {
            continue;
        }
        std::wstring name = it->first.substr(section.size(), dot - section.size());
        // The store's order puts the keys of one section side by side, so comparing with the last
        // name added is enough to skip repeats: "a.b.x" and "a.b.y" give "b" once.
        if (sections.empty() || sections.back() != name)
        {
            sections.push_back(std::move(name));
        }
    }
}

CConfigurationIf* CConfiguration::CreateSubConfiguration(const std::wstring& name)
{
    // The caller owns the returned object; its prefix is composed with this one's, so a sub of "a"
    // named "b" uses "a.b".
    return new CConfiguration(this, ComposeKey(name));
}

} // namespace Common::SystemControl::Framework
