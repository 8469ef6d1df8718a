// The small part of URL parsing the host needs: recognising an absolute URL,
// its scheme, and the normal form it is handed on in.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace mirevo::host {

struct AbsoluteUrl {
    std::string scheme;      // lower case
    std::string normalized;  // the URL as it is handed on
};

// Accepts `scheme:rest` with a valid scheme; surrounding blanks and control
// characters are dropped, tabs and line breaks inside removed, the scheme
// lowered, and bytes that may not stand in a URL (controls, blanks, quotes,
// angle brackets, non-ASCII) percent-encoded. An authority's port must be a
// number.
Result<AbsoluteUrl> parse_absolute_url(std::string_view text);

// True when `text` begins with a scheme and its colon: a letter, then
// letters, digits, '+', '-' or '.'.
bool starts_with_scheme(std::string_view text);

// Appends `text` to `out`, each byte for which `encode` holds as %XX.
void append_percent_encoded(std::string& out, std::string_view text,
                            bool (*encode)(unsigned char c));

}  // namespace mirevo::host
