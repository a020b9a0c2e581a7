/*
 * Tests FmKeyDB's load, save and lookup against byte images built by SecTest helpers. Each image
 * is wrapped by ContainerOf before it is written as fmk.db. Load must reject wrong versions,
 * headers, markers, record sizes, counts and digests with fixed result codes and a known number of
 * items left on the list, and it must ignore bytes outside the items and the digest. Save writes
 * the list's image from the start of the file and either creates the file or overwrites it without
 * truncating. GetKeyById returns the first item in file order with the requested id.
 */
#include "FenmoorSec/FmKeyDB.h"

#include "FenmoorSec/DBResult.h"
#include "FenmoorSec/tests/SecTestSupport.h"
#include "testing/TemporaryDirectory.h"

#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

namespace
{

using SecTest::Bytes;
using SecTest::ContainerOf;
using SecTest::ImageOf;
using SecTest::ItemOffset;
using SecTest::KeyDBImage;
using SecTest::MakeItem;
using SecTest::ReadBytes;
using SecTest::WriteBytes;

class FmKeyDBTest : public ::testing::Test
{
protected:
    // FmKeyDB gets the folder with a trailing slash, and the tests expect it to use fmk.db in that
    // folder.
    std::wstring Directory() const { return m_dir.Path().wstring() + L"/"; }
    std::wstring Path() const { return m_dir.File("fmk.db"); }
    // The container adds 22 bytes around the image: a 6200-byte image becomes a 6222-byte file.
    void WriteImage(const Bytes& image) const { WriteBytes(Path(), ContainerOf(image)); }

    // Loads the file into `db`; returns the result and the number of items in the list.
    static std::pair<int, int> Load(FmKeyDB& db)
    {
        bool created = true;
        const int result = db.Load(&created);
        EXPECT_FALSE(created);
        int count = -1;
        db.GetItemCount(&count);
        return {result, count};
    }

    static bool SameItem(const KeyItem& a, const KeyItem& b)
    {
        // memcmp compares every byte of the KeyItem, not only the first length bytes of the key.
        return std::memcmp(&a, &b, sizeof a) == 0;
    }

