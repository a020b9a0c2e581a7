// Any bytes as the key database file, and any bytes as its plain image, go through DecryptFile
// and LoadDataToList. Whatever they hold, the result is a code: no crash, no read outside a
// buffer, no allocation beyond what the input holds. An image must also come back unchanged
// from its own container.
//
// The containers are opened and made behind the full records of the build (FullRecords.h). The
// database layer reads the image as one piece whatever records it came from, so it gets the
// input as it is, without them.

#include "FenmoorSec/FmKeyDB.h"
#include "FenmoorSec/SecResultCodes.h"
#include "FenmoorSec/WipingMemFile.h"
#include "FenmoorSec/fuzz/FullRecords.h"
#include "FenmoorSec/tests/SecTestSupport.h"
#include "Platform/CFile.h"
#include "Platform/CMemFile.h"
#include "testing/TemporaryDirectory.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

using SecFuzz::Bytes;

constexpr std::uint64_t kMarkersSize = EncryptedContainer::MarkersSize;

const std::wstring& Folder()
{
    static const Testing::TemporaryDirectory directory;
    static const std::wstring path = directory.Path().wstring() + L"/";
    return path;
}

void WriteKeyDBFile(const Bytes& bytes)
{
    Platform::CFile file;
    if (!file.Open(Folder() + L"fmk.db", Platform::CFile::modeCreate | Platform::CFile::modeWrite |
                                             Platform::CFile::shareExclusive))
    {
        std::abort();
    }
    file.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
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

// A file no longer than its markers is an empty database and one with a wrong marker opens to
// nothing. Any other opens to no more plain bytes than it holds, and its full records open
// whatever follows them. The image grows record by record in a wiping memory file, as a load's
// does.
void OpenContainer(FmKeyDB& cipher, const SecFuzz::FullRecordInput& input)
{
    Platform::CMemFile file = SecFuzz::Reading(input.File());
    WipingMemFile image;
    const int result = cipher.DecryptFile(file, image);
    const std::uint64_t size = input.File().size();
    const bool opened = result == SEC_OK || result == SEC_ENC_ERROR;
    if ((!opened && result != SEC_SIGNATURE_ERROR) ||
        (size <= kMarkersSize && (result != SEC_OK || image.GetLength() != 0)) ||
        (!opened && image.GetLength() != 0) ||
        (size > kMarkersSize && image.GetLength() + kMarkersSize > size) ||
        (opened && !input.BeginsWithFullPlain(image)))
    {
        std::abort();
    }
}

// The image must come back unchanged from its own container.
void RoundTrip(FmKeyDB& cipher, const Bytes& image)
{
    Platform::CMemFile source = SecFuzz::Reading(image);
    static Platform::CMemFile container;
    static Platform::CMemFile back;
    if (cipher.EncryptFile(source, SecFuzz::Emptied(container)) != SEC_OK ||
        cipher.DecryptFile(container, SecFuzz::Emptied(back)) != SEC_OK ||
        back.GetLength() != image.size() || !SecFuzz::BeginsWith(back, image.data(), image.size()))
    {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static SecFuzz::FullRecordInput input(SecTest::ConfiguredKey());
    input.Take(data, size);

    FmKeyDB cipher(L"");
    OpenContainer(cipher, input);
    RoundTrip(cipher, input.Plain());

    // The input as the key database file, and as the plain image of one.
    WriteKeyDBFile(input.Input());
    LoadKeyDBFile(input.Input().size());
    const Bytes container = SecTest::ContainerOf(input.Input());
    WriteKeyDBFile(container);
    LoadKeyDBFile(container.size());
    return 0;
}
