// A program for the named event tests. It creates the event named by $FENMOOR_TEST_EVENT,
// sets it when $FENMOOR_TEST_EVENT_SET is "1", and then sleeps for a minute. It exits with 1
// at once when it cannot create the event.

#include "Platform/NamedEvent.h"
#include "Platform/Text.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

int main()
{
    const char* name = std::getenv("FENMOOR_TEST_EVENT");
    const char* set = std::getenv("FENMOOR_TEST_EVENT_SET");
    if (name == nullptr)
    {
        return 2;
    }
    const auto event = Platform::NamedEvent::Create(Platform::Utf8ToWide(name));
    if (!event)
    {
        return 1;
    }
    if (set != nullptr && std::string(set) == "1")
    {
        event->Set();
    }
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
}
