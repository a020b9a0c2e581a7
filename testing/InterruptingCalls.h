#pragma once

#include "testing/FileBytes.h"
#include "testing/ScopedEnvironmentVariable.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// Whole programs run as on a file system that answers calls with EINTR when a signal comes, as
// some network and user-space ones do: the shared object of testing/InterruptingCalls.cpp, loaded
// into each program that the test starts while an InterruptingCalls object lives, interrupts
// their calls on the files and folders below the given folders at random.
namespace Testing
{

// Which calls are interrupted, and a listing that fails.
struct CallInterruptions
{
    // The calls on the files and folders below these folders, and on descriptors opened there.
    std::vector<std::filesystem::path> folders;
    // How many of them, in percent.
    unsigned percent = 0;
    // The seed of the draws: the same seed interrupts the same calls of a program's main thread.
    std::uint64_t seed = 0;
    // A folder whose listing fails with EIO after `entriesBeforeFailing` entries; none when
    // empty.
    std::filesystem::path brokenListing;
    long entriesBeforeFailing = 0;
};

class InterruptingCalls
{
public:
    // `library` is the shared object; each interrupted call is noted in the file `report`.
    InterruptingCalls(const std::string& library, const CallInterruptions& interruptions,
                      const std::filesystem::path& report)
        : m_report(report), m_preload("LD_PRELOAD", library),
          m_folders("FENMOOR_INTERRUPT_FOLDERS", Joined(interruptions.folders)),
          m_percent("FENMOOR_INTERRUPT_PERCENT", std::to_string(interruptions.percent)),
          m_seed("FENMOOR_INTERRUPT_SEED", std::to_string(interruptions.seed)),
          m_reportVariable("FENMOOR_INTERRUPT_REPORT", report.string()),
          m_brokenListing("FENMOOR_BROKEN_LISTING",
                          interruptions.brokenListing.empty()
                              ? std::nullopt
                              : std::optional<std::string>(interruptions.brokenListing.string())),
          m_entries("FENMOOR_BROKEN_LISTING_ENTRIES",
                    std::to_string(interruptions.entriesBeforeFailing)),
          // The object comes before a sanitizer's runtime, which would otherwise refuse to start.
          m_sanitizer("ASAN_OPTIONS", Variable("ASAN_OPTIONS") + ":verify_asan_link_order=0")
    {
    }

    // The names of the calls that were interrupted so far, one line each, in every program.
    std::vector<std::string> Interrupted() const
    {
        std::vector<std::string> names;
        std::istringstream lines(ReadBytes(m_report));
        for (std::string name; std::getline(lines, name);)
        {
            names.push_back(name);
        }
        return names;
    }

private:
    static std::string Joined(const std::vector<std::filesystem::path>& folders)
    {
        std::string joined;
        for (const std::filesystem::path& folder : folders)
        {
            joined += (joined.empty() ? "" : ":") + folder.string();
        }
        return joined;
    }

    static std::string Variable(const char* name)
    {
        const char* value = std::getenv(name);
        return value != nullptr ? value : "";
    }

    std::filesystem::path m_report;
    ScopedEnvironmentVariable m_preload;
    ScopedEnvironmentVariable m_folders;
    ScopedEnvironmentVariable m_percent;
    ScopedEnvironmentVariable m_seed;
    ScopedEnvironmentVariable m_reportVariable;
    ScopedEnvironmentVariable m_brokenListing;
    ScopedEnvironmentVariable m_entries;
    ScopedEnvironmentVariable m_sanitizer;
};

} // namespace Testing
