// The main window's icons and the taskbar overlay badge, on the simulated
// taskbar: which image goes where, each failure reported, no icon or taskbar
// list left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/icons.h"
#include "app/taskbar.h"
#include "app_fixture.h"
#include "running_app.h"

namespace mirevo::testing {
namespace {

using host::json;
using platform::IconSlot;
using Bytes = std::vector<std::uint8_t>;

// The embedded data comes as a view; a vector can be compared and printed by the EXPECT macros.
Bytes to_vector(app::icons::Bytes bytes) {
    return Bytes(bytes.begin(), bytes.end());
}

// An ICO file from entries (width byte, image bytes); `bad_offset` entries
// point past the end of the file.
struct IcoEntry {
    // One byte, as in the file format, where 0 stands for 256.
    std::uint8_t width;
    Bytes image;
    bool bad_offset = false;
};

// Lays the file out as a 6-byte header, 16 bytes for each entry, then the images in the same
// order. With two entries the first image begins at 6 + 16 * 2 = 38, and with 9 bytes in it the
// second begins at 47. A nonzero `declared` is written as the entry count in place of the real
// one.
Bytes make_ico(const std::vector<IcoEntry>& entries, std::size_t declared = 0) {
    // ICO fields are stored with the low byte first: 0x0120 goes out as 0x20, 0x01.
    auto put16 = [](Bytes& out, std::uint32_t v) {
        out.push_back(v & 0xFF);
        out.push_back((v >> 8) & 0xFF);
    };
    auto put32 = [&](Bytes& out, std::uint32_t v) {
        put16(out, v & 0xFFFF);
        put16(out, v >> 16);
    };
    Bytes out;
    put16(out, 0);
    put16(out, 1);
    put16(out, static_cast<std::uint32_t>(declared ? declared : entries.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
    for (const auto& e : entries) {
        // The one width serves as the height too, followed by the colour count and a reserved
        // byte, both 0. After them come the planes, the bits per pixel, the size of the image and
        // its position.
        out.insert(out.end(), {e.width, e.width, 0, 0});
        put16(out, 1);
        put16(out, 32);
        put32(out, static_cast<std::uint32_t>(e.image.size()));
        put32(out, e.bad_offset ? 0x7FFFFFF0u : offset);
        // The image of a bad entry is not written below, so it must not move the offsets of the
        // entries after it.
        if (!e.bad_offset) offset += static_cast<std::uint32_t>(e.image.size());
    }
    for (const auto& e : entries) {
        if (!e.bad_offset) out.insert(out.end(), e.image.begin(), e.image.end());
    }
    return out;
}

// A stand-in image that the simulated Windows accepts, told apart by `tag`.
Bytes png_image(std::uint8_t tag) {
    // The eight bytes of the PNG signature and then the tag; there is no picture behind them.
    return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', tag};
}

struct PickCase {
    const char* name;
    std::vector<IcoEntry> entries;
    int target;
    // Empty when no image may be picked, which differs from tag 0, the image of the 256-pixel
    // entry.
    std::optional<std::uint8_t> picked;  // the tag of the image picked
};

// The distance to the target decides. For 32, the widths 24 and 40 are both 8 away, so 40 wins.
// For 250, the width byte 0 counts as 256 and is 6 away, while 128 is 122 away. An entry whose
// data lies outside the file is passed over even when its width matches exactly.
TEST(IconPicker, PicksTheClosestUsableWidthAndTheWiderOnATie) {
    const std::vector<PickCase> cases = {
        {"exact match", {{16, png_image(16)}, {32, png_image(32)}, {48, png_image(48)}}, 32, 32},
        {"tie goes to the wider", {{24, png_image(24)}, {40, png_image(40)}}, 32, 40},
        {"closest below", {{24, png_image(24)}, {40, png_image(40)}}, 16, 24},
        {"width byte 0 is 256", {{0, png_image(0)}, {128, png_image(128)}}, 250, 0},
        {"data past the end is never picked",
         {{16, png_image(16), true}, {48, png_image(48)}},
         16,
         48},
        {"nothing usable", {{16, png_image(16), true}}, 16, std::nullopt},
        {"no entries", {}, 32, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes ico = make_ico(c.entries);
        auto picked = app::pick_icon_image(ico, c.target);
        // Stops at a mismatch, so that the comparison below does not read an empty expectation.
        ASSERT_EQ(picked.has_value(), c.picked.has_value());
        if (picked) {
            EXPECT_EQ(to_vector(*picked), png_image(*c.picked));
        }
    }
}

TEST(IconPicker, ADirectoryCutShortByTheFileUsesTheEntriesThatAreThere) {
    // The file has 6 + 16 + 9 = 31 bytes. A second entry would take bytes 22 to 37 and does not
    // fit, so reading the directory ends after the first.
    Bytes ico = make_ico({{16, png_image(16)}}, /*declared=*/5);
    auto picked = app::pick_icon_image(ico, 32);
    ASSERT_TRUE(picked);
    EXPECT_EQ(to_vector(*picked), png_image(16));
    // Three bytes are less than the 6-byte header, so there is not even a count to read.
    EXPECT_FALSE(app::pick_icon_image(Bytes{0, 0, 1}, 32));
}

TEST(IconPicker, TheApplicationIconGivesItsOwn32And16PixelImages) {
    auto ico = app::icons::icon_ico();
    // Entries 2 and 0: 32 and 16 px.
    auto entry = [&](std::size_t i) {
        std::size_t at = 6 + 16 * i;
        auto le32 = [&](std::size_t p) {
            return std::size_t{ico[p]} | std::size_t{ico[p + 1]} << 8 |
                   std::size_t{ico[p + 2]} << 16 | std::size_t{ico[p + 3]} << 24;
        };
        return to_vector(ico.subspan(le32(at + 12), le32(at + 8)));
    };
    EXPECT_EQ(to_vector(*app::pick_icon_image(ico, 32)), entry(2));
    EXPECT_EQ(to_vector(*app::pick_icon_image(ico, 16)), entry(0));
}

class WindowIcons : public ::testing::Test {
  protected:
    AppFixture f;
    // Refers into the simulator that f owns, so f must be declared first.
    sim::SimTaskbar& taskbar = f.sim->sim_taskbar();
    platform::Hwnd window = 0x30020;
};

TEST_F(WindowIcons, BigAndSmallIconsComeFromTheCompiledInIconAndStayAlive) {
    ASSERT_TRUE(app::set_taskbar_icons(*f.app, window));
    auto big = taskbar.icon(taskbar.window_icon(window, IconSlot::Big));
    auto small = taskbar.icon(taskbar.window_icon(window, IconSlot::Small));
    ASSERT_TRUE(big && small);
    EXPECT_EQ(big->width, 32);
    // Compares the whole image and not just the width, so a mix-up of the two slots would show.
    EXPECT_EQ(big->image, to_vector(*app::pick_icon_image(app::icons::icon_ico(), 32)));
    EXPECT_EQ(small->width, 16);
    EXPECT_EQ(small->image, to_vector(*app::pick_icon_image(app::icons::icon_ico(), 16)));
    EXPECT_EQ(taskbar.live_icons(), 2u);  // the window keeps using them
}

TEST_F(WindowIcons, AFileWithoutUsableImagesSetsNothing) {
    // The entry has the wanted width, but its data lies outside the file.
    Bytes ico = make_ico({{32, png_image(32), true}});
    auto status = app::set_window_icons(taskbar, window, ico);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "no usable image in icon.ico");
    EXPECT_EQ(taskbar.live_icons(), 0u);
    EXPECT_EQ(taskbar.window_icon(window, IconSlot::Big), 0u);
}

TEST_F(WindowIcons, ARefused32PixelImageSetsNothing) {
    // The last argument limits the fault to one call. The 16 px icon would therefore have been
    // created had the code gone on, so the empty small slot shows that it stopped at the first
    // refusal.
    f.sim->faults().fail("taskbar.create_icon", "refused", 1);
    auto status = app::set_taskbar_icons(*f.app, window);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "Windows refused the 32px icon image");
    EXPECT_EQ(taskbar.window_icon(window, IconSlot::Big), 0u);
    EXPECT_EQ(taskbar.window_icon(window, IconSlot::Small), 0u);
    EXPECT_EQ(taskbar.live_icons(), 0u);
}

TEST_F(WindowIcons, ARefused16PixelImageLeavesTheBigIconSet) {
    // The 16 px image is not an image Windows can read.
    Bytes ico = make_ico({{16, Bytes(20, 0x55)}, {32, png_image(32)}});
    auto status = app::set_window_icons(taskbar, window, ico);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "Windows refused the 16px icon image");
    // The big icon was set before the small one was tried, and the failure does not take it back.
    EXPECT_NE(taskbar.window_icon(window, IconSlot::Big), 0u);
    EXPECT_EQ(taskbar.window_icon(window, IconSlot::Small), 0u);
}

// The badge on the main window's button, through the IPC command.
class Badge : public ::testing::Test {
  protected:
    // The badge goes to the window labelled main, so that window has to exist before the command
    // is called. It may stay hidden.
    Badge() {
        host::WindowConfig main;
        main.label = "main";
        main.visible = false;
        EXPECT_TRUE(f.app->windows().create(main));
        window = f.app->windows().native_handle("main").value();
    }

