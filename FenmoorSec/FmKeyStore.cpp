#include "FenmoorSec/FmKeyStore.h"

#include "FenmoorSec/DBResult.h"
#include "FenmoorSec/FileHelpers.h"
#include "FenmoorSec/SecResultCodes.h"

#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>

namespace
{

constexpr int kMinKeyLength = 32;
constexpr int kMaxKeyLength = sizeof(KeyItem::data);

// Empties the item list when the scope ends, also when an error is raised.
class KeysCleared
{
public:
    explicit KeysCleared(FmKeyStore& store) : m_store(store) {}
    ~KeysCleared() { m_store.clearKeys(); }
    KeysCleared(const KeysCleared&) = delete;
    KeysCleared& operator=(const KeysCleared&) = delete;

private:
    FmKeyStore& m_store;
};

// Overwrites a copy of a key with zeros when the scope ends.
class Wiped
{
public:
    Wiped(void* data, std::size_t size) : m_data(data), m_size(size) {}
    ~Wiped() { OPENSSL_cleanse(m_data, m_size); }
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;

private:
    void* m_data;
    std::size_t m_size;
};

// Closes the database without saving when the scope ends, unless it was closed already.
class ClosedWithoutSaving
{
public:
    explicit ClosedWithoutSaving(FmKeyDB& db) : m_db(db) {}
    ~ClosedWithoutSaving()
    {
        try
        {
            m_db.CloseDBFile(0);
        }
        catch (...)
        {
            // The close ends with the database closed whatever its file reports; what it
            // raised changes nothing for the caller, whose own result or error stands.
        }
    }
    ClosedWithoutSaving(const ClosedWithoutSaving&) = delete;
    ClosedWithoutSaving& operator=(const ClosedWithoutSaving&) = delete;

private:
    FmKeyDB& m_db;
};

} // namespace

FmKeyStore::FmKeyStore(const wchar_t* dir)
    : m_db(std::make_unique<FmKeyDB>(dir)), m_dir(dir != nullptr ? dir : L"")
{
}

FmKeyStore::~FmKeyStore() = default;

int FmKeyStore::initialize()
{
    return initialize(sleepMilliseconds);
}

int FmKeyStore::initialize(const std::function<void(unsigned)>& sleep)
{
    const int prepared = m_db->Init();
    m_ready = true;
    if (prepared != DB_OK)
    {
        return SEC_UNKNOWN;
    }
    const KeysCleared cleared(*this);
    if (loadKeys() == SEC_OK)
    {
        return SEC_OK;
    }
    // Only a database that does not exist is created; one that exists but cannot be loaded,
    // for whatever reason, stays exactly as it is.
    bool created = false;
    const int opened = m_db->OpenDBFile(0, &created);
    // One that refuses the open for sharing exists: another process has it open for a moment.
    if (opened != DB_OK && opened != DB_SHARING_VIOLATION)
    {
        return SEC_FILE_NA;
    }
    {
        const ClosedWithoutSaving closed(*m_db);
        if (created)
        {
            m_db->SaveDataFromList();
            // Another process created the database meanwhile, or is still writing its own:
            // that one is used.
            const int saved = m_db->CloseDBFile(1);
            if (saved != DB_SHARING_VIOLATION)
            {
                return saved == DB_OK ? SEC_OK : SEC_FILE_NA;
            }
        }
    }
    // The database exists after all (another process created it since the load above, or it
    // cannot be loaded), or another process is creating it and has not given it its name yet.
    // It is loaded, and waited for while it is missing or refuses the load for sharing, as it
    // does for a moment while another initialisation that found it has it open for writing.
    int loaded = DB_FILE_NOT_FOUND;
    inReadAttempts(
        [&]
        {
            loaded = load();
            return loaded != DB_FILE_NOT_FOUND && loaded != DB_SHARING_VIOLATION;
        },
        sleep);
    return loaded == DB_OK ? SEC_OK : SEC_FILE_NA;
}

int FmKeyStore::getKeyValue(int id, std::uint8_t** out, int* outLength)
{
    if (!m_ready)
    {
        return SEC_NOT_INITILIZED;
    }
    const KeysCleared cleared(*this);
    if (loadKeys() != SEC_OK)
    {
        return SEC_FILE_NA;
    }
    KeyItem item;
    const Wiped wiped(&item, sizeof item);
    if (m_db->GetKeyById(id, &item) != DB_OK)
    {
        return SEC_DLL_NA;
    }
    if (item.length < kMinKeyLength || item.length > kMaxKeyLength)
    {
        return SEC_KEY_LEN;
    }
    auto* key = new std::uint8_t[static_cast<std::size_t>(item.length)];
    std::memcpy(key, item.data, static_cast<std::size_t>(item.length));
    *out = key;
    *outLength = item.length;
    return SEC_OK;
}

int FmKeyStore::getMaskedKeyValue(std::uint8_t** out, int* outLength, const std::uint8_t* mask,
                                  int maskLength)
{
    const int result = getKeyValue(TerminalDataKeyId, out, outLength);
    if (result != SEC_OK || mask == nullptr)
    {
        return result;
    }
    const int count = std::min(maskLength, *outLength);
    for (int i = 0; i < count; ++i)
    {
        (*out)[i] ^= mask[i];
    }
    return SEC_OK;
}

int FmKeyStore::loadKeys()
{
    return load() == DB_OK ? SEC_OK : SEC_FILE_NA;
}

int FmKeyStore::load()
{
    bool created = false;
    const int opened = m_db->OpenDBFile(1, &created);
    if (opened != DB_OK)
    {
        return opened;
    }
    const ClosedWithoutSaving closed(*m_db);
    return m_db->LoadDataToList();
}

int FmKeyStore::clearKeys()
{
    m_db->Clear();
    return SEC_OK;
}
