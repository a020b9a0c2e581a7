#pragma once

#include "testing/NewFileLeftovers.h"
#include "testing/RandomKills.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Testing
{

// Rounds of writers that replace one file again and again in child processes and are killed at
// random moments (KillAtRandomMoments), and the checks that every round must pass whatever the
// writers did: every writer was killed, none ended otherwise; the file kept its mode and owner;
// the only new files in its folder are the ones that killed writers left, and a round in which
// a writer saved leaves none of those of the round before. What the file holds is the test's to
// check. The random moments come from a seed of their own, which every failure of the test
// names from the moment the rounds are made.
class KilledWriterRounds
{
public:
    // The mode and the owner that the file is given and must keep: an owner that no writer has
    // (they run as root), so that a new file left in the file's place shows.
    static constexpr mode_t kMode = 0644;
    static constexpr uid_t kOwner = 4321;
    static constexpr gid_t kGroup = 4322;

    // Rounds of writers of `file`, which exists and is given kMode, kOwner and kGroup here; its
    // folder may also hold `others`. `saves` counts the saves of every writer of every round.
    // Each writer is killed at a moment from `earliest` to `latest` after it was started.
    KilledWriterRounds(const std::filesystem::path& file, std::vector<std::string> others,
                       const std::atomic<std::uint64_t>& saves, std::chrono::milliseconds earliest,
                       std::chrono::milliseconds latest)
        : m_file(file), m_others(std::move(others)), m_saves(saves), m_earliest(earliest),
          m_latest(latest), m_leftovers(file.parent_path(), file.filename().string())
    {
        std::filesystem::permissions(file, static_cast<std::filesystem::perms>(kMode));
        if (::chown(file.c_str(), kOwner, kGroup) != 0)
        {
            throw std::system_error(errno, std::generic_category(), "chown " + file.string());
        }
    }

    // Runs one round of `writers` writers, writer `index` running `write(index)` until it is
    // killed, then checks what the round left.
    void Run(int writers, const std::function<void(int)>& write)
    {
        const std::uint64_t savesBefore = m_saves;
        EXPECT_EQ(KillAtRandomMoments(writers, write, m_random, m_earliest, m_latest), 0);
        struct stat status = {};
        EXPECT_EQ(::stat(m_file.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, kMode);
        EXPECT_EQ(status.st_uid, kOwner);
        EXPECT_EQ(status.st_gid, kGroup);
        // A writer that saved in this round had removed every new file that the killed writers
        // of the round before had left.
        if (m_saves > savesBefore)
        {
            EXPECT_EQ(m_leftovers.StillThere(), std::vector<std::string>{});
        }
        EXPECT_EQ(m_leftovers.Note(m_others), std::vector<std::string>{});
    }

private:
    std::filesystem::path m_file;
    std::vector<std::string> m_others;
    const std::atomic<std::uint64_t>& m_saves;
    std::chrono::milliseconds m_earliest;
    std::chrono::milliseconds m_latest;
    NewFileLeftovers m_leftovers;
    unsigned m_seed = std::random_device()();
    ::testing::ScopedTrace m_seedTrace{__FILE__, __LINE__, "seed " + std::to_string(m_seed)};
    std::mt19937 m_random{m_seed};
};

} // namespace Testing
