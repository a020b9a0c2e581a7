// Any bytes as the configuration store's file go through decryptFromFile, and any bytes as the
// store's content through encryptToFile and back. Whatever they hold, the result is a code: no
// crash, no read outside a buffer, never more plain bytes than the file holds. Content must
// come back unchanged from its own container, whose size the record layout fixes.

#include "FenmoorSec/SecConfigStore.h"
#include "FenmoorSec/fuzz/ConfigFuzzKey.h"
#include "FenmoorSec/fuzz/WorkingCorpus.h"
#include "FenmoorSec/tests/SecTestSupport.h"
#include "Platform/CMemFile.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

constexpr std::uint64_t kMarkersSize = 14;
constexpr std::uint64_t kChunkSize = 0x100000;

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
void RoundTrip(const std::uint8_t* plain, std::size_t size)
{
    Platform::CMemFile content;
    content.Write(plain, static_cast<std::uint32_t>(size));
    Platform::CMemFile container;
    Platform::CMemFile back;
    if (SecConfigStore::encryptToFile(content, container, ConfigFuzzKey) != 0 ||
        container.GetLength() != ContainerSize(size) ||
        SecConfigStore::decryptFromFile(container, back, ConfigFuzzKey) != 0)
    {
        std::abort();
    }
    const SecTest::Bytes restored = SecTest::ContentOf(back);
    if (restored.size() != size || (size > 0 && std::memcmp(restored.data(), plain, size) != 0))
    {
        std::abort();
    }
}

} // namespace

// A store of three records: two full ones and a short last one.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    std::vector<std::uint8_t> text;
    const char line[] = "SystemSettings.Logging.MaxFiles=\"5\"\r\n";
    while (text.size() < 2 * kChunkSize + 1000)
    {
        text.insert(text.end(), line, line + sizeof line - 1);
    }
    Platform::CMemFile content;
    content.Write(text.data(), static_cast<std::uint32_t>(text.size()));
    Platform::CMemFile container;
    if (SecConfigStore::encryptToFile(content, container, ConfigFuzzKey) != 0)
    {
        std::abort();
    }
    AddToWorkingCorpus(*argc, *argv, "three-records", SecTest::ContentOf(container));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The input as the store's file.
    Platform::CMemFile file;
    file.Write(data, static_cast<std::uint32_t>(size));
    Platform::CMemFile plain;
    const int result = SecConfigStore::decryptFromFile(file, plain, ConfigFuzzKey);
    // Shorter than its markers it is malformed; the markers alone hold nothing.
    if ((result != 0 && result != 800) || (size < kMarkersSize && result != 800) ||
        (size == kMarkersSize && (result != 0 || plain.GetLength() != 0)))
    {
        std::abort();
    }
    if (result == 0)
    {
        if (plain.GetLength() + kMarkersSize > size)
        {
            std::abort();
        }
        const SecTest::Bytes opened = SecTest::ContentOf(plain);
        RoundTrip(reinterpret_cast<const std::uint8_t*>(opened.data()), opened.size());
    }

    // The input as the store's content.
    RoundTrip(data, size);
    return 0;
}