    // The command succeeds with a null value even when the badge could not be changed; such a
    // failure shows up as a "device-error" event instead. This helper can therefore be used in the
    // failure tests as well.
    void set_badge(std::uint32_t count) {
        auto answer = f.call("set_taskbar_badge", {{"count", count}});
        ASSERT_TRUE(answer && answer->ok) << (answer ? answer->error : "not handled");
        EXPECT_TRUE(answer->value.is_null());
    }

    // Nothing made for one call may outlive it.
    void expect_nothing_left() {
        // An icon made for the badge is destroyed once it has been handed over, although the badge
        // stays on the button.
        EXPECT_EQ(taskbar.live_icons(), 0u);
        EXPECT_EQ(taskbar.bad_destroys(), 0u);
        EXPECT_EQ(taskbar.live_taskbar_lists(), 0u);
    }

    AppFixture f;
    sim::SimTaskbar& taskbar = f.sim->sim_taskbar();
    platform::Hwnd window = 0;
};

TEST_F(Badge, EachCountShowsItsImageAndTenOrMoreShowNinePlus) {
    // From 10 on the image no longer changes. The last count is the largest that 32 bits hold, and
    // it must not be taken for a negative or a small number.
    const std::vector<std::pair<std::uint32_t, const char*>> cases = {
        {1, "badge-1.png"},       {2, "badge-2.png"},
        {5, "badge-5.png"},       {9, "badge-9.png"},
        {10, "badge-9plus.png"},  {11, "badge-9plus.png"},
        {250, "badge-9plus.png"}, {4294967295u, "badge-9plus.png"},
    };
    for (const auto& [count, image] : cases) {
        SCOPED_TRACE(count);
        set_badge(count);
        auto overlay = taskbar.overlay(window);
        ASSERT_TRUE(overlay);
        // Looked up by name, so the choice of image is checked against the table above and not
        // against the function that makes it.
        EXPECT_EQ(overlay->image, to_vector(app::icons::embedded(image)));
        EXPECT_EQ(overlay->description, "Unread notifications");
        expect_nothing_left();
    }
    EXPECT_TRUE(f.recorder.named("device-error").empty());
}

TEST_F(Badge, ZeroClearsTheBadgeAndClearingTwiceIsFine) {
    set_badge(3);
    set_badge(0);
    EXPECT_FALSE(taskbar.overlay(window));
    // There is no badge left to take away, and that must not be reported as an error.
    set_badge(0);
    EXPECT_FALSE(taskbar.overlay(window));
    EXPECT_TRUE(f.recorder.named("device-error").empty());
    expect_nothing_left();
}

TEST_F(Badge, EachFailureIsReportedOnceAndTheBadgeKeepsItsState) {
    struct FailCase {
        const char* fault;
        std::uint32_t count;
        const char* message;
    };
    const std::string why = "Class not registered (0x80040154)";
    const std::vector<FailCase> cases = {
        {"taskbar.create_taskbar_list", 5, "CoCreateInstance(TaskbarList): "},
        {"taskbar.hr_init", 5, "HrInit: "},
        {"taskbar.create_icon", 5, "CreateIconFromResourceEx returned null"},
        {"taskbar.set_overlay_icon", 5, "SetOverlayIcon: "},
        {"taskbar.set_overlay_icon", 0, "SetOverlayIcon(clear): "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " " + std::to_string(c.count));
        // Gives every case the same badge to start from, and must come before the fault, which
        // would otherwise strike this call.
        set_badge(3);
        auto before = f.recorder.named("device-error").size();
        // The fault holds for one call, so it is used up by the next line and the following case
        // can set its badge again.
        f.sim->faults().fail(c.fault, why, 1);
        set_badge(c.count);

        std::string expected = c.message;
        // A message that ends in a blank is completed with the cause. The one about the null icon
        // has no cause to add and is compared as it stands.
        if (expected.back() == ' ') expected += why;
        auto reports = f.recorder.named("device-error");
        // One more than before: the failed step is reported once, and the steps after it add no
        // reports of their own.
        ASSERT_EQ(reports.size(), before + 1);
        EXPECT_EQ(reports.back().payload,
                  (json{{"source", "desktop.taskbar.badge"}, {"detail", expected}}));
        auto log = f.read_data_file("debug.log").value_or("");
        EXPECT_NE(log.find("[taskbar.badge] " + expected + "\n"), std::string::npos) << log;
        auto overlay = taskbar.overlay(window);
        ASSERT_TRUE(overlay);
        // Clearing is no exception: when it fails, the badge 3 is still there.
        EXPECT_EQ(overlay->image, to_vector(app::icons::badge_png(3)));
        expect_nothing_left();
    }
}

// The browser's own window of the main page, taken in after the start: it
// gets what the blank window had, and later badges go to it.
class BrowserMainWindow : public Badge {
  protected:
    BrowserMainWindow() {
        // The base constructor has already created the blank main window, so the dresser is added
        // with that window in place and is put to the test when adopt() brings in another.
        f.app->windows().add_observer(app::main_window_dresser(
            f.app->downgrade(), app::share(f.cells, &app::Cells::taskbar)));
    }

