#pragma once

#include "FenmoorSec/EncryptedDBFile.h"
#include "FenmoorSec/KeyItem.h"
#include "FenmoorSec/VelnoDataHasher.h"

#include <vector>

// The key database "fmk.db": an EncryptedDBFile whose plain image is a DBFileHeader (id
// "db_fm01_001_000", version 0x00010001, the item count) followed by one record per key
// (record size 4108, then the KeyItem). The header's extra area holds the marker "df" in its
// units 0 and 1 and the database digest in units 2 to 33, one byte per unit: the
// VelnoDataHasher digest of all items in file order. Bytes behind the last item are not read.
//
// The keys live in an in-memory list, filled by LoadDataToList and written by
// SaveDataFromList. Result codes are those of the database layer (DBResult.h). Not
// thread-safe.
class FmKeyDB : public EncryptedDBFile
{
public:
    static constexpr std::uint32_t Version = 0x00010001;
    static constexpr std::int32_t RecordSize = sizeof(KeyItem);
    // Plain bytes per item: the record size field and the item.
    static constexpr std::uint64_t RecordBytes = 4 + sizeof(KeyItem);

    // `directory` ends in a separator; the file is `directory` + "fmk.db". Null is the empty
    // directory.
    explicit FmKeyDB(const wchar_t* directory);
    // Wipes and releases every item, then closes an open database without saving.
    ~FmKeyDB() override;

    // Nothing needs preparing here: 1.
    int Init() override;
    // 4108.
    int GetItemSize() override;
    void GetItemCount(int* count) override;
    // Wipes and releases every item; 1.
    int Clear() override;

    // Reads the open database from the current position into the list, replacing what it
    // held. 1; 3 when opened for writing; 9 or 10 for a header of another version or
    // database; 11 for a missing "df" marker, a count the image cannot hold (both before any
    // item is read), a bad record (the items before it stay in the list) or a digest that
    // differs (the list is emptied); or a file error code.
    int LoadDataToList();
    // Writes a header with a fresh digest and every item of the list at the current position.
    // An image that held more keeps its old bytes behind the last item. 1; 2 when opened for
    // reading; or the code of the first failing write.
    int SaveDataFromList();
    // Copies the first item in list order with that id into *out: 1, or 7 when there is none.
    int GetKeyById(int id, KeyItem* out);
    // Opens for reading, loads and closes: the result of the open or of the load.
    int Load(bool* created);
    // Opens for writing, saves the list and closes with saving: the result of the open or of
    // the close.
    int Save(bool* created);

private:
    std::vector<KeyItem> m_items;
    VelnoDataHasher m_hasher;
};
