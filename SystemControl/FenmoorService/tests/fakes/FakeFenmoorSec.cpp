// A stand-in for the security library, for the launcher's tests. It keeps the configuration
// store of a folder as plain text in "<folder>sconf.dat" and follows the library's rules on
// its state. Environment variables steer it:
//   FENMOOR_FAKE_SEC_CALLS      a file to which every call and the unload append one line
//   FENMOOR_FAKE_SEC_INIT_FAIL  InitializeSec returns 600 for a folder ending in this text
//   FENMOOR_FAKE_SEC_WRITE      the result code of DLLFunc5 (nothing is written unless 0)
//   FENMOOR_FAKE_SEC_WAIT       the result code of DLLFunc7
// Built a second time with FAKE_SEC_PARTIAL, it lacks DLLFunc5 and DLLFunc7.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{

std::string Setting(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

void Record(const std::string& line)
{
    const std::string calls = Setting("FENMOOR_FAKE_SEC_CALLS");
    if (!calls.empty())
    {
        std::ofstream(calls, std::ios::app) << line << "\n";
    }
}

struct State
{
    bool initialised = false;
    std::string folder; // empty while the state is broken
    int buffersOut = 0;
    ~State() { Record("unloaded, buffers not released: " + std::to_string(buffersOut)); }
};

State state;

bool IsReady()
{
    return state.initialised && !state.folder.empty();
}

} // namespace

FAKE_EXPORT int InitializeSec(const std::uint8_t* block, int blockLength, const wchar_t* dir)
{
    // The tests' folders are plain ASCII.
    const std::wstring wide = dir != nullptr ? dir : L"";
    const std::string folder(wide.begin(), wide.end());
    bool blockZero = blockLength == 32;
    for (int i = 0; blockZero && i < blockLength; ++i)
    {
        blockZero = block[i] == 0;
    }
    Record("InitializeSec " + folder + (blockZero ? "" : " (block not 32 zero bytes)"));
    if (state.initialised)
    {
        return 3;
    }
    state.initialised = true;
    const std::string failing = Setting("FENMOOR_FAKE_SEC_INIT_FAIL");
    if (!failing.empty() && folder.size() >= failing.size() &&
        folder.compare(folder.size() - failing.size(), failing.size(), failing) == 0)
    {
        return 600;
    }
    state.folder = folder;
    return 0;
}

FAKE_EXPORT int UninitializeSec()
{
    Record("UninitializeSec");
    state.initialised = false;
    state.folder.clear();
    return 0;
}

FAKE_EXPORT int DLLFunc3(void** buffer)
{
    Record("DLLFunc3");
    if (!IsReady())
    {
        return 2;
    }
    if (buffer == nullptr || *buffer == nullptr)
    {
        return 4;
    }
    delete[] static_cast<std::uint8_t*>(*buffer);
    *buffer = nullptr;
    --state.buffersOut;
    return 0;
}

FAKE_EXPORT int DLLFunc4(std::uint8_t** out, int* outLength)
{
    Record("DLLFunc4");
    if (!IsReady())
    {
        return 2;
    }
    *out = nullptr;
    *outLength = 0;
    std::ifstream file(state.folder + "sconf.dat", std::ios::binary);
    if (!file)
    {
        return 600;
    }
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    *out = new std::uint8_t[text.size() + 1];
    std::copy(text.begin(), text.end(), *out);
    *outLength = static_cast<int>(text.size());
    ++state.buffersOut;
    return 0;
}

#ifndef FAKE_SEC_PARTIAL

namespace
{

int ResultCode(const char* name)
{
    return std::atoi(Setting(name).c_str());
}

} // namespace

FAKE_EXPORT int DLLFunc5(const std::uint8_t* data, int length)
{
    Record("DLLFunc5 " + std::to_string(length));
    if (!IsReady())
    {
        return 2;
    }
    const int result = ResultCode("FENMOOR_FAKE_SEC_WRITE");
    if (result == 0)
    {
        std::ofstream(state.folder + "sconf.dat", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data), length);
    }
    return result;
}

FAKE_EXPORT int DLLFunc7()
{
    Record("DLLFunc7");
    return ResultCode("FENMOOR_FAKE_SEC_WAIT");
}

#endif
