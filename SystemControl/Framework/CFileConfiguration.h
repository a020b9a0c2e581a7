#pragma once

#include "SystemControl/Framework/CConfiguration.h"

#include <cstddef>
#include <set>
#include <string>
#include <vector>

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
        Exact,    // read, and read exactly (see LoadWholeFile)
        NotExact, // read, but a rewrite of its entries would not give back what it holds
        Unclosed, // read up to a value whose quote is never closed, as LoadFile reads it when it
                  // gives false; not read exactly either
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
    // - every entry is read exactly (see EntryReadExactly);
    // - a line without entry (no "=" on it: a blank line, a note, a section name, words) and a
    //   comment (its first character "#") are dropped by a rewrite, whatever they hold, but for a
    //   CR that no LF follows (a lone CR) with an "=" after it on its line: to an editor that
    //   ends lines with a CR alone, what follows it is an entry of a line of its own;
    // - the parse ends neither at an empty key nor at a quote never closed. A key with nothing
    //   after its "=" on the text's last line stores nothing and is no reason against it, but
    //   for a zero character or lone CR in that key.
    // Each entry's own verdict is kept for EntryReadExactly. For callers that write the entries
    // back, and for those that take over entries one by one.
    bool ParseWholeText(const std::wstring& text);
    // As LoadFile, with the same entries, and tells whether the file was read exactly: its text
    // by the rule of ParseWholeText, and no byte that is no text in the file's encoding in the
    // key or value of an entry (elsewhere such bytes stand in lines a rewrite drops). Each
    // entry's own verdict is kept for EntryReadExactly.
    WholeFileRead LoadWholeFile(const std::wstring& path);
    // Whether the last LoadWholeFile or ParseWholeText of this configuration read the entry of
    // the key exactly, so that its line, as a rewrite writes it, holds what the reader meant:
    // - a key with no zero character or lone CR in it (a file of another encoding, UTF-16 read as
    //   UTF-8, has zero characters in every key);
    // - a value in double quotes, or a value that stands on its line without a zero character
    //   (one in brackets, or a bare one, whose opening quote is left out and which runs to the
    //   next lone double quote);
    // - after the value, nothing but blanks and tabs, and perhaps a comment, beginning with "#"
    //   or ";", that holds no lone CR with an "=" after it. No comment follows a bare value: the
    //   quote that ends it may be one that opens a value in double quotes after a tab or a
    //   no-break space, which the parser took for a bare value, and what follows it is then
    //   that value, not a comment. No comment follows a value in double quotes over a line end (a
    //   LF or a lone CR) whose last line holds an "=": it may be one whose closing quote is
    //   missing, which ran on to the quote that opens a value of a later line. A lone CR may end
    //   the text after a value;
    // - the line FormatEntry writes for it reads back as the same key and stored text;
    // - from a file, no byte that is no text in the file's encoding in the key or value.
    // An entry commented out, whose key begins with "#" (a "#" that is not the line's first
    // character, followed by an entry), is written back as a comment line; it is read exactly
    // when its value stands on its line with what may follow a value after it, and its line
    // holds no lone CR with an "=" after it. Where a key was read more than once, the entry read
    // last counts. True for a key that such a read did not store, and for every key after any
    // other read (LoadFile, ParseText); a key set since keeps the verdict of its read.
    bool EntryReadExactly(const std::wstring& key) const;
    // Write every entry of the whole tree to the file, through a new file beside it that takes
    // its place whole: a file reached through a symbolic link keeps the link, a file keeps its
    // permission bits. False when it cannot be written; the file then stays as it was.
    bool SaveFile(const std::wstring& path) const;
    // Every entry of the whole tree, one line each, in key order. An entry whose key begins
    // with "#" (one commented out, see EntryReadExactly) is written as a comment line, which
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
    // tells how the parse ended. False when the file cannot be read, also when the memory runs
    // out on the way (the entries read before stay).
    bool Load(const std::wstring& path, bool checkExact, ParseEnd& parseEnd);
    // With `checkExact`, each line is also checked against the rule of ParseWholeText, and the
    // keys of entries not read exactly are noted; `replacements` are the positions of the
    // U+FFFD in the text that stand for bytes of a file that were no text. Without it, the
    // parse costs no more than reading the entries.
    ParseEnd Parse(const std::wstring& text, const std::vector<std::size_t>& replacements,
                   bool checkExact);

    // The composed keys of the entries that the last checked parse did not read exactly.
    std::set<std::wstring> m_entriesNotReadExactly;
};

} // namespace Common::SystemControl::Configuration::FileConfiguration
