// The system's cryptographic random source, and the handling secrets made
// from it need: wiping and comparing without leaking through timing. Linux
// uses OpenSSL; Windows has the same in the system (src/host/win32/).
#pragma once

#include <span>
#include <string_view>

#include "platform/result.h"

namespace mirevo::host {

// Fills every byte, or fails when the source cannot be read.
Status secure_random_bytes(std::span<unsigned char> out);
// Overwrites the bytes in a way the compiler may not drop.
void secure_wipe(std::span<unsigned char> bytes);
// Equal length and bytes, in a time that does not depend on where they differ.
bool secure_equal(std::string_view a, std::string_view b);

}  // namespace mirevo::host
