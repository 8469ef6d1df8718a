// Key binding texts: the parser, the validity rule, the text handed to the
// global-shortcut plugin and the plugin's own parser.
#include <gtest/gtest.h>

#include "app/hotkeys.h"
#include "app/key_binding.h"
#include "host/plugins/plugins.h"
#include "platform/keyboard.h"

namespace mirevo::testing {
namespace {

using app::KeyList;

// A row expects two separate results: the codes the text parses to, and whether those codes make a
// usable binding. A non-empty list can still be refused, as "Ctrl+Foo" shows: it parses to {17},
// which is one modifier alone.
struct ParseCase {
    const char* text;
    KeyList keys;
    bool valid;
};

class BindingParser : public ::testing::TestWithParam<ParseCase> {};

// Validity is judged on the list just parsed, not on the expected one, so a wrong parse can fail
// both checks.
TEST_P(BindingParser, GivesTheCodesInWrittenOrder) {
    const auto& c = GetParam();
    auto keys = app::parse_binding(c.text);
    EXPECT_EQ(keys, c.keys) << '"' << c.text << '"';
    EXPECT_EQ(app::is_valid_binding(keys), c.valid) << '"' << c.text << '"';
}

// Function keys run from 112 for F1 to 135 for F24; a number outside 1 to 24 gives no code at all.
// Tests are named by index because the texts hold characters a gtest name may not contain, so a
// row inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, BindingParser,
    ::testing::Values(
        ParseCase{"Ctrl+Alt", {17, 18}, true},
        // Case and blanks around names do not matter; the order does.
        ParseCase{"alt + CTRL", {18, 17}, true}, ParseCase{" cOnTrOl\t+\nShift ", {17, 16}, true},
        // Non-ASCII white space: no-break space, ideographic space, line separator.
        ParseCase{"\u00A0Ctrl\u3000+\u2028Alt\u2003", {17, 18}, true},
        ParseCase{"Ctrl++Alt", {17, 18}, true}, ParseCase{"+Ctrl+Alt+", {17, 18}, true},
        ParseCase{"Ctrl+Win+V", {17, 91, 86}, true}, ParseCase{"cmd+super", {91, 91}, true},
        // Duplicates stay.
        ParseCase{"Ctrl+Ctrl", {17, 17}, true},
        // A function key alone is a binding; anything else alone is not.
        ParseCase{"F9", {120}, true}, ParseCase{"f1", {112}, true}, ParseCase{"F24", {135}, true},
        ParseCase{"f05", {116}, true}, ParseCase{"F+7", {70, 55}, true},
        ParseCase{"f", {70}, false}, ParseCase{"Alt", {18}, false}, ParseCase{"Z", {90}, false},
        ParseCase{"7", {55}, false}, ParseCase{"F0", {}, false}, ParseCase{"F25", {}, false},
        ParseCase{"F1x", {}, false}, ParseCase{"f-3", {}, false},
        ParseCase{"F99999999999", {}, false},
        // Unknown names are dropped before counting.
        ParseCase{"Ctrl+Foo", {17}, false}, ParseCase{"Ctrl+Alt+Foo", {17, 18}, true},
        ParseCase{"Ctrl+\u00E9", {17}, false}, ParseCase{"Ctrl+1", {17, 49}, true},
        ParseCase{"Ctrl+Space", {17}, false}, ParseCase{"Ctrl+Alt+Space", {17, 18}, true},
        ParseCase{"LCtrl+Alt", {18}, false}, ParseCase{"Ctrl+Esc", {17}, false},
        ParseCase{"", {}, false}, ParseCase{" \t ", {}, false}, ParseCase{"+", {}, false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(PluginShortcutText, TrimsPiecesAndNamesTheWindowsKeySuper) {
    // Win has to be renamed because the plugin's parser refuses it, as the list of bad texts below
    // shows.
    EXPECT_EQ(app::plugin_shortcut_text("Ctrl+Win+V"), "Ctrl+Super+V");
    EXPECT_EQ(app::plugin_shortcut_text("Alt + z"), "Alt+z");
    EXPECT_EQ(app::plugin_shortcut_text(" wIN\u00A0+F9"), "Super+F9");
    // The empty piece stays in the text, whereas parse_binding drops it and reads the same kind of
    // text as two keys.
    EXPECT_EQ(app::plugin_shortcut_text("Ctrl++V"), "Ctrl++V");
    EXPECT_EQ(app::plugin_shortcut_text("cmd+V"), "cmd+V");
}

TEST(GlobalShortcutParser, WantsModifiersFirstAndOneMainKey) {
    using host::GlobalShortcutPlugin;
    auto ctrl_super_v = GlobalShortcutPlugin::parse("Ctrl+Super+V");
    // The result must be asserted before it is dereferenced, since a refused text gives an empty
    // one.
    ASSERT_TRUE(ctrl_super_v);
    EXPECT_EQ(ctrl_super_v->modifiers, platform::kModControl | platform::kModWin);
    EXPECT_EQ(ctrl_super_v->vk, 86u);
    auto f9 = GlobalShortcutPlugin::parse("F9");
    ASSERT_TRUE(f9);
    EXPECT_EQ(f9->modifiers, 0u);
    EXPECT_EQ(f9->vk, 120u);
    auto alt_z = GlobalShortcutPlugin::parse("alt+z");
    ASSERT_TRUE(alt_z);
    EXPECT_EQ(alt_z->vk, 90u);

    // Passing is_valid_binding is not enough here: "Ctrl+Alt" has no main key, and "Ctrl+F05" is
    // refused although parse_binding reads "f05" as 116.
    for (const char* bad : {"Ctrl+Alt", "V+Ctrl", "Ctrl+V+B", "Ctrl++V", "cmd+V", "Ctrl+Win+V",
                            "Ctrl+F25", "Ctrl+F05", ""}) {
        EXPECT_FALSE(GlobalShortcutPlugin::parse(bad)) << bad;
    }
}

}  // namespace
}  // namespace mirevo::testing
