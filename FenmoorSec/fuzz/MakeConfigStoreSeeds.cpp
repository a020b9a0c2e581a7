// Writes the seed corpus of the configuration store fuzzer into the folder given as its
// argument: store files under the fuzzer's key that reach the interesting paths of
// decryptFromFile.

#include "FenmoorSec/fuzz/ConfigFuzzKey.h"
#include "FenmoorSec/tests/SecTestSupport.h"

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    using SecTest::Bytes;
    const Bytes key(reinterpret_cast<const char*>(ConfigFuzzKey), sizeof ConfigFuzzKey);
    const Bytes text = "SystemSettings.Logging.MaxFiles=\"5\"\r\nSystemSettings.Name=\"x\"\r\n";
    const std::pair<const char*, Bytes> seeds[] = {
        {"markers-only", "[V10:S,B][E,B]"},
        {"one-record", SecTest::ConfigContainerOf(text, key)},
        {"empty-record", "[V10:S,B]" + SecTest::RecordOf("", key) + "[E,B]"},
        {"two-records", "[V10:S,B]" + SecTest::RecordOf(text.substr(0, 20), key) +
                            SecTest::RecordOf(text.substr(20), key) + "[E,B]"},
        // Broken off within its record, before the trailer marker.
        {"cut-off", "[V10:S,B]" + SecTest::RecordOf(text, key).substr(0, 40) + "[E,B]"},
        {"length-too-large", "[V10:S,B]" +
                                 SecTest::RawCbc(key, SecTest::ConfiguredIv(),
                                                 SecTest::PlainRecord("abcdefgh", 9), true) +
                                 "[E,B]"},
    };
    for (const auto& [name, bytes] : seeds)
    {
        SecTest::WriteBytes((folder / name).wstring(), bytes);
    }
    return 0;
}
