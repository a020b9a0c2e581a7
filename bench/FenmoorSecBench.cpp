// The encrypted container of the security library against the cipher alone: EncryptFile and
// DecryptFile of a 64 MiB image, and one plain AES-256-CBC pass (EVP, no padding) over the same
// bytes. Everything stays in memory, and every run writes into the memory of the run before
// (the container operations reuse their target file), so that the figures show what the
// container work costs on top of the cipher rather than what fresh pages cost.
//
// Then the configuration store on disk: an 8 MiB save (DLLFunc5) and load (DLLFunc4) through
// the exports, beside the practical limit of a save in that format: AES-256-CBC (EVP) over 1 MiB
// records, each from the fixed initialisation vector, written to a file that is then synced.
// The store's folder is a temporary folder on the file system of $TMPDIR.

#include "FenmoorSec/FenmoorSec.h"
#include "FenmoorSec/FmKeyDB.h"
#include "FenmoorSec/FmKeyStore.h"
#include "FenmoorSec/tests/SecTestSupport.h"
#include "Platform/CFile.h"
#include "Platform/CMemFile.h"
#include "testing/TemporaryDirectory.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

namespace
{

constexpr std::size_t kImageSize = 64u << 20;

const std::string& Image()
{
    static const std::string image = []
    {
        std::string bytes(kImageSize, '\0');
        std::uint32_t state = 12345;
        for (char& byte : bytes)
        {
            state = state * 1103515245 + 12345;
            byte = static_cast<char>(state >> 24);
        }
        return bytes;
    }();
    return image;
}

// One AES-256-CBC pass (EVP, no padding) over the `size` bytes at `input` into `output`.
bool CbcPass(const unsigned char* key, const unsigned char* iv, bool encrypt,
             const unsigned char* input, std::size_t size, unsigned char* output)
{
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0;
    int tail = 0;
    const bool passed =
        EVP_CipherInit_ex(context, EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
        EVP_CipherUpdate(context, output, &written, input, static_cast<int>(size)) == 1 &&
        EVP_CipherFinal_ex(context, output + written, &tail) == 1;
    EVP_CIPHER_CTX_free(context);
    return passed;
}

void RawCbcPass(benchmark::State& state, bool encrypt)
{
    const unsigned char key[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                   17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    const unsigned char iv[16] = {};
    const auto* input = reinterpret_cast<const unsigned char*>(Image().data());
    const std::unique_ptr<unsigned char[]> output(new unsigned char[kImageSize]());
    for (auto _ : state)
    {
        if (!CbcPass(key, iv, encrypt, input, kImageSize, output.get()))
        {
            state.SkipWithError("AES-256-CBC pass failed");
            break;
        }
        benchmark::DoNotOptimize(output.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
}

void BM_RawEvpEncrypt(benchmark::State& state)
{
    RawCbcPass(state, true);
}

void BM_RawEvpDecrypt(benchmark::State& state)
{
    RawCbcPass(state, false);
}

void BM_EncryptFile(benchmark::State& state)
{
    FmKeyDB cipher(L"");
    const auto source = SecTest::MemFileWith(Image());
    Platform::CMemFile container;
    cipher.EncryptFile(*source, container); // grows the target once, before timing
    for (auto _ : state)
    {
        if (cipher.EncryptFile(*source, container) != 0)
        {
            state.SkipWithError("EncryptFile failed");
            break;
        }
        benchmark::DoNotOptimize(container.GetLength());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
}

void BM_DecryptFile(benchmark::State& state)
{
    FmKeyDB cipher(L"");
    const auto image = SecTest::MemFileWith(Image());
    Platform::CMemFile container;
    if (cipher.EncryptFile(*image, container) != 0)
    {
        throw std::runtime_error("EncryptFile failed");
    }
    Platform::CMemFile plain;
    cipher.DecryptFile(container, plain); // grows the target once, before timing
    for (auto _ : state)
    {
        if (cipher.DecryptFile(container, plain) != 0 || plain.GetLength() != kImageSize)
        {
            state.SkipWithError("DecryptFile failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
}

constexpr std::size_t kStoreSize = 8u << 20;
constexpr std::size_t kChunkSize = 1u << 20;

// A folder with a key database that holds the configuration key, on which the library is
// initialised while the object lives.
class StoreFolder
{
public:
    StoreFolder() : m_dir(m_folder.Path().wstring() + L"/")
    {
        KeyItem item = {};
        item.id = ConfigurationKeyId;
        item.length = 32;
        std::fill(std::begin(item.data), std::begin(item.data) + 32, std::uint8_t{0x5A});
        SecTest::WriteKeyDB(m_dir, {item});
        if (InitializeSec(nullptr, 0, m_dir.c_str()) != 0)
        {
            throw std::runtime_error("the store's folder cannot be prepared");
        }
    }
    ~StoreFolder() { UninitializeSec(); }
    StoreFolder(const StoreFolder&) = delete;
    StoreFolder& operator=(const StoreFolder&) = delete;

    const std::wstring& Dir() const { return m_dir; }

private:
    Testing::TemporaryDirectory m_folder;
    std::wstring m_dir;
};

// The first 8 MiB of the image, made before any figure is taken.
const std::uint8_t* StoreContent()
{
    return reinterpret_cast<const std::uint8_t*>(Image().data());
}

void BM_StoreSave(benchmark::State& state)
{
    const StoreFolder folder;
    const std::uint8_t* content = StoreContent();
    for (auto _ : state)
    {
        if (DLLFunc5(content, static_cast<int>(kStoreSize)) != 0)
        {
            state.SkipWithError("DLLFunc5 failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStoreSize));
}

void BM_StoreLoad(benchmark::State& state)
{
    const StoreFolder folder;
    if (DLLFunc5(StoreContent(), static_cast<int>(kStoreSize)) != 0)
    {
        throw std::runtime_error("DLLFunc5 failed");
    }
    for (auto _ : state)
    {
        std::uint8_t* content = nullptr;
        int length = 0;
        const bool read =
            DLLFunc4(&content, &length) == 0 && length == static_cast<int>(kStoreSize);
        DLLFunc3(reinterpret_cast<void**>(&content));
        if (!read)
        {
            state.SkipWithError("DLLFunc4 failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStoreSize));
}

// What a save in the store's format costs at the least: each 1 MiB record encrypted by its own
// pass from the initialisation vector into one reused buffer and written, then the file synced.
void BM_StoreSaveLimit(benchmark::State& state)
{
    const Testing::TemporaryDirectory folder;
    const std::wstring path = folder.File("limit.dat");
    const unsigned char key[32] = {0x5A};
    const unsigned char iv[16] = {};
    const std::unique_ptr<unsigned char[]> record(new unsigned char[kChunkSize + 16]());
    const std::uint8_t* content = StoreContent();
    for (auto _ : state)
    {
        Platform::CFile file;
        if (!file.Open(path, Platform::CFile::modeCreate | Platform::CFile::modeWrite |
                                 Platform::CFile::shareExclusive))
        {
            state.SkipWithError("the file cannot be opened");
            break;
        }
        for (std::size_t done = 0; done < kStoreSize; done += kChunkSize)
        {
            if (!CbcPass(key, iv, true, content + done, kChunkSize, record.get()))
            {
                state.SkipWithError("AES-256-CBC pass failed");
                return;
            }
            file.Write(record.get(), static_cast<std::uint32_t>(kChunkSize + 16));
        }
        file.Flush();
        file.Close();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStoreSize));
}

BENCHMARK(BM_RawEvpEncrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncryptFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawEvpDecrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreSaveLimit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoreSave)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoreLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