    Testing::TemporaryDirectory m_dir;
    // Two items share id 22 so that lookups can show file order; the key lengths include the 4096
    // maximum.
    const std::vector<KeyItem> m_items = {MakeItem(1, 22, 32, 0x10), MakeItem(-5, 33, 4096, 0x20),
                                          MakeItem(0, 22, 64, 0x30)};
};

TEST_F(FmKeyDBTest, SavedEmptyDatabaseHasHeaderMarkerAndDigestOfNothing)
{
    FmKeyDB db(Directory().c_str());
    bool created = false;
    ASSERT_EQ(db.Save(&created), DB_OK);
    EXPECT_TRUE(created);
    // 2110 bytes = the 2088-byte empty image + 22 container bytes.
    EXPECT_EQ(ReadBytes(Path()).size(), 2110u);
    const Bytes image = ImageOf(Path());
    EXPECT_EQ(image, KeyDBImage({}));
    // The digest of no items: SHA-256 of nothing, permuted by the configured table.
    EXPECT_EQ(image.substr(SecTest::kExtraOffset, 4), Bytes("d\0f\0", 4));
    const Bytes digest = SecTest::ItemsDigest({});
    // Each digest byte is stored as the low byte of a 16-bit unit whose high byte is zero.
    for (std::size_t i = 0; i < digest.size(); ++i)
    {
        EXPECT_EQ(image[SecTest::kExtraOffset + 4 + 2 * i], digest[i]);
        EXPECT_EQ(image[SecTest::kExtraOffset + 5 + 2 * i], '\0');
    }
    EXPECT_EQ(Load(db), std::make_pair(int{DB_OK}, 0));
}

TEST_F(FmKeyDBTest, OneItemRoundTripsThroughLoadAndSave)
{
    WriteImage(KeyDBImage({m_items[1]}));
    FmKeyDB db(Directory().c_str());
    ASSERT_EQ(Load(db), std::make_pair(int{DB_OK}, 1));
    // Removing the file makes Save create it again, so created is expected to be true.
    std::filesystem::remove(Path());
    bool created = false;
    ASSERT_EQ(db.Save(&created), DB_OK);
    EXPECT_TRUE(created);
    // 6200 = 2088 for the empty image + a 4-byte record size + a 4108-byte item.
    EXPECT_EQ(ReadBytes(Path()).size(), 6222u);
    const Bytes image = ImageOf(Path());
    EXPECT_EQ(image.size(), 6200u);
    EXPECT_EQ(image, KeyDBImage({m_items[1]}));
}

TEST_F(FmKeyDBTest, GetKeyByIdTakesTheFirstInFileOrder)
{
    WriteImage(KeyDBImage(m_items));
    FmKeyDB db(Directory().c_str());
    ASSERT_EQ(Load(db), std::make_pair(int{DB_OK}, 3));
    KeyItem found{};
    ASSERT_EQ(db.GetKeyById(22, &found), DB_OK);
    // m_items[2] also has id 22, but m_items[0] comes first in the file.
    EXPECT_TRUE(SameItem(found, m_items[0]));
    ASSERT_EQ(db.GetKeyById(33, &found), DB_OK);
    EXPECT_TRUE(SameItem(found, m_items[1]));
    EXPECT_EQ(db.GetKeyById(44, &found), DB_NO_ITEM);
    EXPECT_EQ(db.Clear(), DB_OK);
    // After Clear the list is empty, so even an id that was present is not found.
    EXPECT_EQ(db.GetKeyById(22, &found), DB_NO_ITEM);
}

TEST_F(FmKeyDBTest, BadImagesAreRefused)
{
    const Bytes good = KeyDBImage(m_items);
    struct Case
    {
        const char* name;
        Bytes image;
        int expected;
        int itemsLeft;
    };
    std::vector<Case> cases;
    Bytes image = good;
    SecTest::PutUint32(image, SecTest::kVersionOffset, 0x00010002);
    cases.push_back({"other version", image, DB_BAD_VERSION, 0});
    image = good;
    image[6] = 'X';
    cases.push_back({"other id", image, DB_BAD_HEADER, 0});
    // One byte shorter than the 2088-byte empty image.
    cases.push_back({"2087 bytes", good.substr(0, 2087), DB_BAD_HEADER, 0});
    cases.push_back({"empty", Bytes(), DB_BAD_HEADER, 0});
    image = good;
    image[SecTest::kExtraOffset] = 'D';
    cases.push_back({"marker D", image, DB_BAD_RECORD, 0});
    image = good;
    image[SecTest::kExtraOffset + 3] = 1;
    cases.push_back({"marker high byte", image, DB_BAD_RECORD, 0});
    image = good;
    // The record size in front of the second item becomes 4109, one more than the 4108-byte item;
    // the first item has already been read, so it stays on the list.
    SecTest::PutUint32(image, ItemOffset(1) - 4, 4109);
    cases.push_back({"record size 4109", image, DB_BAD_RECORD, 1});
    image = KeyDBImage({m_items[0], m_items[1]});
    SecTest::PutUint32(image, SecTest::kCountOffset, 3);
    cases.push_back({"count 3 with two records", image, DB_BAD_RECORD, 0});
    image = good;
    SecTest::PutUint32(image, SecTest::kCountOffset, 0xFFFFFFFF);
    cases.push_back({"count far beyond the image", image, DB_BAD_RECORD, 0});
    image = good;
    image[SecTest::kExtraOffset + 4] ^= 1;
    cases.push_back({"stored digest", image, DB_BAD_RECORD, 0});

    FmKeyDB db(Directory().c_str());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Fill the list first, so that it is seen to be emptied.
        WriteImage(good);
        // The good image gives 3 items, so the item count that follows shows what the refused load
        // left on the list.
        ASSERT_EQ(Load(db).second, 3);
        WriteImage(c.image);
        EXPECT_EQ(Load(db), std::make_pair(c.expected, c.itemsLeft));
    }
}

TEST_F(FmKeyDBTest, AnyChangedItemByteFailsTheDigest)
{
    const Bytes good = KeyDBImage(m_items);
    // Item layout: type at 0, id at 4, length at 8, key from 12; 12 + 4096 = 4108 bytes per item,
    // so offset 4107 is the item's last byte and the digest covers bytes beyond the key's length
    // too.
    const std::size_t offsets[] = {
        ItemOffset(0),                // type
        ItemOffset(0) + 4,            // id
        ItemOffset(0) + 8,            // length
        ItemOffset(0) + 12,           // first key byte
        ItemOffset(0) + 12 + 32,      // first byte behind the key
        ItemOffset(1) + 12 + 2000,    // inside a long key
        ItemOffset(2) + 4107,         // last byte of the last item
        ItemOffset(2) + 12 + 64 + 10, // behind the key of the last item
    };
    FmKeyDB db(Directory().c_str());
    for (const std::size_t offset : offsets)
    {
        SCOPED_TRACE(offset);
        Bytes image = good;
        image[offset] ^= 0x01;
        WriteImage(image);
        // The digest mismatch clears the list entirely.
        EXPECT_EQ(Load(db), std::make_pair(int{DB_BAD_RECORD}, 0));
    }
}

