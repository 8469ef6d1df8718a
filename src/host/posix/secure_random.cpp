/*
 * Random bytes, wiping and comparison for secrets, each a thin layer over OpenSSL.
 */
#include "host/secure_random.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <climits>

namespace mirevo::host {

Status secure_random_bytes(std::span<unsigned char> out) {
    // RAND_bytes takes an int, so a longer span is refused before the cast could change its
    // length.
    if (out.size() > INT_MAX || RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
        return make_error("the system's random source failed");
    }
    return {};
}

void secure_wipe(std::span<unsigned char> bytes) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
}

bool secure_equal(std::string_view a, std::string_view b) {
    // CRYPTO_memcmp reads the same count from both sides, so lengths must match first.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace mirevo::host
