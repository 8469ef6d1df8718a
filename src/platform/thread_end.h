// A thread that the platform ends while it sleeps (its desktop is going
// away) unwinds its stack so that what it holds is let go: by a forced
// unwind where the system's thread exit unwinds, else by throwing
// ThreadEnd. Code that catches every exception must let either pass:
//
//     } catch (...) {
//         platform::rethrow_if_thread_end();
//         ...
//     }
#pragma once

namespace mirevo::platform {

// Not a std::exception: handlers of errors never take it for one.
struct ThreadEnd {};

// Inside a handler only: rethrows the exception being handled when it is a
// thread's end, returns otherwise.
void rethrow_if_thread_end();

}  // namespace mirevo::platform
