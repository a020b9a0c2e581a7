#include "FenmoorSec/EncryptedRecord.h"
#include "FenmoorSec/FmKeyDB.h"
#include "FenmoorSec/SecResultCodes.h"
#include "FenmoorSec/tests/SecTestSupport.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace
{

using SecTest::Bytes;

// Many threads encrypting and decrypting at once, each with its own data and database
// object, all through the one process-wide cipher lock.
TEST(FenmoorSecConcurrency, ContainersAndRecordsFromManyThreads)
{
    constexpr int kThreads = 6;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [t, &failures]
            {
                FmKeyDB cipher(L"");
                const Bytes key(32, static_cast<char>(t));
                for (int i = 0; i < 20; ++i)
                {
                    const Bytes image(1000 * t + 37 * i, static_cast<char>('a' + t));
                    auto plain = SecTest::MemFileWith(image);
                    Platform::CMemFile container;
                    Platform::CMemFile back;
                    if (cipher.EncryptFile(*plain, container) != SEC_OK ||
                        cipher.DecryptFile(container, back) != SEC_OK ||
                        SecTest::ContentOf(back) != image)
                    {
                        ++failures[t];
                    }
                    std::unique_ptr<std::uint8_t[]> record;
                    std::uint64_t recordLength = 0;
                    std::unique_ptr<std::uint8_t[]> opened;
                    std::int64_t openedLength = 0;
                    const auto* keyBytes = reinterpret_cast<const std::uint8_t*>(key.data());
                    if (encryptData(keyBytes, reinterpret_cast<const std::uint8_t*>(image.data()),
                                    image.size(), record, recordLength) != SEC_OK ||
                        decryptData(keyBytes, record.get(), recordLength, opened, openedLength) !=
                            SEC_OK ||
                        Bytes(reinterpret_cast<const char*>(opened.get()),
                              static_cast<std::size_t>(openedLength)) != image)
                    {
                        ++failures[t];
                    }
                }
            });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

} // namespace
