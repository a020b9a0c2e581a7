// The launcher program. It takes no command line: everything it needs comes from its current
// folder and the user's and all users' data folders.

#include "SystemControl/FenmoorService/CFenmoorStarter.h"

int main()
{
    return runStarter() ? 1 : 0;
}
