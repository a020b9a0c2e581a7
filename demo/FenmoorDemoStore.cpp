// The administrator's side of the secure data of the demo install. A real install receives its
// key database from outside this system; the demo makes one with fresh keys, and reads and
// changes the secure configuration store through the security library's functions, as the
// launcher does.
//
//   FenmoorDemoStore create <database folder> <.cfg file>
//       makes the key database fmk.db with new random keys for terminal data and for the
//       configuration store (a folder that has one already is refused), then the configuration
//       store sconf.dat with the entries of the file
//   FenmoorDemoStore set <database folder> <key> <value>
//       sets one entry of the folder's configuration store
//   FenmoorDemoStore show <database folder>
//       prints the entries of the folder's configuration store, one a line, in key order
//
// Exit code 0 when it did what it was asked; else 1, with a message on standard error.

#include "FenmoorSec/DBResult.h"
#include "FenmoorSec/FenmoorSec.h"
#include "FenmoorSec/FmKeyDB.h"
#include "FenmoorSec/FmKeyStore.h"
#include "Platform/CFileException.h"
#include "Platform/CMemoryException.h"
#include "Platform/Text.h"
#include "SystemControl/Framework/CFileConfiguration.h"

#include <cstdio>
#include <string>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/rand.h>

using Common::SystemControl::Configuration::FileConfiguration::CFileConfiguration;

namespace
{

constexpr int kKeyLength = 32;
// The library's initialisation block: it is passed on, not examined.
constexpr int kInitializationBlockLength = 32;

bool fail(const std::string& message)
{
    std::fprintf(stderr, "FenmoorDemoStore: %s\n", message.c_str());
    return false;
}

// The folder as the library takes it: it appends its file names without a separator.
std::wstring databaseDirectory(const std::string& folder)
{
    return Platform::WidePath(folder) + L"/";
}

// Writes the key database in the layout the library reads: the header with the digest of the
// keys in its extra area (behind the marker "df"), then the keys.
bool writeKeys(FmKeyDB& database, const std::vector<KeyItem>& keys)
{
    std::unique_ptr<std::uint8_t[]> digest;
    int digestLength = 0;
    if (VelnoDataHasher().hash(keys.data(), keys.size() * sizeof(KeyItem), digest, &digestLength) !=
        0)
    {
        return false;
    }
    char16_t extra[DBFileHeader::ExtraUnits] = {u'd', u'f'};
    for (int i = 0; i < digestLength; ++i)
    {
        extra[2 + i] = digest[i];
    }
    int result = database.WriteFileHeader(static_cast<std::uint32_t>(keys.size()), extra);
    for (const KeyItem& key : keys)
    {
        if (result == DB_OK)
        {
            result = database.WriteItemToFile(&key);
        }
    }
    return result == DB_OK;
}

// Opens a new key database, writes the keys and closes it, which encrypts it into its file.
bool writeKeyDatabase(const std::wstring& directory, const std::vector<KeyItem>& keys)
{
    FmKeyDB database(directory.c_str());
    bool created = false;
    bool written = false;
    try
    {
        if (database.OpenDBFile(0, &created) != DB_OK)
        {
            return fail("cannot create the key database");
        }
        written = created && writeKeys(database, keys);
        written = database.CloseDBFile(written ? 1 : 0) == DB_OK && written;
    }
    catch (const Platform::CFileException&)
    {
    }
    catch (const Platform::CMemoryException&)
    {
    }
    if (!created)
    {
        return fail("the folder has a key database already; its keys are kept");
    }
    // A new database is on disk only once its saving close has put it there whole: a failure
    // leaves nothing to remove.
    if (!written)
    {
        return fail("cannot write the key database");
    }
    return true;
}

bool createKeyDatabase(const std::wstring& directory)
{
    std::vector<KeyItem> keys(2);
    keys[0].id = TerminalDataKeyId;
    keys[1].id = ConfigurationKeyId;
    bool random = true;
    for (KeyItem& key : keys)
    {
        key.length = kKeyLength;
        random = random && RAND_bytes(key.data, kKeyLength) == 1;
    }
    const bool created = random ? writeKeyDatabase(directory, keys) : fail("no random bytes");
    OPENSSL_cleanse(keys.data(), keys.size() * sizeof(KeyItem));
    return created;
}

// The configuration store of one database folder, through the library initialised on that
// folder for the life of the object.
class SecureStore
{
public:
    explicit SecureStore(const std::string& folder) : m_folder(folder)
    {
        const std::uint8_t block[kInitializationBlockLength] = {};
        m_initialized =
            InitializeSec(block, kInitializationBlockLength, databaseDirectory(folder).c_str());
    }
    ~SecureStore() { UninitializeSec(); }
    SecureStore(const SecureStore&) = delete;
    SecureStore& operator=(const SecureStore&) = delete;

