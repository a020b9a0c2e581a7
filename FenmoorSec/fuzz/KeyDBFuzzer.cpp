// Any bytes as the key database file, and any bytes as its plain image, go through DecryptFile
// and LoadDataToList. Whatever they hold, the result is a code: no crash, no read outside a
// buffer, no allocation beyond what the input holds. An image must also come back unchanged
// from its own container.

#include "FenmoorSec/DBFileHeader.h"
#include "FenmoorSec/FmKeyDB.h"
#include "FenmoorSec/VelnoDataHasher.h"
#include "FenmoorSec/fuzz/WorkingCorpus.h"
#include "Platform/CFile.h"
#include "Platform/CMemFile.h"
#include "testing/TemporaryDirectory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{

const std::wstring& Folder()
{
    static const Testing::TemporaryDirectory directory;
    static const std::wstring path = directory.Path().wstring() + L"/";
    return path;
}

void WriteKeyDBFile(const std::uint8_t* data, std::size_t size)
{
    Platform::CFile file;
    if (!file.Open(Folder() + L"fmk.db", Platform::CFile::modeCreate | Platform::CFile::modeWrite |
                                             Platform::CFile::shareExclusive))
    {
        std::abort();
    }
    file.Write(data, static_cast<std::uint32_t>(size));
}

// Opens, decrypts and loads the file of `fileSize` bytes, as a key lookup does. The result is
// a load code, and the list holds no more items than the file has room for.
void LoadKeyDBFile(std::size_t fileSize)
{
    FmKeyDB db(Folder().c_str());
    bool created = true;
    const int result = db.Load(&created);
    int count = -1;
    db.GetItemCount(&count);
    const bool known = result == 1 || result == 9 || result == 10 || result == 11;
    const bool fits = count >= 0 && 2088 + static_cast<std::uint64_t>(count) * 4112 <= fileSize;
    if (created || !known || (result != 1 && result != 11 && count != 0) || (count > 0 && !fits))
    {
        std::abort();
    }
}

std::vector<std::uint8_t> ContentOf(Platform::CFile& file)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.GetLength()));
    file.SeekToBegin();
    file.Read(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return bytes;
}

} // namespace

// The container of a sound database of 520 keys, whose plain image takes three records.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    std::vector<KeyItem> items(520);
    for (std::size_t i = 0; i < items.size(); ++i)
    {
        items[i].id = static_cast<std::int32_t>(i);
        items[i].length = 32;
        std::memset(items[i].data, static_cast<int>(i), 32);
    }
    std::unique_ptr<std::uint8_t[]> digest;
    int digestLength = 0;
    VelnoDataHasher().hash(items.data(), items.size() * sizeof(KeyItem), digest, &digestLength);
    DBFileHeader header;
    std::copy(std::begin(u"db_fm01_001_000"), std::end(u"db_fm01_001_000"), header.databaseId);
    header.version = FmKeyDB::Version;
    header.itemCount = static_cast<std::uint32_t>(items.size());
    header.extraArea[0] = u'd';
    header.extraArea[1] = u'f';
    std::copy(digest.get(), digest.get() + digestLength, header.extraArea + 2);
    std::uint8_t headerBytes[DBFileHeader::Size];
    header.ToBytes(headerBytes);
    Platform::CMemFile image;
    image.Write(headerBytes, sizeof headerBytes);
    for (const KeyItem& item : items)
    {
        const std::uint32_t recordSize = FmKeyDB::RecordSize;
        image.Write(&recordSize, sizeof recordSize);
        image.Write(&item, sizeof item);
    }
    Platform::CMemFile container;
    if (FmKeyDB(L"").EncryptFile(image, container) != 0)
    {
        std::abort();
    }
    AddToWorkingCorpus(*argc, *argv, "three-records-of-keys", ContentOf(container));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The input as the container file.
    WriteKeyDBFile(data, size);
    LoadKeyDBFile(size);

    // The input as the plain image.
    FmKeyDB cipher(L"");
    Platform::CMemFile image;
    image.Write(data, static_cast<std::uint32_t>(size));
    Platform::CMemFile container;
    Platform::CMemFile back;
    if (cipher.EncryptFile(image, container) != 0 || cipher.DecryptFile(container, back) != 0)
    {
        std::abort();
    }
    const std::vector<std::uint8_t> restored = ContentOf(back);
    if (restored.size() != size || (size > 0 && std::memcmp(restored.data(), data, size) != 0))
    {
        std::abort();
    }
    const std::vector<std::uint8_t> containerBytes = ContentOf(container);
    WriteKeyDBFile(containerBytes.data(), containerBytes.size());
    LoadKeyDBFile(containerBytes.size());
    return 0;
}
