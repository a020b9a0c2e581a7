// Any bytes as the key database file, and any bytes as its plain image, go through DecryptFile
// and LoadDataToList. Whatever they hold, the result is a code: no crash, no read outside a
// buffer, no allocation beyond what the input holds. An image must also come back unchanged
// from its own container.

#include "FenmoorSec/FmKeyDB.h"
#include "FenmoorSec/fuzz/WorkingCorpus.h"
#include "FenmoorSec/tests/SecTestSupport.h"
#include "Platform/CFile.h"
#include "Platform/CMemFile.h"
#include "testing/TemporaryDirectory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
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
    AddToWorkingCorpus(*argc, *argv, "three-records-of-keys",
                       SecTest::ContainerOf(SecTest::KeyDBImage(items)));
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
    const SecTest::Bytes restored = SecTest::ContentOf(back);
    if (restored.size() != size || (size > 0 && std::memcmp(restored.data(), data, size) != 0))
    {
        std::abort();
    }
    const SecTest::Bytes containerBytes = SecTest::ContentOf(container);
    WriteKeyDBFile(reinterpret_cast<const std::uint8_t*>(containerBytes.data()),
                   containerBytes.size());
    LoadKeyDBFile(containerBytes.size());
    return 0;
}
