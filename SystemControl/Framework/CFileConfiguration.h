#pragma once

#include "Platform/TextFile.h"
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

    // Replace the entries of this configuration's section with those of the file. A file that
    // begins with the UTF-16 byte-order mark is read as UTF-16, any other as UTF-8; bytes that
    // are no text in the file's encoding read as U+FFFD. False when the file cannot be read, as
    // anything but a regular file (the section is then empty), or holds a quote never closed,
    // and when the memory runs out while it is read (the entries read before stay).
    bool LoadFile(const std::wstring& path);
    // Replace the entries of this configuration's section with those of the text. False only
    // for a value whose quote is never closed; the entries read before it stay.
    bool ParseText(const std::wstring& text);
    // As LoadFile and ParseText, with the same entries, but true only when every entry of the
    // text was read as it is written. Also false where those give true although the text was
    // not: a line with an empty key, where the parse stopped (the rest is not read); a value not
    // in double quotes (a bare one, or one in brackets) that ran over a line end and so took in
    // the lines after it, up to the next lone quote; and, for LoadWholeFile, bytes that are no
    // text in the file's encoding. For callers that write the entries back and must neither
    // drop nor change what the file holds.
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
    // How the parse of a text ended.
    enum class ParseEnd
    {
        TextEnd,        // every entry was read as it is written
        ValueOverLines, // at the end, but a value not in double quotes ran over a line end
        StoppedEarly,   // at a line with an empty key
        UnclosedQuote,  // at a value whose quote is never closed
    };

    // Empties this configuration's section, reads the file and parses its text; `parseEnd`
    // tells how the parse ended. How the file was read; Failed also when the memory runs out on
    // the way (the entries read before stay).
    Platform::TextFileRead Load(const std::wstring& path, ParseEnd& parseEnd);
    ParseEnd Parse(const std::wstring& text);
};

} // namespace Common::SystemControl::Configuration::FileConfiguration
