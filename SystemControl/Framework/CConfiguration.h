#pragma once

#include "Platform/Utf16.h"
#include "SystemControl/Framework/CConfigurationIf.h"
#include "SystemControl/Framework/CLock.h"

#include <cstddef>
#include <map>
#include <memory>

namespace Common::SystemControl::Framework
{

// The store behind CConfigurationIf. A root (default constructor) owns the store, the
// listener table and the lock; every sub-configuration made from it, directly or through
// another sub-configuration, views that one store under its own key prefix.
class CConfiguration : public CConfigurationIf
{
public:
    // Composed keys in the order of their UTF-16 units.
    using Store = std::map<std::wstring, std::wstring, Platform::Utf16Less>;

    // A root with an empty store.
    CConfiguration();
    // A view of the tree that `configuration` belongs to, with `prefix` exactly as passed.
    CConfiguration(CConfiguration* configuration, const std::wstring& prefix);
    ~CConfiguration() override;
    CConfiguration(const CConfiguration&) = delete;
    CConfiguration& operator=(const CConfiguration&) = delete;

    bool AddListener(CConfigurationListenerIf* listener, const std::wstring& key) override;
    bool RemoveListener(CConfigurationListenerIf* listener, const std::wstring& key) override;
    bool RemoveSection(const std::wstring& key) override;
    void GetKeys(const std::wstring& key, std::list<std::wstring>& keys) const override;
    void GetSections(const std::wstring& key, std::list<std::wstring>& sections) const override;
    bool HasKey(const std::wstring& key) const override;

    using CConfigurationIf::GetValue;
    using CConfigurationIf::SetValue;
    bool SetValue(const std::wstring& key, const std::list<std::wstring>& value) override;
    bool SetValue(const std::wstring& key, const std::list<short>& value) override;
    bool SetValue(const std::wstring& key, const std::list<bool>& value) override;
    bool SetValue(const std::wstring& key, const std::list<std::int64_t>& value) override;
    bool SetValue(const std::wstring& key, const std::list<int>& value) override;
    bool SetValue(const std::wstring& key, const std::list<float>& value) override;
    bool SetValue(const std::wstring& key, const std::list<double>& value) override;
    bool SetValue(const std::wstring& key, short value) override;
    bool SetValue(const std::wstring& key, bool value) override;
    bool SetValue(const std::wstring& key, std::int64_t value) override;
    bool SetValue(const std::wstring& key, int value) override;
    bool SetValue(const std::wstring& key, float value) override;
    bool SetValue(const std::wstring& key, double value) override;
    bool SetValue(const std::wstring& key, const wchar_t* value) override;
    bool SetValue(const std::wstring& key, const std::wstring& value) override;
    bool SetValue(const std::wstring& key, const std::string& value) override;

    std::string GetValue(const std::wstring& key, const std::string& defaultValue) const override;
    bool GetValue(const std::wstring& key, bool defaultValue) const override;
    int GetValue(const std::wstring& key, int defaultValue) const override;
    std::int64_t GetValue(const std::wstring& key, std::int64_t defaultValue) const override;
    float GetValue(const std::wstring& key, float defaultValue) const override;
    double GetValue(const std::wstring& key, double defaultValue) const override;
    short GetValue(const std::wstring& key, short defaultValue) const override;
    std::wstring GetValue(const std::wstring& key, const std::wstring& defaultValue) const override;
    std::list<std::wstring> GetValue(const std::wstring& key,
                                     const std::list<std::wstring>& defaultValue) const override;
    std::list<short> GetValue(const std::wstring& key,
                              const std::list<short>& defaultValue) const override;
    std::list<bool> GetValue(const std::wstring& key,
                             const std::list<bool>& defaultValue) const override;
    std::list<std::int64_t> GetValue(const std::wstring& key,
                                     const std::list<std::int64_t>& defaultValue) const override;
    std::list<int> GetValue(const std::wstring& key,
                            const std::list<int>& defaultValue) const override;
    std::list<float> GetValue(const std::wstring& key,
                              const std::list<float>& defaultValue) const override;
    std::list<double> GetValue(const std::wstring& key,
                               const std::list<double>& defaultValue) const override;

    bool RemoveKey(const std::wstring& key) override;
    std::wstring ComposeKey(const std::wstring& key) const override;
    CConfigurationIf* CreateSubConfiguration(const std::wstring& name) override;

    // The stored text of the composed key; false, with `value` untouched, when it has none.
    bool GetRawValue(const std::wstring& key, std::wstring& value) const;
    // Stores the text under the composed key and notifies the listeners, also when the text
    // equals the one already stored. A composed key that holds a line feed is refused: false,
    // nothing stored and nobody notified, since the text form could not read it back (its line
    // would read as another key).
    bool SetRawValue(const std::wstring& key, const std::wstring& text);
    // Calls every subscription whose composed key is a prefix of `composedKey` (every
    // subscription for an empty key), holding the tree's lock.
    void NotifyListeners(const std::wstring& composedKey);

    // Stateless helpers of the stored-text forms.
    //
    // Reads the value token that begins at `position` and moves it past the token; the
    // position counts the UTF-16 units of the text, and one that falls inside a character
    // above U+FFFF stands for the character after it.
    static bool ParseValueToken(const std::wstring& text, std::size_t& position,
                                std::wstring& token);
    // ParseValueToken with the position as an index into the wide text (a character count);
    // at the end of the text when the token has no closing quote.
    static bool ParseValueTokenAt(const std::wstring& text, std::size_t& index,
                                  std::wstring& token);
    static std::wstring EscapeQuotes(const std::wstring& text);
    static std::wstring UnescapeQuotes(const std::wstring& text);
    static std::wstring ToText(std::int64_t value);
    static std::wstring ToText(int value);
    static std::wstring ToText(short value);
    static std::wstring ToText(double value);
    static std::wstring ToText(float value);
    static bool FromText(const std::wstring& text, int& value);
    static bool FromText(const std::wstring& text, short& value);
    static bool FromText(const std::wstring& text, std::int64_t& value);
    static bool FromText(const std::wstring& text, double& value);
    static bool FromText(const std::wstring& text, float& value);
    static bool ParseBool(const std::wstring& text, bool& value);
    static std::string BytesToHex(const std::string& bytes);
    static bool HexToBytes(const std::string& text, std::string& bytes);

protected:
    // The lock and the store of this configuration's tree, for the text form's whole-store walks.
    CLock& TreeLock() const;
    const Store& TreeStore() const;

private:
    using Subscriptions = std::map<std::wstring, std::wstring, Platform::Utf16Less>;
    struct Tree
    {
        Store store;
        std::map<CConfigurationListenerIf*, Subscriptions> listeners;
        CLock lock;
    };

    // The section prefix of a key: its composed form with a final "." (empty stays empty).
    std::wstring SectionPrefix(const std::wstring& key) const;

    CConfiguration* m_root;
    std::wstring m_prefix;
    std::unique_ptr<Tree> m_tree; // set in the root only
};

} // namespace Common::SystemControl::Framework
