// A program for the console test. Each argument is one write to standard output: "wide" writes
// the line "wide" through std::wcout, as the trace's console stream does; any other word is
// written with "!" after it through the console operation. Exits with 1 when a write failed.

#include "Platform/Console.h"

#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    bool written = true;
    for (int i = 1; i < argc; ++i)
    {
        const std::string word = argv[i];
        if (word == "wide")
        {
            std::wcout << L"wide" << std::endl;
            written = written && std::wcout.good();
        }
        else
        {
            written = Platform::WriteConsoleText(word + "!") && written;
        }
    }
    return written ? 0 : 1;
}
