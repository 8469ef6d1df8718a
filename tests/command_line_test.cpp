// Windows command lines as CommandLineToArgvW reads them back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/command_line.h"

namespace mirevo::testing {
namespace {

TEST(CommandLine, QuotesOnlyWhatWouldOtherwiseBeSplitOrMisread) {
    struct Case {
        std::string argument, quoted;
    };
    const Case cases[] = {
        {"/P", "/P"},
        {"", "\"\""},
        {"C:\\Program Files\\Mirevo\\mirevo.exe", "\"C:\\Program Files\\Mirevo\\mirevo.exe\""},
        {"C:\\Temp\\setup.exe", "C:\\Temp\\setup.exe"},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},  // backslashes before a quote are doubled
        {"ends in\\", "\"ends in\\\\\""},    // and before the closing quote
        {"tab\there", "\"tab\there\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::quote_argument(c.argument), c.quoted) << c.argument;
    EXPECT_EQ(platform::command_line_of("C:\\Users\\A B\\setup.exe", {"/P", "/R"}),
              "\"C:\\Users\\A B\\setup.exe\" /P /R");
}

}  // namespace
}  // namespace mirevo::testing
