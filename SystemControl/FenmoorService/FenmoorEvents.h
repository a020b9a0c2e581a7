#pragma once

// Writes one event of the log catalog, without or with one integer parameter, to the system
// log that the registry hands out at that moment.
void writeEvent(int eventNumber);
void writeEvent(int eventNumber, int parameter);
