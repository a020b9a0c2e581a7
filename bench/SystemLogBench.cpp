// Events per second through the file log: one event 13012 with an int parameter per iteration,
// each opening, appending to and closing the log file, with rotation off and with rotation
// into three copies of at most 64 KB (a rotation about every 700 events).

#include "SystemControl/SystemLog/CFileSystemLog.h"
#include "testing/TemporaryDirectory.h"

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

} // namespace
