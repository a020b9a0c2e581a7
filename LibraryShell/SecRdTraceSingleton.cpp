/*
 * Keeps one trace holder per library as a function-local static that owns a trace of its own.
 */
#include "LibraryShell/SecRdTraceSingleton.h"

#include "SystemControl/Framework/CDefaultTrace.h"

using Common::SystemControl::Framework::CDefaultTrace;

SecRdTraceSingleton* SecRdTraceSingleton::getTraceSingleton()
{
    // A function-local static is built once, even under concurrent first calls, and destroyed with
    // the library's other statics.
    static SecRdTraceSingleton instance;
    return &instance;
}

SecRdTraceSingleton::SecRdTraceSingleton() : trace(new CDefaultTrace)
{
}

SecRdTraceSingleton::~SecRdTraceSingleton()
{
    // The trace was allocated in the constructor, so the holder is its only owner.
    delete trace;
    trace = nullptr;
    fileName.clear();
}
