// A JSON text parsed the way the IPC wire reads it, noting a name that an
// object gives twice. A JSON reader keeps only one of the two values, so the
// sender's record would be taken with a field it did not mean; the caller
// refuses such a message instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/ipc.h"

namespace mirevo::host {

struct ParsedJson {
    json value;  // discarded when the text is not JSON
    // The first repeated name with the names of the objects around it,
    // outermost first ({"a":{"b":1,"b":2}} gives "a", "b"); empty: none.
    std::vector<std::string> repeat;
};

ParsedJson parse_json_noting_repeats(std::string_view text);

}  // namespace mirevo::host
