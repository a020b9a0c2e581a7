/*
 * Runs the console writer program with its output on a pipe. Checks that wide writes through
 * std::wcout and narrow writes through the console operation appear on standard output in the
 * order made, whichever kind comes first, and that the program exits with 0.
 */
#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace
{

struct WriterRun
{
    std::string output;
    // Stays -1 when the program cannot start or does not exit normally.
    int exitCode = -1;
};

// Runs the console writer with its standard output on a pipe and reads the pipe to its end.
WriterRun RunConsoleWriter(const std::string& arguments)
{
    WriterRun run;
    std::FILE* pipe = popen((std::string(CONSOLE_WRITER_PROGRAM) + " " + arguments).c_str(), "r");
    if (pipe == nullptr)
    {
        ADD_FAILURE() << "cannot start the console writer";
        return run;
    }
    char buffer[256];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    {
        run.output.append(buffer, got);
    }
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(ConsoleTest, NarrowAndWideWritesTakeTurnsOnStandardOutput)
{
    struct Case
    {
        std::string writes;
        std::string output;
    };
    // A wide write ends with a newline and a narrow one with "!". So "narrow wide narrow" must
    // give "narrow!wide\nnarrow!".
    const Case cases[] = {
        {"wide narrow wide", "wide\nnarrow!wide\n"},
        {"narrow wide narrow", "narrow!wide\nnarrow!"},
        {"first second", "first!second!"},
    };
    for (const Case& c : cases)
    {
        const WriterRun run = RunConsoleWriter(c.writes);
        EXPECT_EQ(run.output, c.output) << c.writes;
        EXPECT_EQ(run.exitCode, 0) << c.writes;
    }
}

} // namespace
