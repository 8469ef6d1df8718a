// The system's random source on Windows: BCryptGenRandom with the system's
// preferred generator.
//
// <windows.h> must come before the other system headers.
#include <windows.h>

#include <bcrypt.h>

#include "host/secure_random.h"

namespace mirevo::host {

Status secure_random_bytes(std::span<unsigned char> out) {
    if (out.size() > ULONG_MAX ||
        !BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        return make_error("the system's random source failed");
    }
    return {};
}

void secure_wipe(std::span<unsigned char> bytes) {
    SecureZeroMemory(bytes.data(), bytes.size());
}

bool secure_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Every byte is looked at; volatile keeps the compiler from stopping early.
    volatile unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace mirevo::host
