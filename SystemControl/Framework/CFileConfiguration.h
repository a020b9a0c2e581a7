#pragma once

#include "SystemControl/Framework/CConfiguration.h"

namespace Common::SystemControl::Configuration::FileConfiguration
{

// The configuration store with its `.cfg` text form: one entry per line, written as the key,
// "=" and the stored text in double quotes, with "#" comment lines. A file is UTF-8 with a
// byte-order mark and CR LF line ends; a text is wide with LF line ends.
class CFileConfiguration : public Common::SystemControl::Framework::CConfiguration
{
public:
    using Entry = Store::value_type;

    // A root with an empty store.
    CFileConfiguration();
    // A view of the tree that `configuration` belongs to, with `prefix` exactly as passed.
    CFileConfiguration(Common::SystemControl::Framework::CConfiguration* configuration,
                       const std::wstring& prefix);
    ~CFileConfiguration() override;

    // Replace the entries of this configuration's section with those of the file. False when
    // the file cannot be read (the section is then empty) or holds a quote never closed, and
    // when the memory runs out while it is read (the entries read before stay).
    bool LoadFile(const std::wstring& path);
    // Replace the entries of this configuration's section with those of the text. False only
    // for a value whose quote is never closed; the entries read before it stay.
    bool ParseText(const std::wstring& text);
    // As LoadFile and ParseText, but true only when every entry of the text was read: also
    // false where those give true although they stopped before the end of the text, at a line
    // with an empty key (the rest is not read) or at a key without a value. For callers that
    // write the entries back and must not drop what they did not read.
    bool LoadWholeFile(const std::wstring& path);
    bool ParseWholeText(const std::wstring& text);
    // Write every entry of the whole tree to the file, through a new file beside it that takes
    // its place whole: a file reached through a symbolic link keeps the link, a file keeps its
    // permission bits. False when it cannot be written; the file then stays as it was.
    bool SaveFile(const std::wstring& path) const;
    // Every entry of the whole tree, one line each, in key order.
    std::wstring SaveToText() const;
    // One entry line, ended by LF.
    static std::wstring FormatEntry(const Entry& entry);

    Common::SystemControl::Framework::CConfigurationIf*
    CreateSubConfiguration(const std::wstring& name) override;

private:
    // Where the parse of a text ended.
    enum class ParseEnd
    {
        TextEnd,       // every entry was read
        StoppedEarly,  // at a line with an empty key or a key without a value
        UnclosedQuote, // at a value whose quote is never closed
    };

    // Empties this configuration's section, reads the file and parses its text; `parseEnd`
    // tells where the parse ended. False when the file cannot be read, and when the memory
    // runs out on the way (the entries read before stay).
    bool Load(const std::wstring& path, ParseEnd& parseEnd);
    ParseEnd Parse(const std::wstring& text);
};

} // namespace Common::SystemControl::Configuration::FileConfiguration
