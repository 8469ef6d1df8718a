/*
 * Turns shortcut text such as `ctrl+shift+k` into a modifier mask and a key code, and keeps the
 * shortcuts the keyboard has accepted in a map from hot-key id to shortcut. Parsing touches no
 * shared state. Registering and unregistering make their keyboard calls through the loop's
 * run_sync; the mutex guards the map and the id counter and is released before those calls.
 */
#include <cctype>
#include <string>

#include "host/plugins/plugins.h"
#include "platform/keyboard.h"

namespace mirevo::host {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Expects a lower-case name. Zero means "not a modifier", which tells parse to try the piece as a
// main key.
std::uint32_t modifier_bit(const std::string& name) {
    if (name == "ctrl" || name == "control") return platform::kModControl;
    if (name == "alt") return platform::kModAlt;
    if (name == "shift") return platform::kModShift;
    if (name == "super") return platform::kModWin;
    return 0;
}

// Letters give their upper-case code, so `k` gives 75, and digits their own character code.
// Function keys count up from 112: `f1` gives 112 and `f24` gives 135. Zero means unknown.
std::uint32_t main_key(const std::string& name) {
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') {
        return static_cast<std::uint32_t>(name[0] - 'a' + 'A');
    }
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') {
        return static_cast<std::uint32_t>(name[0]);
    }
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
        int number = 0;
        for (std::size_t i = 1; i < name.size(); ++i) {
            if (name[i] < '0' || name[i] > '9') return 0;
            number = number * 10 + (name[i] - '0');
        }
        // A leading zero is refused, so `f05` is not another spelling of `f5`.
        if (name[1] != '0' && number >= 1 && number <= 24) {
            return static_cast<std::uint32_t>(111 + number);
        }
    }
    return 0;
}

}  // namespace

Status GlobalShortcutPlugin::initialize(App&) {
    return {};
}

Result<Shortcut> GlobalShortcutPlugin::parse(std::string_view text) {
    Shortcut shortcut;
    bool have_main = false;
    std::size_t start = 0;
    for (;;) {
        std::size_t plus = text.find('+', start);
        std::string piece =
            lower(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
        // Catches empty text, a doubled plus and a trailing one: `ctrl+` leaves an empty last
        // piece.
        if (piece.empty()) return make_error("empty key in shortcut `" + std::string(text) + "`");
        // The main key must come last, so `k+ctrl` fails here; a repeated modifier is harmless.
        if (have_main) {
            return make_error("shortcut `" + std::string(text) + "` has keys after its main key");
        }
        if (std::uint32_t bit = modifier_bit(piece)) {
            shortcut.modifiers |= bit;
        } else if (std::uint32_t code = main_key(piece)) {
            shortcut.vk = code;
            have_main = true;
        } else {
            return make_error("unknown key `" + piece + "` in shortcut `" + std::string(text) +
                              "`");
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (!have_main) return make_error("shortcut `" + std::string(text) + "` has no main key");
    return shortcut;
}

Status GlobalShortcutPlugin::register_shortcut(const App& app, const Shortcut& shortcut) {
    int id;
    {
        std::lock_guard lock(mutex_);
        for (auto& [held_id, held] : registered_) {
            if (held == shortcut) return make_error("the shortcut is already registered");
        }
        // The id is used up even if the keyboard then refuses the shortcut.
        id = next_id_++;
    }
    auto& keyboard = app.platform().keyboard();
    Status status = app.loop().run_sync([&] {
        // The no-repeat flag goes only to the keyboard; the stored shortcut stays as given, so the
        // duplicate test above compares like with like.
        return keyboard.register_hot_key(id, shortcut.modifiers | platform::kModNoRepeat,
                                         shortcut.vk);
    });
    if (!status) return status;
    std::lock_guard lock(mutex_);
    registered_[id] = shortcut;
    return {};
}

Status GlobalShortcutPlugin::unregister_all(const App& app) {
    std::map<int, Shortcut> held;
    {
        std::lock_guard lock(mutex_);
        // The map is emptied first, so these shortcuts are no longer listed even if unregistering
        // one fails.
        held.swap(registered_);
    }
    auto& keyboard = app.platform().keyboard();
    return app.loop().run_sync([&] {
        Status outcome;
        for (auto& [id, shortcut] : held) {
            // One failure does not stop the rest; the first error is the one returned.
            if (auto status = keyboard.unregister_hot_key(id); !status && outcome) {
                outcome = status;
            }
        }
        return outcome;
    });
}

std::vector<Shortcut> GlobalShortcutPlugin::registered() const {
    std::lock_guard lock(mutex_);
    std::vector<Shortcut> out;
    for (auto& [id, shortcut] : registered_)
        out.push_back(shortcut);
    return out;
}

}  // namespace mirevo::host
