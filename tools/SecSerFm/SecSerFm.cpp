// Stand-in for the security service program, which lies outside this system. The launcher
// starts it, waits through the security library (DLLFunc7) until it reports that it is ready,
// and ends it by force when it stops, or ends every program of this name. The real service has
// its own work to get ready for; this one has none, so it creates and sets the ready event at
// once and then stays alive until it is ended. The event lives as long as this process does.
//
// Exit code 1: the ready event could not be created, for example because another running
// service holds it.

#include "FenmoorSec/SecReadyEvent.h"
#include "Platform/NamedEvent.h"

#include <chrono>
#include <thread>

int main()
{
    const auto ready = Platform::NamedEvent::Create(SecSerReadyEventName);
    if (!ready)
    {
        return 1;
    }
    ready->Set();
    for (;;)
    {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}