    bool Read(CFileConfiguration& entries) const
    {
        if (!Succeeded(m_initialized, "initialise the library on"))
        {
            return false;
        }
        std::uint8_t* data = nullptr;
        int length = 0;
        if (!Succeeded(DLLFunc4(&data, &length), "read the configuration store in"))
        {
            return false;
        }
        const std::string text(reinterpret_cast<const char*>(data),
                               static_cast<std::size_t>(length));
        void* buffer = data;
        DLLFunc3(&buffer);
        // 8-bit text: each byte is the character of the same value. Written back, a store read
        // only in part would lose the entries after the part.
        return entries.ParseWholeText(Platform::WidenString(text)) ||
               fail("the configuration store in " + m_folder + " holds a broken entry");
    }

    bool Write(const CFileConfiguration& entries) const
    {
        const std::string text = Platform::NarrowString(entries.SaveToText());
        return Succeeded(m_initialized, "initialise the library on") &&
               Succeeded(DLLFunc5(reinterpret_cast<const std::uint8_t*>(text.data()),
                                  static_cast<int>(text.size())),
                         "write the configuration store in");
    }

private:
    bool Succeeded(int result, const std::string& what) const
    {
        return result == 0 ||
               fail("cannot " + what + " " + m_folder + ": result code " + std::to_string(result));
    }

    const std::string m_folder;
    int m_initialized = 0;
};

bool create(const std::string& folder, const std::string& entriesFile)
{
    CFileConfiguration entries;
    if (!entries.LoadFile(Platform::WidePath(entriesFile)))
    {
        return fail("cannot read " + entriesFile);
    }
    return createKeyDatabase(databaseDirectory(folder)) && SecureStore(folder).Write(entries);
}

bool set(const std::string& folder, const std::string& key, const std::string& value)
{
    const SecureStore store(folder);
    CFileConfiguration entries;
    if (!store.Read(entries))
    {
        return false;
    }
    if (!entries.SetValue(Platform::Utf8ToWide(key), Platform::Utf8ToWide(value)))
    {
        return fail("a key cannot hold a line break");
    }
    return store.Write(entries);
}

bool show(const std::string& folder)
{
    CFileConfiguration entries;
    if (!SecureStore(folder).Read(entries))
    {
        return false;
    }
    const std::string text = Platform::NarrowString(entries.SaveToText());
    std::fwrite(text.data(), 1, text.size(), stdout);
    return true;
}

bool run(const std::vector<std::string>& arguments)
{
    const std::string command = arguments.empty() ? std::string() : arguments[0];
    if (command == "create" && arguments.size() == 3)
    {
        return create(arguments[1], arguments[2]);
    }
    if (command == "set" && arguments.size() == 4)
    {
        return set(arguments[1], arguments[2], arguments[3]);
    }
    if (command == "show" && arguments.size() == 2)
    {
        return show(arguments[1]);
    }
    return fail("usage: create <database folder> <.cfg file> | set <database folder> <key> "
                "<value> | show <database folder>");
}

} // namespace

int main(int argc, char** argv)
{
    return run(std::vector<std::string>(argv + 1, argv + argc)) ? 0 : 1;
}