    // Puts a window of another process in the place of main and returns its handle. The member
    // `window` still names the blank one.
    platform::Hwnd take_in_browser_window() {
        auto browser = f.sim->sim_desktop().add_window(kBrowserProcess, {0, 0, 800, 600});
        EXPECT_TRUE(f.app->windows().adopt("main", browser));
        return browser;
    }

    void expect_product_icons(platform::Hwnd on) {
        // The width is the size asked of the picker for that slot.
        for (auto [slot, width] : {std::pair{IconSlot::Big, 32}, std::pair{IconSlot::Small, 16}}) {
            auto icon = taskbar.icon(taskbar.window_icon(on, slot));
            ASSERT_TRUE(icon) << width;
            EXPECT_EQ(icon->image, to_vector(*app::pick_icon_image(app::icons::icon_ico(), width)));
        }
    }

    static constexpr std::uint32_t kBrowserProcess = 7100;
};

TEST_F(BrowserMainWindow, GetsTheIconsAndTheBadgeShownAndLaterBadgesGoToIt) {
    // The badge is set while the blank window is still the main one, so that there is something to
    // carry over.
    set_badge(4);
    auto browser = take_in_browser_window();
    expect_product_icons(browser);
    auto overlay = taskbar.overlay(browser);
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->image, to_vector(app::icons::badge_png(4)));
    EXPECT_EQ(overlay->description, app::kBadgeDescription);

