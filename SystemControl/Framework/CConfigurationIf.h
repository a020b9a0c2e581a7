#pragma once

#include <cstdint>
#include <list>
#include <string>

namespace Common::SystemControl::Framework
{

class CConfigurationListenerIf;

// A thread-safe hierarchical store from wide keys (dot-separated paths) to wide texts, with
// typed values, sections, listeners and views of one section (sub-configurations).
//
// 64-bit integers are std::int64_t; since that is `long` here, `long long` forms forward to
// them so that either spelling of a 64-bit value picks the 64-bit operation.
class CConfigurationIf
{
public:
    virtual ~CConfigurationIf() = default;

    virtual bool AddListener(CConfigurationListenerIf* listener, const std::wstring& key) = 0;
    virtual bool RemoveListener(CConfigurationListenerIf* listener, const std::wstring& key) = 0;
    virtual bool RemoveSection(const std::wstring& key) = 0;
    virtual void GetKeys(const std::wstring& key, std::list<std::wstring>& keys) const = 0;
    virtual void GetSections(const std::wstring& key, std::list<std::wstring>& sections) const = 0;
    virtual bool HasKey(const std::wstring& key) const = 0;
    // Kept for callers that test a key against a value; no check is defined, so it never
    // matches.
    virtual bool ReservedCheck(const std::wstring& /*key*/, const std::wstring& /*value*/) const
    {
        return false;
    }

    // Each SetValue stores the text of its value under the key and returns true. A key whose
    // composed form holds a line feed is refused with false: no text file could hold it.
    virtual bool SetValue(const std::wstring& key, const std::list<std::wstring>& value) = 0;
    virtual bool SetValue(const std::wstring& key, const std::list<short>& value) = 0;
    virtual bool SetValue(const std::wstring& key, const std::list<bool>& value) = 0;
    virtual bool SetValue(const std::wstring& key, const std::list<std::int64_t>& value) = 0;
    virtual bool SetValue(const std::wstring& key, const std::list<int>& value) = 0;
    virtual bool SetValue(const std::wstring& key, const std::list<float>& value) = 0;
    virtual bool SetValue(const std::wstring& key, const std::list<double>& value) = 0;
    virtual bool SetValue(const std::wstring& key, short value) = 0;
    virtual bool SetValue(const std::wstring& key, bool value) = 0;
    virtual bool SetValue(const std::wstring& key, std::int64_t value) = 0;
    virtual bool SetValue(const std::wstring& key, int value) = 0;
    virtual bool SetValue(const std::wstring& key, float value) = 0;
    virtual bool SetValue(const std::wstring& key, double value) = 0;
    // `value` must not be null.
    virtual bool SetValue(const std::wstring& key, const wchar_t* value) = 0;
    virtual bool SetValue(const std::wstring& key, const std::wstring& value) = 0;
    // Raw bytes.
    virtual bool SetValue(const std::wstring& key, const std::string& value) = 0;

    // Raw bytes.
    virtual std::string GetValue(const std::wstring& key,
                                 const std::string& defaultValue) const = 0;
    virtual bool GetValue(const std::wstring& key, bool defaultValue) const = 0;
    virtual int GetValue(const std::wstring& key, int defaultValue) const = 0;
    virtual std::int64_t GetValue(const std::wstring& key, std::int64_t defaultValue) const = 0;
    virtual float GetValue(const std::wstring& key, float defaultValue) const = 0;
    virtual double GetValue(const std::wstring& key, double defaultValue) const = 0;
    virtual short GetValue(const std::wstring& key, short defaultValue) const = 0;
    virtual std::wstring GetValue(const std::wstring& key,
                                  const std::wstring& defaultValue) const = 0;
    virtual std::list<std::wstring> GetValue(const std::wstring& key,
                                             const std::list<std::wstring>& defaultValue) const = 0;
    virtual std::list<short> GetValue(const std::wstring& key,
                                      const std::list<short>& defaultValue) const = 0;
    virtual std::list<bool> GetValue(const std::wstring& key,
                                     const std::list<bool>& defaultValue) const = 0;
    virtual std::list<std::int64_t> GetValue(const std::wstring& key,
                                             const std::list<std::int64_t>& defaultValue) const = 0;
    virtual std::list<int> GetValue(const std::wstring& key,
                                    const std::list<int>& defaultValue) const = 0;
    virtual std::list<float> GetValue(const std::wstring& key,
                                      const std::list<float>& defaultValue) const = 0;
    virtual std::list<double> GetValue(const std::wstring& key,
                                       const std::list<double>& defaultValue) const = 0;

    virtual bool RemoveKey(const std::wstring& key) = 0;
    virtual std::wstring ComposeKey(const std::wstring& key) const = 0;
    // The caller owns the result.
    virtual CConfigurationIf* CreateSubConfiguration(const std::wstring& name) = 0;

    bool SetValue(const std::wstring& key, long long value)
    {
        return SetValue(key, static_cast<std::int64_t>(value));
    }
    long long GetValue(const std::wstring& key, long long defaultValue) const
    {
        return GetValue(key, static_cast<std::int64_t>(defaultValue));
    }
};

} // namespace Common::SystemControl::Framework
