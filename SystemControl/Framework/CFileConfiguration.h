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

    // How LoadWholeFile read the file.
    enum class WholeFileRead
    {
        Exact,    // read, and its text is read exactly (see ParseWholeText)
        NotExact, // read, but a rewrite of its entries would not give back what it holds
        Failed,   // not read, as for LoadFile
    };

    // Replace the entries of this configuration's section with those of the file. A file that
    // begins with the UTF-16 byte-order mark is read as UTF-16, any other as UTF-8; bytes that
    // are no text in the file's encoding read as U+FFFD. False when the file cannot be read, as
    // anything but a regular file (the section is then empty), or holds a quote never closed,
    // and when the memory runs out while it is read (the entries read before stay).
    bool LoadFile(const std::wstring& path);
    // Replace the entries of this configuration's section with those of the text. False only
    // for a value whose quote is never closed; the entries read before it stay.
    bool ParseText(const std::wstring& text);
    // As ParseText, with the same entries, but true only when the text is read exactly, so that
    // writing its entries back (SaveToText) loses or changes nothing it holds but the lines that
    // hold nothing a caller reads:
    // - a line without entry (no "=" on it: a blank line, a note, a section name, words) and a
    //   comment (its first character "#") are dropped by a rewrite;
    // - an entry commented out, whose key begins with "#" (a "#" that is not the line's first
    //   character, followed by an entry), is written back as a comment line; its value must
    //   stand on its line;
    // - any other entry is written as a line (FormatEntry) that reads back as the same key and
    //   stored text;
    // - after a value comes nothing but blanks and tabs, and perhaps a "#" comment where the
    //   value does not run over a line end (a LF or a CR alone), or where the line it ends on
    //   holds no "=": a value in double quotes over a line end may be one whose closing quote
    //   is missing, which ran on to a quote that opened a value of a later line, after its "=";
    // - no value that is not in double quotes (a bare one, or one in brackets) runs over a line
    //   end, taking the lines after it in;
    // - no zero character or lone CR (one not followed by LF) stands anywhere but in a value in
    //   double quotes;
    // - the parse ends neither at an empty key nor at a quote never closed. A key with nothing
    //   after its "=" on the text's last line stores nothing and is no reason against it.
    // For callers that write the entries back.
    bool ParseWholeText(const std::wstring& text);
    // As LoadFile, with the same entries, and tells whether the file was read exactly: its text
    // by the rule of ParseWholeText, and every byte of it text in the file's encoding. A quote
    // never closed makes the file NotExact, not Failed.
    WholeFileRead LoadWholeFile(const std::wstring& path);
    // Write every entry of the whole tree to the file, through a new file beside it that takes
    // its place whole: a file reached through a symbolic link keeps the link, a file keeps its
    // permission bits. False when it cannot be written; the file then stays as it was.
    bool SaveFile(const std::wstring& path) const;
    // Every entry of the whole tree, one line each, in key order. An entry whose key begins
    // with "#" (one commented out, see ParseWholeText) is written as a comment line, which
    // reads back as no entry.
    std::wstring SaveToText() const;
    // Whether the text SaveToText writes is read exactly again (ParseWholeText), as the same
    // entries but those whose keys begin with "#", which it writes as comments: for callers
    // that must write back nothing that would read back otherwise.
    bool ReadsBackAsWritten() const;
    // Whether the form carries the entry: the line FormatEntry writes for it is read exactly
    // (ParseWholeText) as that key and stored text. Not for a key that begins with "#", or
    // that holds a zero character, a lone CR or a LF, for example.
    static bool CarriesEntry(const std::wstring& key, const std::wstring& storedText);
    // One entry line, ended by LF: the key, "=" and the stored text in double quotes. A text
    // that the quoted form cannot carry, since it holds a lone double quote, is written as it
    // stands where the parser reads it back unchanged as a text in brackets (it begins with "["
    // and its first "]" is its last character), as a list read from a file may be.
    static std::wstring FormatEntry(const Entry& entry);

    Common::SystemControl::Framework::CConfigurationIf*
    CreateSubConfiguration(const std::wstring& name) override;

private:
    // How the parse of a text ended.
    enum class ParseEnd
    {
        TextEnd,       // at the end of the text; with the check, the text was read exactly
        NotExact,      // at the end of the text, but the check found it not read exactly
        StoppedEarly,  // at a line with an empty key
        UnclosedQuote, // at a value whose quote is never closed
    };

    // Empties this configuration's section, reads the file and parses its text; `parseEnd`
    // tells how the parse ended. How the file was read; Failed also when the memory runs out on
    // the way (the entries read before stay).
    Platform::TextFileRead Load(const std::wstring& path, bool checkExact, ParseEnd& parseEnd);
    // With `checkExact`, each line is also checked against the rule of ParseWholeText; without
    // it, the parse costs no more than reading the entries.
    ParseEnd Parse(const std::wstring& text, bool checkExact);
};

} // namespace Common::SystemControl::Configuration::FileConfiguration
