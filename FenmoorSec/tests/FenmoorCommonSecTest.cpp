/*
 * Tests FenmoorCommonSec's EncryptTerminalData and DecryptTerminalData. Each fetches a key from
 * the current key store, XORs a caller's mask into its leading bytes, and encrypts or decrypts one
 * record into a new array that the caller frees with delete[]. The fixture writes a key database
 * to a temporary folder, loads it into an FmKeyStore and makes that store current before a test
 * calls Run. Run fills the outputs with sentinels first, so a test can tell whether a failing call
 * wrote to them.
 */
#include "FenmoorSec/FenmoorCommonSec.h"

#include "FenmoorSec/FmKeyStore.h"
#include "FenmoorSec/SecResultCodes.h"
#include "FenmoorSec/SecState.h"
#include "FenmoorSec/tests/SecTestSupport.h"
#include "testing/AllocationHooks.h"
#include "testing/TemporaryDirectory.h"

#include <climits>

#include <gtest/gtest.h>

namespace
{

using SecTest::Bytes;
using SecTest::KeyOf;
using SecTest::MakeItem;

// What one operation returned and handed out, copied; the buffer is released here.
struct Outcome
{
    // -1 until a call stores its result.
    int result = -1;
    // Set when the call changed either output from the sentinels Run put there.
    bool touched = false;
    Bytes data;
};

// A FenmoorCommonSec on a key store of its own, made the library's current one.
class FenmoorCommonSecTest : public ::testing::Test
{
protected:
    // In this order: written to the folder, loaded, initialised, and only then made current with
    // setKeyStore.
    void UseKeys(const std::vector<KeyItem>& items)
    {
        SecTest::WriteKeyDB(Dir(), items);
        keyStore = std::make_unique<FmKeyStore>(Dir().c_str());
        ASSERT_EQ(keyStore->initialize(), SEC_OK);
        ASSERT_EQ(m_common.setKeyStore(), SEC_OK);
    }
    // Drops the store after each test, before the fixture and its temporary folder are destroyed.
    void TearDown() override { keyStore.reset(); }

    std::wstring Dir() const { return m_dir.Path().wstring() + L"/"; }

    Outcome Run(bool encrypt, const Bytes& data, int dataLength, const std::uint8_t* mask,
                int maskLength)
    {
        // The fixture's own address is a non-null pointer that no new allocation can equal, so any
        // change to out shows.
        std::uint8_t* const untouched = reinterpret_cast<std::uint8_t*>(&m_common);
        std::uint8_t* out = untouched;
        int outLength = -7;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
        Outcome outcome;
        outcome.result = encrypt ? m_common.EncryptTerminalData(mask, bytes, dataLength, maskLength,
                                                                &out, &outLength)
                                 : m_common.DecryptTerminalData(mask, bytes, dataLength, maskLength,
                                                                &out, &outLength);
        outcome.touched = out != untouched || outLength != -7;
        if (outcome.result == SEC_OK)
        {
            outcome.data.assign(reinterpret_cast<const char*>(out),
                                static_cast<std::size_t>(outLength));
            // Only a successful call hands over a buffer; it is copied and then freed here with
            // delete[].
            delete[] out;
        }
        return outcome;
    }
    Outcome Encrypt(const Bytes& data, const std::uint8_t* mask = nullptr, int maskLength = 0)
    {
        return Run(true, data, static_cast<int>(data.size()), mask, maskLength);
    }
    Outcome Decrypt(const Bytes& data, const std::uint8_t* mask = nullptr, int maskLength = 0)
    {
        return Run(false, data, static_cast<int>(data.size()), mask, maskLength);
    }

