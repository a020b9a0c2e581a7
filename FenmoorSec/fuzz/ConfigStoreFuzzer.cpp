// Any bytes as the configuration store's file go through decryptFromFile, and any bytes as the
// store's content through encryptToFile and back, behind the full records of the build
// (FullRecords.h). Whatever they hold, the result is a code: no crash, no read outside a
// buffer, never more plain bytes than the file holds, and the full records open whatever
// follows them. Content must come back unchanged from its own container, whose size the record
// layout fixes.

#include "FenmoorSec/SecConfigStore.h"
#include "FenmoorSec/SecResultCodes.h"
#include "FenmoorSec/WipingMemFile.h"
#include "FenmoorSec/fuzz/ConfigFuzzKey.h"
#include "FenmoorSec/fuzz/FullRecords.h"
#include "Platform/CMemFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace
{

using SecFuzz::Bytes;

constexpr std::uint64_t kMarkersSize = EncryptedContainer::MarkersSize;
constexpr std::uint64_t kChunkSize = EncryptedContainer::ChunkSize;

// The container of `size` plain bytes: the markers and one record per chunk, each the chunk
// with its 8-byte length field padded to whole 16-byte blocks.
std::uint64_t ContainerSize(std::uint64_t size)
{
    std::uint64_t total = kMarkersSize;
    for (std::uint64_t done = 0; done < size; done += kChunkSize)
    {
        const std::uint64_t chunk = size - done < kChunkSize ? size - done : kChunkSize;
        total += (8 + chunk + 15) / 16 * 16;
    }
    return total;
}

// `plain` must come back unchanged from its own container.
void RoundTrip(const Bytes& plain)
{
    Platform::CMemFile content = SecFuzz::Reading(plain);
    static Platform::CMemFile container;
    static Platform::CMemFile back;
    if (SecConfigStore::encryptToFile(content, SecFuzz::Emptied(container), ConfigFuzzKey) !=
            SEC_OK ||
        container.GetLength() != ContainerSize(plain.size()) ||
        SecConfigStore::decryptFromFile(container, SecFuzz::Emptied(back), ConfigFuzzKey) !=
            SEC_OK ||
        back.GetLength() != plain.size() || !SecFuzz::BeginsWith(back, plain.data(), plain.size()))
    {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static SecFuzz::FullRecordInput input(
        Bytes(reinterpret_cast<const char*>(ConfigFuzzKey), sizeof ConfigFuzzKey));
    input.Take(data, size);

    // The input as the store's file, opened into a wiping memory file as a reader of the store
    // does.
    Platform::CMemFile file = SecFuzz::Reading(input.File());
    WipingMemFile plain;
    const int result = SecConfigStore::decryptFromFile(file, plain, ConfigFuzzKey);
    // Shorter than its markers it is malformed; the markers alone hold nothing.
    const std::uint64_t fileSize = input.File().size();
    if ((result != SEC_OK && result != SEC_ENC_ERROR) ||
        (fileSize < kMarkersSize && result != SEC_ENC_ERROR) ||
        (fileSize == kMarkersSize && (result != SEC_OK || plain.GetLength() != 0)) ||
        plain.GetLength() + kMarkersSize > std::max(fileSize, kMarkersSize) ||
        !input.BeginsWithFullPlain(plain))
    {
        std::abort();
    }
    if (result == SEC_OK)
    {
        Bytes opened(plain.GetLength() - input.FullPlainSize(), '\0');
        plain.Seek(static_cast<std::int64_t>(input.FullPlainSize()), Platform::CFile::begin);
        plain.Read(opened.data(), static_cast<std::uint32_t>(opened.size()));
        RoundTrip(opened);
    }

    // The input as the store's content.
    RoundTrip(input.Plain());
    return 0;
}
