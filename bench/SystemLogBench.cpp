// Events per second through the file log: one event 13012 with an int parameter per iteration,
// each opening, appending to and closing the log file, with rotation off, with rotation into
// three copies of at most 64 KB (a rotation about every 700 events), and with rotation into as
// many copies as the setting allows at most (each rotation costs as many renames as there are
// copies, however many are allowed).

#include "SystemControl/SystemLog/CFileSystemLog.h"
#include "testing/TemporaryDirectory.h"

#include <limits>

#include <benchmark/benchmark.h>

namespace
{

using SystemControl::SystemLog::CFileSystemLog;

void WriteEvents(benchmark::State& state, const wchar_t* unit, int maxFileSize, int maxFiles)
{
    Testing::TemporaryDirectory dir;
    CFileSystemLog log(dir.File("fenmoor_starter.log"), unit, maxFileSize, maxFiles);
    int step = 0;
    for (auto _ : state)
    {
        log.BeginMessage(13012);
        log.AddParameter(step++);
        log.CommitMessage();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_CommitMessageRotationOff(benchmark::State& state)
{
    WriteEvents(state, L"MB", -1, 1);
}
BENCHMARK(BM_CommitMessageRotationOff)->Unit(benchmark::kMicrosecond);

void BM_CommitMessageRotationOn(benchmark::State& state)
{
    WriteEvents(state, L"KB", 64, 3);
}
BENCHMARK(BM_CommitMessageRotationOn)->Unit(benchmark::kMicrosecond);

void BM_CommitMessageRotationMostCopies(benchmark::State& state)
{
    WriteEvents(state, L"KB", 64, std::numeric_limits<int>::max());
}
BENCHMARK(BM_CommitMessageRotationMostCopies)->Unit(benchmark::kMicrosecond);

} // namespace