    Testing::TemporaryDirectory m_dir;
    Common::SystemControl::Framework::CLock m_lock;
    FenmoorCommonSec m_common{&m_lock};
    // 22 is the key the calls fetch: a store holding only key 33 makes them return SEC_DLL_NA.
    const KeyItem m_terminal = MakeItem(0, 22, 48, 0x31);
};

TEST_F(FenmoorCommonSecTest, EncryptsIntoOneRecordUnderTheMaskedKey)
{
    UseKeys({m_terminal});
    const Bytes data = "terminal data";
    const std::uint8_t mask[] = {0xA1, 0xB2, 0xC3, 0xD4};
    const Outcome encrypted = Encrypt(data, mask, 4);
    ASSERT_EQ(encrypted.result, SEC_OK);
    Bytes key = KeyOf(m_terminal);
    // Only the first four key bytes are XORed with the mask; the rest of the key is used as
    // stored.
    for (int i = 0; i < 4; ++i)
    {
        key[i] = static_cast<char>(key[i] ^ mask[i]);
    }
    EXPECT_EQ(encrypted.data, SecTest::RecordOf(data, key));

    EXPECT_EQ(Decrypt(encrypted.data, mask, 4).data, data);
    const Outcome otherMask = Decrypt(encrypted.data);
    // Without the mask the key differs; the record may still decode to a length field in range, so
    // only a wrong result is required.
    EXPECT_TRUE(otherMask.result != SEC_OK || otherMask.data != data);
}

TEST_F(FenmoorCommonSecTest, RecordSizesFollowTheDataLength)
{
    UseKeys({m_terminal});
    // Data of 0 or 8 bytes fits one 16-byte record with the 8-byte length field; 9 and 24 bytes
    // need 32.
    for (const auto& [length, recordSize] :
         std::vector<std::pair<std::size_t, std::size_t>>{{0, 16}, {8, 16}, {9, 32}, {24, 32}})
    {
        const Bytes data = SecTest::Pattern(length, 3);
        const Outcome encrypted = Encrypt(data);
        ASSERT_EQ(encrypted.result, SEC_OK);
        EXPECT_EQ(encrypted.data.size(), recordSize) << length;
        const Outcome decrypted = Decrypt(encrypted.data);
        EXPECT_EQ(decrypted.result, SEC_OK);
        EXPECT_EQ(decrypted.data, data);
    }
}

TEST_F(FenmoorCommonSecTest, FailuresLeaveTheOutputsAlone)
{
    UseKeys({m_terminal});
    const Bytes data(20, 'd');
    for (const bool encrypt : {true, false})
    {
        SCOPED_TRACE(encrypt);
        // A negative length is refused as an allocation failure in both directions, with both
        // outputs left at the sentinels.
        const Outcome negative = Run(encrypt, data, -1, nullptr, 0);
        EXPECT_EQ(negative.result, SEC_MEM_ALLOC_FAIL);
        EXPECT_FALSE(negative.touched);
    }
    const Outcome malformed = Decrypt(Bytes(15, 'x'));
    EXPECT_EQ(malformed.result, SEC_ENC_ERROR);
    EXPECT_FALSE(malformed.touched);
    // A length field one larger than the record holds.
    const Bytes lengthTooLarge =
        SecTest::RawCbc(KeyOf(m_terminal).substr(0, 32), SecTest::ConfiguredIv(),
                        SecTest::PlainRecord("abcdefgh", 9), true);
    EXPECT_EQ(Decrypt(lengthTooLarge).result, SEC_ENC_ERROR);
}

// The record's length goes out as an int: data whose record would be longer is refused before
// a byte of it is read.
TEST_F(FenmoorCommonSecTest, DataWhoseRecordAnIntCannotTellIsRefused)
{
    UseKeys({m_terminal});
    const Bytes data(1, 'd');
    // INT_MAX - 7 plus the 8-byte length field is already one past INT_MAX; only one real byte
    // lies behind the data pointer.
    for (const int length : {INT_MAX, INT_MAX - 7})
    {
        const Outcome outcome = Run(true, data, length, nullptr, 0);
        EXPECT_EQ(outcome.result, SEC_MEM_ALLOC_FAIL) << length;
        EXPECT_FALSE(outcome.touched);
    }
}

TEST_F(FenmoorCommonSecTest, TheKeyIsFetchedBeforeTheDataIsLookedAt)
{
    UseKeys({MakeItem(0, 33, 32, 1)});
    const Bytes data(20, 'd');
    for (const bool encrypt : {true, false})
    {
        // The store has no key 22, so even the negative length, which otherwise gives
        // SEC_MEM_ALLOC_FAIL, gets SEC_DLL_NA.
        EXPECT_EQ(Run(encrypt, data, -1, nullptr, 0).result, SEC_DLL_NA);
        EXPECT_EQ(Run(encrypt, data, 20, nullptr, 0).result, SEC_DLL_NA);
    }
}

TEST_F(FenmoorCommonSecTest, TheKeyIsWipedAndFreedOnEveryPath)
{
    // A length that no other array of these calls has.
    const KeyItem key = MakeItem(0, 22, 1000, 0x71);
    UseKeys({key});
    const Bytes record = SecTest::RecordOf("payload", KeyOf(key));
    const std::uint8_t mask[] = {9, 9};
    const std::vector<std::tuple<const char*, bool, Bytes, int>> calls = {
        {"encrypt", true, "payload", 7},
        {"decrypt", false, record, 16},
        {"malformed", false, Bytes(15, 'x'), 15},
        {"negative", true, "payload", -1},
        {"too long", true, "payload", INT_MAX}};
    for (const auto& [name, encrypt, data, length] : calls)
    {
        SCOPED_TRACE(name);
        // Watches arrays of 1000 bytes, the key's size, for this one call only.
        Testing::ReleasedArrays keys(1000);
        Run(encrypt, data, length, mask, 2);
        const std::vector<Bytes> released = keys.Contents();
        // Exactly one such array is released per call, zeroed before it goes, and none stays
        // allocated, whether the call succeeds, is refused on its length or fails on the record.
        ASSERT_EQ(released.size(), 1u);
        EXPECT_EQ(released[0], Bytes(1000, '\0'));
        EXPECT_EQ(keys.Live(), 0u);
    }
}

} // namespace