    // The command looks up the current main window on each call, so this badge reaches the
    // browser's window without further steps.
    set_badge(7);
    EXPECT_EQ(taskbar.overlay(browser)->image, to_vector(app::icons::badge_png(7)));
    set_badge(0);
    EXPECT_FALSE(taskbar.overlay(browser));

    // The browser's window ends and the page's next one is taken in: it is
    // dressed again, and with no badge nothing is asked of the taskbar list.
    f.app->windows().note_closed("main");
    // Counts the lists made so far from the journal. The number of live lists would not do, since
    // a list that was made and released again leaves it at 0.
    auto lists_made = [&] {
        auto entries = f.sim->journal().entries();
        return std::count(entries.begin(), entries.end(), "taskbar.create_taskbar_list");
    };
    auto lists_before = lists_made();
    auto next = take_in_browser_window();
    expect_product_icons(next);
    // The badge was cleared before the first window closed, so the new window must not bring an
    // old one back.
    EXPECT_FALSE(taskbar.overlay(next));
    EXPECT_EQ(lists_made(), lists_before);
    EXPECT_TRUE(f.recorder.named("device-error").empty());
    // Only the two windows' icons stay alive, as windows keep theirs.
    EXPECT_EQ(taskbar.live_icons(), 4u);
    EXPECT_EQ(taskbar.bad_destroys(), 0u);
    EXPECT_EQ(taskbar.live_taskbar_lists(), 0u);
}

TEST_F(BrowserMainWindow, AWindowThatRefusesItsIconIsReportedAndStillGetsTheBadge) {
    set_badge(2);
    // Counted after the badge, whose icon is already gone, and before the new window is taken in.
    auto live_before = taskbar.live_icons();
    // Strikes the first of the window's icons to be set, which is the big one.
    f.sim->faults().fail("taskbar.set_icon", "the window's program was not given the icon", 1);
    auto browser = take_in_browser_window();

    auto reports = f.recorder.named("device-error");
    // Exactly one report: the refusal is not repeated for the badge that follows.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].payload,
              (json{{"source", "desktop.winicon.set"},
                    {"detail", "WM_SETICON: the window's program was not given the icon"}}));
    EXPECT_EQ(taskbar.window_icon(browser, IconSlot::Big), 0u);
    EXPECT_EQ(taskbar.live_icons(), live_before);  // the refused icon was not left behind
    // The icons and the badge are handled apart, so failing at the first does not keep the second
    // from the window.
    ASSERT_TRUE(taskbar.overlay(browser));
    EXPECT_EQ(taskbar.overlay(browser)->image, to_vector(app::icons::badge_png(2)));
}

