// Writes the seed corpus of the key database fuzzer into the folder given as its argument:
// key database files, and plain images, that reach the interesting paths of DecryptFile and
// LoadDataToList.

#include "FenmoorSec/tests/SecTestSupport.h"

#include <cstdio>
#include <filesystem>

namespace
{

using SecTest::Bytes;

Bytes Record(const Bytes& data)
{
    return SecTest::RawCbc(SecTest::ConfiguredKey(), SecTest::ConfiguredIv(),
                           SecTest::PlainRecord(data, data.size()), true);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    const KeyItem key22 = SecTest::MakeItem(1, 22, 32, 0x11);
    const KeyItem key33 = SecTest::MakeItem(2, 33, 48, 0x22);
    const KeyItem other22 = SecTest::MakeItem(3, 22, 4096, 0x33);

    Bytes badRecordSize = SecTest::KeyDBImage({key22, key33});
    SecTest::PutUint32(badRecordSize, SecTest::ItemOffset(1) - 4, 4109);
    Bytes countTooLarge = SecTest::KeyDBImage({key22});
    SecTest::PutUint32(countTooLarge, SecTest::kCountOffset, 3);
    const Bytes image = SecTest::KeyDBImage({key22});
    const Bytes twoKeys = SecTest::ContainerOf(SecTest::KeyDBImage({key22, key33}));

    const std::pair<const char*, Bytes> seeds[] = {
        {"empty-database", SecTest::ContainerOf(SecTest::KeyDBImage({}))},
        {"two-keys", twoKeys},
        {"same-id-twice", SecTest::ContainerOf(SecTest::KeyDBImage({key22, other22}))},
        {"bad-record-size", SecTest::ContainerOf(badRecordSize)},
        {"count-too-large", SecTest::ContainerOf(countTooLarge)},
        // The image cut into three records of its own.
        {"three-records", "[V10:S,B]" + Record(image.substr(0, 2000)) +
                              Record(image.substr(2000, 3000)) + Record(image.substr(5000)) +
                              "[E,B]"},
        // Broken off within its record, before the trailer marker.
        {"cut-off", twoKeys.substr(0, twoKeys.size() - 5 - 24) + "[E,B]"},
        {"markers-only", "[V10:S,B][E,B]"},
        {"plain-image", image},
    };
    for (const auto& [name, bytes] : seeds)
    {
        SecTest::WriteBytes((folder / name).wstring(), bytes);
    }
    return 0;
}
