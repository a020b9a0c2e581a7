/*
 * Keeps the key database's list in memory and moves it to and from the image inherited from
 * EncryptedDBFile. Load opens for reading, and for an existing file LoadDataToList reads the
 * header, checks the marker and the item count, reads the items and verifies their digest. Save
 * opens for writing, SaveDataFromList writes the header and the items, and the close with saving
 * stores them. Clear wipes the items before releasing them, so no key bytes are left in released
 * memory.
 */
#include "FenmoorSec/FmKeyDB.h"

#include "FenmoorSec/DBResult.h"
#include "FenmoorSec/SecResultCodes.h"

#include <algorithm>
#include <iterator>

#include <openssl/crypto.h>

namespace
{

constexpr char16_t kDatabaseId[] = u"db_fm01_001_000";
constexpr std::size_t kMarkerUnits = 2;

} // namespace

FmKeyDB::FmKeyDB(const wchar_t* directory)
{
    m_directory = directory != nullptr ? directory : L"";
    m_fileName = L"fmk.db";
    static_assert(sizeof kDatabaseId == sizeof m_databaseId);
    // All 16 units are copied, the terminator included; the static_assert keeps the two sizes
    // equal.
    std::copy(std::begin(kDatabaseId), std::end(kDatabaseId), m_databaseId);
    m_version = Version;
    m_recordSize = RecordSize;
    m_itemSize = sizeof(KeyItem);
}

FmKeyDB::~FmKeyDB()
{
    Clear();
}

int FmKeyDB::Init()
{
    return DB_OK;
}

int FmKeyDB::GetItemSize()
{
    return sizeof(KeyItem);
}

void FmKeyDB::GetItemCount(int* count)
{
    *count = static_cast<int>(m_items.size());
}

int FmKeyDB::Clear()
{
    // The bytes are wiped first, since clear releases the elements without overwriting them.
    OPENSSL_cleanse(m_items.data(), m_items.size() * sizeof(KeyItem));
    m_items.clear();
    return DB_OK;
}

int FmKeyDB::LoadDataToList()
{
    if (m_writable == 1)
    {
        return DB_WRITABLE;
    }
    Clear();
    std::uint32_t count = 0;
    const int header = ReadFileHeader(&count);
    if (header != DB_OK)
    {
        return header;
    }
    const char16_t* extra = GetExtraArea();
    // The marker is checked before any item is read, so a file without it fails with 11 and leaves
    // the list empty.
    if (extra[0] != u'd' || extra[1] != u'f')
    {
        return DB_BAD_RECORD;
    }
    std::uint8_t stored[VelnoDataHasher::DigestSize];
    for (std::size_t i = 0; i < sizeof stored; ++i)
    {
        // Each unit holds one digest byte in its low 8 bits, as SaveDataFromList stores it.
        stored[i] = static_cast<std::uint8_t>(extra[kMarkerUnits + i] & 0xFF);
    }
    const std::uint64_t length = m_file->GetLength();
    const std::uint64_t available = length > DBFileHeader::Size ? length - DBFileHeader::Size : 0;
    // Example: a count of 3 needs 3 * 4112 = 12336 bytes after the header. The product is 64-bit,
    // so a count near 2^32 cannot wrap.
    if (count * RecordBytes > available)
    {
        return DB_BAD_RECORD;
    }
    m_items.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        KeyItem& item = m_items.emplace_back();
        const int result = ReadItemFromFile(&item);
        if (result != DB_OK)
        {
            // The failing item is wiped and removed; the items read before it stay in the list.
            OPENSSL_cleanse(&item, sizeof item);
            m_items.pop_back();
            return result;
        }
    }
    // The digest covers the items in memory, in file order; on a mismatch every item is wiped.
    if (m_hasher.verifyHash(m_items.data(), m_items.size() * sizeof(KeyItem), stored) != SEC_OK)
    {
        Clear();
        return DB_BAD_RECORD;
    }
    return DB_OK;
}

int FmKeyDB::SaveDataFromList()
{
    if (m_writable == 0)
    {
        return DB_NOT_WRITABLE;
    }
    std::unique_ptr<std::uint8_t[]> digest;
    int digestLength = 0;
    if (m_hasher.hash(m_items.data(), m_items.size() * sizeof(KeyItem), digest, &digestLength) !=
        SEC_OK)
    {
        return DB_FILE_ERROR;
    }
    // Every unit behind the marker and the digest is zero.
    char16_t extra[DBFileHeader::ExtraUnits] = {u'd', u'f'};
    for (int i = 0; i < digestLength; ++i)
    {
        extra[kMarkerUnits + i] = digest[i];
    }
    // The header goes first; the items follow until the first write that fails.
    int result = WriteFileHeader(static_cast<std::uint32_t>(m_items.size()), extra);
    for (const KeyItem& item : m_items)
    {
        if (result != DB_OK)
        {
            break;
        }
        result = WriteItemToFile(&item);
    }
    return result;
}

int FmKeyDB::GetKeyById(int id, KeyItem* out)
{
    for (const KeyItem& item : m_items)
    {
        if (item.id == id)
        {
            *out = item;
            return DB_OK;
        }
    }
    return DB_NO_ITEM;
}

int FmKeyDB::Load(bool* created)
{
    int result = OpenDBFile(1, created);
    if (result != DB_OK)
    {
        return result;
    }
    // A database that was just created has nothing to load, so the result of the open stands.
    if (!*created)
    {
        result = LoadDataToList();
    }
    CloseDBFile(0);
    return result;
}

int FmKeyDB::Save(bool* created)
{
    const int result = OpenDBFile(0, created);
    if (result != DB_OK)
    {
        return result;
    }
    // Writing into the memory image does not fail short of exhausted memory, which is raised.
    SaveDataFromList();
    return CloseDBFile(1);
}
