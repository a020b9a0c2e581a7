// The encrypted container of the security library against the cipher alone: EncryptFile and
// DecryptFile of a 64 MiB image, and one plain AES-256-CBC pass (EVP, no padding) over the same
// bytes. Everything stays in memory, and every run writes into the memory of the run before
// (the container operations reuse their target file), so that the figures show what the
// container work costs on top of the cipher rather than what fresh pages cost.

#include "FenmoorSec/FmKeyDB.h"
#include "Platform/CMemFile.h"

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

std::unique_ptr<Platform::CMemFile> MemFileWith(const std::string& bytes)
{
    auto file = std::make_unique<Platform::CMemFile>();
    file->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    file->SeekToBegin();
    return file;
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
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        int written = 0;
        int tail = 0;
        if (EVP_CipherInit_ex(context, EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1 ||
            EVP_CIPHER_CTX_set_padding(context, 0) != 1 ||
            EVP_CipherUpdate(context, output.get(), &written, input,
                             static_cast<int>(kImageSize)) != 1 ||
            EVP_CipherFinal_ex(context, output.get() + written, &tail) != 1)
        {
            state.SkipWithError("AES-256-CBC pass failed");
        }
        EVP_CIPHER_CTX_free(context);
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
    const auto source = MemFileWith(Image());
    Platform::CMemFile container;
    cipher.EncryptFile(*source, container); // grows the target once, before timing
    for (auto _ : state)
    {
        if (cipher.EncryptFile(*source, container) != 0)
        {
            state.SkipWithError("EncryptFile failed");
        }
        benchmark::DoNotOptimize(container.GetLength());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
}

void BM_DecryptFile(benchmark::State& state)
{
    FmKeyDB cipher(L"");
    const auto image = MemFileWith(Image());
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
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
}

BENCHMARK(BM_RawEvpEncrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncryptFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawEvpDecrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptFile)->Unit(benchmark::kMillisecond);

} // namespace
