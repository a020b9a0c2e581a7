/*
 * Tests ExtractImage and FreeImageData, mostly through Testing::Extract, whose Extraction carries
 * one call's result, console text, payload, segments and regions. Table-driven cases cover the
 * sub-block walk that fixes where the data area starts, how data blocks join into segments, which
 * regions a segment drops, and malformed images. A randomised test compares region dropping with a
 * direct loop over the stated rule. Further tests cover the argument checks, repeated release, an
 * allocation failure at each successive allocation, and concurrent calls on one image.
 */
#include "Tarnwick/Tarnwick.h"
#include "Tarnwick/tests/TarnwickTestSupport.h"
#include "testing/AllocationHooks.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include <gtest/gtest.h>

namespace
{

using Testing::Bytes;
using Testing::Extraction;
using Testing::ImageBuilder;
using Testing::WorkedExample;

Extraction Extract(const Bytes& image)
{
    return Testing::Extract(ExtractImage, FreeImageData, image, static_cast<int>(image.size()));
}

// Lets a test pass a length shorter than the bytes, or a negative one, over the same image.
Extraction Extract(const Bytes& image, int length)
{
    return Testing::Extract(ExtractImage, FreeImageData, image, length);
}

// Builds the expected console text: each visit to a data-block tag in the sub-block walk prints
// "datablock!" with no separator.
std::string Repeat(const std::string& text, std::size_t times)
{
    std::string repeated;
    for (std::size_t i = 0; i < times; ++i)
    {
        repeated += text;
    }
    return repeated;
}

void ExpectNothingHandedOut(const Extraction& extraction)
{
    EXPECT_FALSE(extraction.payloadHandedOut);
    EXPECT_TRUE(extraction.segments.empty());
    EXPECT_TRUE(extraction.regions.empty());
}

// Segment triples decode as start & 0xFFFFFF, length and top byte minus 1. So {0, 6, 0} is
// 0x01000000 for 6 bytes, {0, 1, 1} is 0x02000000 for 1 byte, and the region is 0x01FFFF00 for
// 0x100 bytes. That region ends exactly at the second segment's start. It stays because the second
// test needs rs + rl to be strictly above ss, and 0x02000000 is not above 0x02000000.
TEST(ExtractImageTest, WorkedExample)
{
    ASSERT_EQ(WorkedExample().size(), 76u);
    const Extraction extraction = Extract(WorkedExample());
    EXPECT_EQ(extraction.result, TARNWICK_OK);
    EXPECT_EQ(extraction.output, "datablock!");
    EXPECT_EQ(extraction.payload, Bytes({0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6}));
    EXPECT_EQ(extraction.segments, std::vector<ImageSegment>({{0, 6, 0}, {0, 1, 1}}));
    EXPECT_EQ(extraction.regions, std::vector<ImageRegion>({{0xFFFF00, 0x100, 0}}));
}

TEST(ExtractImageTest, FuzzSeedIsTheWorkedExample)
{
    // The seed file named by TARNWICK_FUZZ_SEED must equal WorkedExample byte for byte, so the
    // fuzzer starts from an image that parses fully.
    std::ifstream seed(TARNWICK_FUZZ_SEED, std::ios::binary);
    ASSERT_TRUE(seed.is_open());
    const Bytes bytes{std::istreambuf_iterator<char>(seed), std::istreambuf_iterator<char>()};
    EXPECT_EQ(bytes, WorkedExample());
}

// The sub-block walk decides where the data area starts; each case ends with data blocks that
// show where that was.
struct WalkCase
{
    const char* name;
    Bytes image;
    std::string output;
    Bytes payload;
    std::vector<ImageRegion> regions;
};

TEST(ExtractImageTest, SubBlockWalk)
{
    const Bytes block = ImageBuilder(0).DataBlock(0x01000000, {0xAB}).Image();
    // ImageBuilder(0) writes the 9-byte header first, so dropping those bytes leaves one bare data
    // block that can follow any sub-blocks.
    const Bytes afterHeader(block.begin() + 9, block.end());
    // Traces: with count 3, C0 00 takes 2 bytes and the walk then sits on 0x14 for two passes of
    // size 0. An unknown tag also takes 0 bytes, so the data walk starts at 0x01, skips 10 bytes
    // and never sees the filler 0x14s. With n = 19, size is 21 and 19 / 8 gives 2 entries; the
    // last three bytes go unread. A length byte of 0xFE gives size 0. The data walk then skips the
    // 10 bytes starting at 0xC9.
    const std::vector<WalkCase> cases{
        {"count 0: the data area starts at offset 9",
         ImageBuilder(0).Raw(afterHeader).Image(),
         "",
         {0xAB},
         {}},
        {"negative count: no sub-block is visited",
         ImageBuilder(-5).Raw(afterHeader).Image(),
         "",
         {0xAB},
         {}},
        {"0x14 as the second of three sub-blocks is visited twice",
         ImageBuilder(3).Raw({0xC0, 0x00}).Raw(afterHeader).Image(),
         "datablock!datablock!",
         {0xAB},
         {}},
        {"unknown tag at offset 9: the data walk skips 10 bytes from there",
         ImageBuilder(2)
             .Raw({0x01, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14})
             .Raw(afterHeader)
             .Image(),
         "Unknown subblock!Unknown subblock!",
         {0xAB},
         {}},
        {"region table with n = 19: two entries, 21 bytes",
         ImageBuilder(1)
             .Raw({0xC8, 0x13, 0x05, 0,    0, 0, 0x05, 0,    0,    0x10, 0x06,
                   0,    0,    0,    0x06, 0, 0, 0x20, 0x14, 0x14, 0x14})
             .Raw(afterHeader)
             .Image(),
         "",
         {0xAB},
         {{0, 0x10, 4}, {0, 0x20, 5}}},
        {"region table with n = 7: no entry, 9 bytes",
         ImageBuilder(1).Raw({0xC8, 0x07, 0x05, 0, 0, 0, 0x05, 0, 0x14}).Raw(afterHeader).Image(),
         "",
         {0xAB},
         {}},
        {"skipped sub-block of size 0 (length byte -2) stays put",
         ImageBuilder(3).Raw({0xC9, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0}).Raw(afterHeader).Image(),
         "",
         {0xAB},
         {}},
        {"sub-blocks ending at the image's end leave an empty data area",
         ImageBuilder(2).Raw({0xDE, 0x00}).RegionTable({{0x05000000, 0x05000010}}).Image(),
         "",
         {},
         {{0, 0x10, 4}}},
    };
    for (const WalkCase& walk : cases)
    {
        SCOPED_TRACE(walk.name);
        const Extraction extraction = Extract(walk.image);
        EXPECT_EQ(extraction.result, TARNWICK_OK);
        EXPECT_EQ(extraction.output, walk.output);
        EXPECT_EQ(extraction.payload, walk.payload);
        EXPECT_EQ(extraction.regions, walk.regions);
    }
}

// The walk makes min(0x7FFFFFFF, image size) passes. Each pass sits on the data block's 0x14 at
// offset 9, so the text repeats exactly image.size() times and the data area still starts there.
TEST(ExtractImageTest, SubBlockCountBeyondTheImageEndsTheWalkWithinTheImage)
{
    const Bytes image = ImageBuilder(0x7FFFFFFF).DataBlock(0x01000000, {1, 2, 3}).Image();
    const Extraction extraction = Extract(image);
    EXPECT_EQ(extraction.result, TARNWICK_OK);
    EXPECT_EQ(extraction.output, Repeat("datablock!", image.size()));
    EXPECT_EQ(extraction.payload, Bytes({1, 2, 3}));
}

struct SegmentCase
{
    const char* name;
    std::vector<std::pair<std::uint32_t, Bytes>> blocks;
    std::vector<ImageSegment> segments;
};

TEST(ExtractImageTest, DataBlocksFormSegmentsOfAdjoiningAddresses)
{
    // The triples come from MakeTriple. For example, 0x01FFFFFE + 2 reaches 0x02000000, so that
    // run joins and keeps area byte 1, giving 0. 0xFFFFFFFF + 1 wraps to 0, so those blocks join
    // too, and area byte 0xFF as a signed byte is -1, minus 1 gives -2. 0x80 gives -128 - 1 =
    // -129. An overlap opens a new segment because only an exact match with the previous end
    // joins. Two empty blocks at one address adjoin, which gives one segment of length 0.
    const std::vector<SegmentCase> cases{
        {"adjoining", {{0x01000000, {1, 2, 3, 4}}, {0x01000004, {5, 6}}}, {{0, 6, 0}}},
        {"gap", {{0x01000000, {1, 2, 3, 4}}, {0x01000005, {5}}}, {{0, 4, 0}, {5, 1, 0}}},
        {"overlap", {{0x01000000, {1, 2, 3, 4}}, {0x01000002, {5, 6}}}, {{0, 4, 0}, {2, 2, 0}}},
        {"descending", {{0x01000010, {1, 2}}, {0x01000000, {3, 4}}}, {{0x10, 2, 0}, {0, 2, 0}}},
        {"run across an area boundary keeps its first area",
         {{0x01FFFFFE, {1, 2}}, {0x02000000, {3, 4, 5}}},
         {{0xFFFFFE, 5, 0}}},
        {"run across the end of the address space",
         {{0xFFFFFFFF, {1}}, {0x00000000, {2}}},
         {{0xFFFFFF, 2, -2}}},
        {"load address 0", {{0, {1, 2, 3}}}, {{0, 3, -1}}},
        {"area bytes 0x7F, 0x80 and 0xFF",
         {{0x7F000010, {1}}, {0x80000020, {2}}, {0xFF000030, {3}}},
         {{0x10, 1, 126}, {0x20, 1, -129}, {0x30, 1, -2}}},
        {"empty payloads still form a segment", {{0x03000000, {}}, {0x03000000, {}}}, {{0, 0, 2}}},
    };
    for (const SegmentCase& segmentCase : cases)
    {
        SCOPED_TRACE(segmentCase.name);
        ImageBuilder builder(0);
        Bytes payload;
        for (const auto& [address, bytes] : segmentCase.blocks)
        {
            builder.DataBlock(address, bytes);
            payload.insert(payload.end(), bytes.begin(), bytes.end());
        }
        const Extraction extraction = Extract(builder.Image());
        EXPECT_EQ(extraction.result, TARNWICK_OK);
        EXPECT_TRUE(extraction.payloadHandedOut);
        EXPECT_EQ(extraction.payload, payload);
        EXPECT_EQ(extraction.segments, segmentCase.segments);
    }
}

TEST(ExtractImageTest, BytesOtherThan0x14InTheDataAreaSkipTenBytes)
{
    // 0x15 at the data area's start skips all ten bytes, so its nine 0x14s are never read as
    // blocks. The trailing 0x00 skip passes the image's end, and that ends the loop with no error.
    const Bytes image = ImageBuilder(0)
                            .Raw({0x15, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14})
                            .DataBlock(0x01000000, {7})
                            .Raw({0x00, 0x14, 0x14})
                            .Image();
    const Extraction extraction = Extract(image);
    EXPECT_EQ(extraction.result, TARNWICK_OK);
    EXPECT_EQ(extraction.payload, Bytes({7}));
}

TEST(ExtractImageTest, ImageWithoutDataBlocksHandsOutEveryRegion)
{
    // The second region's end lies below its start, so end - start wraps to 0xFFFFFFF0, which
    // reads as -0x10 once cast to a signed 32-bit length.
    const Bytes image =
        ImageBuilder(1).RegionTable({{0x01000000, 0x01000100}, {0x02000010, 0x02000000}}).Image();
    const Extraction extraction = Extract(image);
    EXPECT_EQ(extraction.result, TARNWICK_OK);
    EXPECT_FALSE(extraction.payloadHandedOut);
    EXPECT_TRUE(extraction.segments.empty());
    EXPECT_EQ(extraction.regions, std::vector<ImageRegion>({{0, 0x100, 0}, {0x10, -0x10, 1}}));
}

// One segment [0x01000010, 0x01000020); which regions does it touch?
TEST(ExtractImageTest, RegionsTouchedBySegmentsAreDropped)
{
    struct RegionCase
    {
        const char* name;
        std::uint32_t start;
        std::uint32_t end;
        bool stays;
    };
    // Here ss + sl is 0x01000020. A region starting there is dropped because the first test
    // includes the segment's end. The wrapping region has length 0xFF000010, so rs + rl is 0x10
    // modulo 2^32. That is not above ss, and it stays. A region ending at 0x01000010 stays because
    // rs + rl must exceed ss.
    const std::vector<RegionCase> cases{
        {"ends exactly where the segment starts", 0x01000000, 0x01000010, true},
        {"reaches past the segment's start", 0x01000000, 0x01000011, false},
        {"starts at the segment's start", 0x01000010, 0x01000011, false},
        {"starts inside the segment", 0x01000018, 0x01000100, false},
        {"starts exactly at the segment's end", 0x01000020, 0x01000030, false},
        {"starts after the segment's end", 0x01000021, 0x01000030, true},
        {"lies in another area", 0x02000010, 0x02000020, true},
        {"wraps around from below the segment", 0x01000000, 0x00000010, true},
        {"empty region at the segment's end", 0x01000020, 0x01000020, false},
    };
    for (const RegionCase& region : cases)
    {
        SCOPED_TRACE(region.name);
        const Bytes image = ImageBuilder(1)
                                .RegionTable({{region.start, region.end}})
                                .DataBlock(0x01000010, Bytes(0x10, 0xEE))
                                .Image();
        const Extraction extraction = Extract(image);
        EXPECT_EQ(extraction.result, TARNWICK_OK);
        EXPECT_EQ(extraction.regions.size(), region.stays ? 1u : 0u);
    }
}

// The rule as it reads: regions from last to first, each tested against the segments in order.
std::vector<std::pair<std::uint32_t, std::uint32_t>>
RegionsLeftByTheRule(std::vector<std::pair<std::uint32_t, std::uint32_t>> regions,
                     const std::vector<std::pair<std::uint32_t, std::uint32_t>>& segments)
{
    // Walking from the last region keeps erase from shifting any index not yet visited. Each
    // region is erased at its first matching segment, and the break stops the inner loop over a
    // vector that has just changed.
    for (std::size_t r = regions.size(); r-- > 0;)
    {
        const std::uint32_t rs = regions[r].first;
        const std::uint32_t rl = regions[r].second;
        for (const auto& [ss, sl] : segments)
        {
            if ((rs >= ss && rs <= static_cast<std::uint32_t>(ss + sl)) ||
                (rs<ss&& static_cast<std::uint32_t>(rs + rl)> ss))
            {
                regions.erase(regions.begin() + static_cast<std::ptrdiff_t>(r));
                break;
            }
        }
    }
    return regions;
}

// Each round builds one region table of up to 15 entries. That is 120 bytes, within the signed
// size byte's limit of 127. The round adds up to five data blocks and checks the parser's kept
// regions, in table order, against the rule applied to the joined runs.
TEST(ExtractImageTest, RegionDroppingMatchesTheRuleOnRandomTables)
{
    // Addresses near area boundaries and the ends of the 32-bit range, where sums wrap.
    const std::vector<std::uint32_t> anchors{0x00000000, 0x00FFFFF0, 0x01000000, 0x01FFFFF8,
                                             0x7FFFFFF0, 0x80000000, 0xFFFFFFE0, 0xFFFFFFFC};
    // A fixed seed makes every round repeat across runs, so a failing round number printed by the
    // assertion can be replayed.
    std::mt19937 random(20240703);
    const auto address = [&]
    {
        return anchors[random() % anchors.size()] + static_cast<std::uint32_t>(random() % 48);
    };
    for (int round = 0; round < 500; ++round)
    {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> regions;
        const std::size_t regionCount = 1 + random() % 15;
        for (std::size_t i = 0; i < regionCount; ++i)
        {
            const std::uint32_t start = address();
            // One end in four is another random address, which is often below the start. That
            // makes lengths that wrap, as the parser's end - start does.
            const std::uint32_t end = random() % 4 == 0 ? address() : start + random() % 64;
            regions.emplace_back(start, end);
        }
        ImageBuilder builder(1);
        builder.RegionTable(regions);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> segments;
        const std::size_t blockCount = random() % 6;
        for (std::size_t i = 0; i < blockCount; ++i)
        {
            const std::uint32_t load = address();
            const Bytes payload(random() % 40, 0x5A);
            builder.DataBlock(load, payload);
            segments.emplace_back(load, static_cast<std::uint32_t>(payload.size()));
        }
        // Consecutive blocks whose addresses adjoin form one segment.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
        for (std::size_t i = 0; i < segments.size(); ++i)
        {
            // Joining uses the 32-bit sum as CollectDataBlocks does, so a block at 0 after one
            // ending at 0xFFFFFFFF + 1 also joins.
            if (i > 0 && segments[i].first == static_cast<std::uint32_t>(segments[i - 1].first +
                                                                         segments[i - 1].second))
            {
                runs.back().second += segments[i].second;
            }
            else
            {
                runs.push_back(segments[i]);
            }
        }
        for (auto& [start, end] : regions)
        {
            // Turns each (start, end) pair into (start, length) modulo 2^32, the form the parser
            // stores.
            end -= start;
        }

        std::vector<ImageRegion> expected;
        for (const auto& [start, length] : RegionsLeftByTheRule(regions, runs))
        {
            // Repeats MakeTriple's packing so the comparison is on the handed-out triples.
            expected.push_back({static_cast<std::int32_t>(start & 0xFFFFFF),
                                static_cast<std::int32_t>(length),
                                static_cast<std::int8_t>(start >> 24) - 1});
        }
        const Extraction extraction = Extract(builder.Image());
        ASSERT_EQ(extraction.result, TARNWICK_OK);
        ASSERT_EQ(extraction.regions, expected) << "round " << round;
    }
}

struct MalformedCase
{
    const char* name;
    Bytes image;
    int result;
};

TEST(ExtractImageTest, MalformedImagesGiveAResultAndNothingElse)
{
    const Bytes header = ImageBuilder(1).Image();
    const auto withCount = [](std::int32_t count, const Bytes& rest)
    {
        return ImageBuilder(count).Raw(rest).Image();
    };
    // The lead byte is checked before the length, so {0x00, 0x01} is not an image while {0xA2} is
    // a truncated header. Size bytes 0xFD, 0x80 and 0xF0 read as -3, -128 and -16, giving sizes
    // -1, -126 and -14. A size byte of 8 needs 10 bytes but only 9 follow. The last case declares
    // 3 payload bytes in bytes 6 to 8 but supplies 2.
    const std::vector<MalformedCase> cases{
        {"lead byte other than 0xA2", {0xA3, 0, 0, 0, 0, 0, 0, 0, 0, 0x14}, TARNWICK_NOT_AN_IMAGE},
        {"short image with another lead byte", {0x00, 0x01}, TARNWICK_NOT_AN_IMAGE},
        {"lead byte only", {0xA2}, TARNWICK_TRUNCATED_HEADER},
        {"header cut after 8 bytes", Bytes(header.begin(), header.end() - 1),
         TARNWICK_TRUNCATED_HEADER},
        {"count larger than the sub-blocks", withCount(2, {0xC0, 0x00}),
         TARNWICK_TRUNCATED_SUB_BLOCK},
        {"count 1 and nothing after the header", header, TARNWICK_TRUNCATED_SUB_BLOCK},
        {"size byte missing", withCount(1, {0xC0}), TARNWICK_TRUNCATED_SUB_BLOCK},
        {"skipped sub-block past the end", withCount(1, {0xC0, 0x05, 0xAA}),
         TARNWICK_TRUNCATED_SUB_BLOCK},
        {"region entry past the end", withCount(1, {0xC8, 0x08, 1, 0, 0, 0, 1, 0, 0}),
         TARNWICK_TRUNCATED_SUB_BLOCK},
        {"size -1 (length byte 0xFD)", withCount(1, {0xC0, 0xFD}), TARNWICK_BACKWARD_SUB_BLOCK},
        {"size -126 (length byte 0x80)", withCount(1, {0xD5, 0x80}), TARNWICK_BACKWARD_SUB_BLOCK},
        {"region table of negative size", withCount(1, {0xC8, 0xF0}), TARNWICK_BACKWARD_SUB_BLOCK},
        {"data block header past the end", withCount(0, {0x14, 0x01, 0x00, 0x00}),
         TARNWICK_TRUNCATED_DATA_BLOCK},
        {"payload past the end", withCount(0, {0x14, 1, 0, 0, 0, 0, 0, 0, 3, 0, 0xAA, 0xBB}),
         TARNWICK_TRUNCATED_DATA_BLOCK},
    };
    for (const MalformedCase& malformed : cases)
    {
        SCOPED_TRACE(malformed.name);
        const Extraction extraction = Extract(malformed.image);
        EXPECT_EQ(extraction.result, malformed.result);
        // No case reaches a 0x14 or unknown tag in the sub-block walk, so nothing is printed
        // before the failure.
        EXPECT_EQ(extraction.output, "");
        ExpectNothingHandedOut(extraction);
    }
}

TEST(ExtractImageTest, LengthBoundsTheImage)
{
    const Bytes& image = WorkedExample();
    const int length = static_cast<int>(image.size());

    // Cutting the last byte shortens the final payload. Length 0 fails in the header check, while
    // -1 is refused before any parsing.
    const Extraction lastByteCut = Extract(image, length - 1);
    EXPECT_EQ(lastByteCut.result, TARNWICK_TRUNCATED_DATA_BLOCK);
    ExpectNothingHandedOut(lastByteCut);

    const Extraction empty = Extract(image, 0);
    EXPECT_EQ(empty.result, TARNWICK_TRUNCATED_HEADER);
    ExpectNothingHandedOut(empty);

    const Extraction negative = Extract(image, -1);
    EXPECT_EQ(negative.result, TARNWICK_INVALID_ARGUMENT);
    ExpectNothingHandedOut(negative);
}

TEST(ExtractImageTest, NullPointersAreRejectedAndTheOtherOutputsCleared)
{
    const Bytes& image = WorkedExample();
    const int length = static_cast<int>(image.size());
    // missing picks the one null argument. When it is an output, that variable keeps its marker 1
    // or 5 and every other output is cleared. When it is the image, all six are cleared.
    for (int missing = 0; missing < 6; ++missing)
    {
        SCOPED_TRACE(missing);
        unsigned char* data = reinterpret_cast<unsigned char*>(1);
        int* segments = reinterpret_cast<int*>(1);
        int* regions = reinterpret_cast<int*>(1);
        int segmentCount = 5;
        int regionCount = 5;
        const int result = ExtractImage(
            missing == 0 ? nullptr : image.data(), length, missing == 1 ? nullptr : &data,
            missing == 2 ? nullptr : &segments, missing == 3 ? nullptr : &segmentCount,
            missing == 4 ? nullptr : &regions, missing == 5 ? nullptr : &regionCount);
        EXPECT_EQ(result, TARNWICK_INVALID_ARGUMENT);
        EXPECT_EQ(data, missing == 1 ? reinterpret_cast<unsigned char*>(1) : nullptr);
        EXPECT_EQ(segments, missing == 2 ? reinterpret_cast<int*>(1) : nullptr);
        EXPECT_EQ(segmentCount, missing == 3 ? 5 : 0);
        EXPECT_EQ(regions, missing == 4 ? reinterpret_cast<int*>(1) : nullptr);
        EXPECT_EQ(regionCount, missing == 5 ? 5 : 0);
    }
}

TEST(ExtractImageTest, FreeImageDataReleasesOnceAndLeavesNullsAlone)
{
    unsigned char* data = nullptr;
    int* segments = nullptr;
    int* regions = nullptr;
    int segmentCount = 0;
    int regionCount = 0;
    ASSERT_EQ(ExtractImage(WorkedExample().data(), static_cast<int>(WorkedExample().size()), &data,
                           &segments, &segmentCount, &regions, &regionCount),
              TARNWICK_OK);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(FreeImageData(&data, &segments, &regions), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(segments, nullptr);
    EXPECT_EQ(regions, nullptr);
    // A second call finds nothing to release.
    EXPECT_EQ(FreeImageData(&data, &segments, &regions), 0);
    // Null in place of a variable is skipped; the others are still released.
    ASSERT_EQ(ExtractImage(WorkedExample().data(), static_cast<int>(WorkedExample().size()), &data,
                           &segments, &segmentCount, &regions, &regionCount),
              TARNWICK_OK);
    // Null in the data and regions slots leaves those two arrays held, so the next call can still
    // release them.
    EXPECT_EQ(FreeImageData(nullptr, &segments, nullptr), 0);
    EXPECT_EQ(segments, nullptr);
    EXPECT_EQ(FreeImageData(&data, nullptr, &regions), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(regions, nullptr);
    // On the outputs of a call that returned 1.
    const unsigned char notAnImage[] = {0x00, 0x00};
    // Checks that the outputs of a failed call can be passed to FreeImageData as they are.
    ASSERT_EQ(ExtractImage(notAnImage, 2, &data, &segments, &segmentCount, &regions, &regionCount),
              TARNWICK_NOT_AN_IMAGE);
    EXPECT_EQ(FreeImageData(&data, &segments, &regions), 0);
}

TEST(ExtractImageTest, MemoryExhaustionReleasesEverythingAndSaysSo)
{
    const Bytes& image = WorkedExample();
    int failures = 0;
    // allowed rises from 0, so each allocation of the call in turn becomes the first to fail. The
    // loop ends at the first budget large enough for success, which is then released normally.
    for (std::size_t allowed = 0;; ++allowed)
    {
        SCOPED_TRACE(allowed);
        unsigned char* data = nullptr;
        int* segments = nullptr;
        int* regions = nullptr;
        int segmentCount = -1;
        int regionCount = -1;
        int result = 0;
        ::testing::internal::CaptureStdout();
        {
            // Capturing starts before the budget and is collected after it ends, so the capture's
            // own allocations never spend or exhaust it.
            Testing::AllocationFailure failure(allowed);
            result = ExtractImage(image.data(), static_cast<int>(image.size()), &data, &segments,
                                  &segmentCount, &regions, &regionCount);
        }
        ::testing::internal::GetCapturedStdout();
        if (result == TARNWICK_OK)
        {
            FreeImageData(&data, &segments, &regions);
            break;
        }
        ++failures;
        ASSERT_EQ(result, TARNWICK_OUT_OF_MEMORY);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(segments, nullptr);
        EXPECT_EQ(regions, nullptr);
        EXPECT_EQ(segmentCount, 0);
        EXPECT_EQ(regionCount, 0);
    }
    // The parser's arrays, the sorted segments and the three handed-out arrays each allocate.
    EXPECT_GE(failures, 8);
}

TEST(ExtractImageConcurrency, CallsOnManyThreadsDoNotShareState)
{
    ImageBuilder builder(1);
    builder.RegionTable({{0x01000000, 0x01000100}, {0x04000000, 0x04000010}});
    for (std::uint32_t block = 0; block < 64; ++block)
    {
        // Eight runs of eight adjoining blocks, with a gap of 16 bytes between runs.
        builder.DataBlock(0x01000000 + block * 16 + block / 8 * 16, Bytes(16, 0x33));
    }
    const Bytes image = builder.Image();
    const int length = static_cast<int>(image.size());

    unsigned char* data = nullptr;
    int* segments = nullptr;
    int* regions = nullptr;
    int segmentCount = 0;
    int regionCount = 0;
    ASSERT_EQ(
        ExtractImage(image.data(), length, &data, &segments, &segmentCount, &regions, &regionCount),
        TARNWICK_OK);
    // The single-threaded call's triples are the reference that every threaded call must match
    // exactly.
    const std::vector<int> expectedSegments(segments, segments + 3 * segmentCount);
    const std::vector<int> expectedRegions(regions, regions + 3 * regionCount);
    FreeImageData(&data, &segments, &regions);

    std::vector<std::thread> threads;
    std::vector<int> mismatches(8, 0);
    for (std::size_t t = 0; t < mismatches.size(); ++t)
    {
        // Each thread writes only its own slot of mismatches, and join orders those writes before
        // the final check. The image bytes are only read.
        threads.emplace_back(
            [&, t]
            {
                for (int call = 0; call < 200; ++call)
                {
                    unsigned char* threadData = nullptr;
                    int* threadSegments = nullptr;
                    int* threadRegions = nullptr;
                    int threadSegmentCount = 0;
                    int threadRegionCount = 0;
                    const int result =
                        ExtractImage(image.data(), length, &threadData, &threadSegments,
                                     &threadSegmentCount, &threadRegions, &threadRegionCount);
                    if (result != TARNWICK_OK ||
                        std::vector<int>(threadSegments, threadSegments + 3 * threadSegmentCount) !=
                            expectedSegments ||
                        std::vector<int>(threadRegions, threadRegions + 3 * threadRegionCount) !=
                            expectedRegions)
                    {
                        ++mismatches[t];
                    }
                    FreeImageData(&threadData, &threadSegments, &threadRegions);
                }
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(mismatches.size(), 0));
    EXPECT_EQ(segmentCount, 8);
    // The region at 0x01000000 starts where the first segment starts and is dropped. The one at
    // 0x04000000 lies beyond every segment, so one region remains.
    EXPECT_EQ(regionCount, 1);
}

} // namespace