TEST_F(FmKeyDBTest, BytesOutsideItemsAndDigestAreNotExamined)
{
    const Bytes good = KeyDBImage(m_items);
    std::vector<std::pair<std::string, Bytes>> cases;
    Bytes image = good;
    image[SecTest::kReservedOffset + 500] = 'r';
    cases.emplace_back("reserved byte", image);
    image = good;
    // kExtraOffset + 5 is the high byte of the first digest unit, which is not compared.
    image[SecTest::kExtraOffset + 5] = 0x7F;
    cases.emplace_back("high byte of a digest unit", image);
    image = good;
    image[SecTest::kExtraOffset + 1023] = 0x7F;
    cases.emplace_back("extra area behind the digest", image);
    // Bytes beyond the last counted item are not read.
    cases.emplace_back("bytes behind the last item", good + "tail");
    FmKeyDB db(Directory().c_str());
    for (const auto& [name, bytes] : cases)
    {
        SCOPED_TRACE(name);
        WriteImage(bytes);
        EXPECT_EQ(Load(db), std::make_pair(int{DB_OK}, 3));
    }
}

TEST_F(FmKeyDBTest, WrongContainerTrailerLoadsAsBadHeader)
{
    Bytes container = ContainerOf(KeyDBImage(m_items));
    // Changes the container's second-to-last byte, which is outside the image itself.
    container[container.size() - 2] = 'X';
    WriteBytes(Path(), container);
    FmKeyDB db(Directory().c_str());
    EXPECT_EQ(Load(db), std::make_pair(int{DB_BAD_HEADER}, 0));
}

TEST_F(FmKeyDBTest, MissingFileLoadsAsNotFound)
{
    FmKeyDB db(Directory().c_str());
    bool created = true;
    // Load creates nothing: created stays false and no file appears.
    EXPECT_EQ(db.Load(&created), DB_FILE_NOT_FOUND);
    EXPECT_FALSE(created);
    EXPECT_FALSE(std::filesystem::exists(Path()));
}

TEST_F(FmKeyDBTest, LoadNeedsReadingAndSaveNeedsWriting)
{
    WriteImage(KeyDBImage(m_items));
    FmKeyDB db(Directory().c_str());
    bool created = false;
    // Mode 0 opens the file for writing, so LoadDataToList refuses with DB_WRITABLE.
    ASSERT_EQ(db.OpenDBFile(0, &created), DB_OK);
    EXPECT_EQ(db.LoadDataToList(), DB_WRITABLE);
    db.CloseDBFile(0);
    // Mode 1 opens the file for reading, where loading works but saving returns DB_NOT_WRITABLE.
    ASSERT_EQ(db.OpenDBFile(1, &created), DB_OK);
    EXPECT_EQ(db.SaveDataFromList(), DB_NOT_WRITABLE);
    EXPECT_EQ(db.LoadDataToList(), DB_OK);
    db.CloseDBFile(0);
}

TEST_F(FmKeyDBTest, SaveOverALongerDatabaseLeavesItsTailBehind)
{
    const std::vector<KeyItem> five = {MakeItem(1, 1, 32, 1), MakeItem(1, 2, 32, 2),
                                       MakeItem(1, 3, 32, 3), MakeItem(1, 4, 32, 4),
                                       MakeItem(1, 5, 32, 5)};
    WriteImage(KeyDBImage({m_items[0], m_items[1]}));
    FmKeyDB db(Directory().c_str());
    ASSERT_EQ(Load(db).second, 2);
    const Bytes longer = KeyDBImage(five);
    // The file is replaced by a five-item image after db has loaded its two items.
    WriteImage(longer);

    bool created = true;
    ASSERT_EQ(db.Save(&created), DB_OK);
    // The file already exists, so Save opens it instead of creating it.
    EXPECT_FALSE(created);
    const Bytes saved = ImageOf(Path());
    const Bytes written = KeyDBImage({m_items[0], m_items[1]});
    // Save writes its two-item image from offset 0 without truncating, so the file keeps the
    // longer length and the old five-item bytes remain after the written part.
    ASSERT_EQ(saved.size(), longer.size());
    EXPECT_TRUE(saved.substr(0, written.size()) == written);
    EXPECT_TRUE(saved.substr(written.size()) == longer.substr(written.size()));

    FmKeyDB reader(Directory().c_str());
    // The count field and the digest cover only the two written items, so the leftover tail
    // neither adds items nor fails the load.
    ASSERT_EQ(Load(reader), std::make_pair(int{DB_OK}, 2));
    KeyItem found{};
    ASSERT_EQ(reader.GetKeyById(33, &found), DB_OK);
    EXPECT_TRUE(SameItem(found, m_items[1]));
    // Id 3 exists only in the leftover tail, so it is not found.
    EXPECT_EQ(reader.GetKeyById(3, &found), DB_NO_ITEM);
}

} // namespace
