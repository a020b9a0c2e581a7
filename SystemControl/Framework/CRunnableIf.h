#pragma once

namespace Common::SystemControl::Framework
{

// An object that does its work in Run; what the result means is the object's own.
//
// A Run that works on a thread of its own (CControlledThread::Start) may be ended without its
// cooperation: the forced end of CControlledThread. Here that end unwinds the thread's stack
// from its next blocking call (a sleep, a condition wait, file and socket calls; not a mutex
// lock), running the destructors on the way. Where the unwinding cannot go on, it ends the
// whole process (abort) instead of the one thread:
// - a `catch (...)` that does not rethrow: end it with `throw;`, or catch the exception types
//   that are meant (std::exception and its kind) in its place;
// - a blocking call inside a noexcept function, a destructor included, when the end comes.
// Work that reads the stop request and ends within the stop wait never meets the forced end.
class CRunnableIf
{
public:
    virtual ~CRunnableIf() = default;

    virtual bool Run() = 0;
};

} // namespace Common::SystemControl::Framework