TEST(BrowserMainWindowAtStart, IsDressedByTheRunningProgram) {
    // Unlike the fixture above, nothing is registered by hand here: this shows that the program's
    // own start connects the dresser to the windows.
    RunningApp run;
    ASSERT_TRUE(run.started());
    auto& taskbar = run.sim->sim_taskbar();
    auto browser = run.sim->sim_desktop().add_window(7100, {0, 0, 800, 600});
    // Adopting the window is all it takes; no icon function is called by the test.
    ASSERT_TRUE(run.app->windows().adopt("main", browser));
    EXPECT_NE(taskbar.window_icon(browser, IconSlot::Big), 0u);
    EXPECT_NE(taskbar.window_icon(browser, IconSlot::Small), 0u);
}

TEST(BadgeWithoutMainWindow, DoesNothingAndReportsNothing) {
    AppFixture f;
    auto answer = f.call("set_taskbar_badge", {{"count", 4}});
    // A missing main window is no error to the page: the command still answers as successful.
    ASSERT_TRUE(answer && answer->ok);
    EXPECT_TRUE(f.recorder.named("device-error").empty());
    EXPECT_EQ(f.sim->sim_taskbar().live_taskbar_lists(), 0u);
    // Goes further than counting lists: not a single taskbar call was made, not even one that was
    // undone again.
    for (const auto& entry : f.sim->journal().entries())
        EXPECT_EQ(entry.rfind("taskbar.", 0), std::string::npos) << entry;
}

}  // namespace
}  // namespace mirevo::testing
