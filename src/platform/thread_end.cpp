#include "platform/thread_end.h"

#include <cxxabi.h>

namespace mirevo::platform {

// A forced unwind is no C++ object: the handler's reference to it is bound
// to nothing, which is how the system's unwinder hands it over, not a fault.
__attribute__((no_sanitize("null"))) void rethrow_if_thread_end() {
    try {
        throw;
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (const ThreadEnd&) {
        throw;
    } catch (...) {
        // Any other exception: the caller's handler deals with it.
    }
}

}  // namespace mirevo::platform
