/*
 * Keeps a clipboard in memory: format data, the order of the formats, a sequence number and the
 * thread that has it open. Reading, writing, emptying and enumerating work between open_clipboard
 * and close_clipboard on the same thread, while the copy and clear controls change the contents
 * directly, as if another program had its own session. One mutex guards all of this state, and the
 * private helpers expect it to be held already. Faults are checked before that mutex is taken.
 */
#include "platform/sim/sim_clipboard.h"

#include <algorithm>
#include <cctype>

namespace mirevo::sim {

namespace {

std::string fold(std::string_view name) {
    std::string out(name);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

constexpr const char* kAccessDenied = "Access is denied. (os error 5)";
constexpr const char* kNotOpen = "Thread does not have a clipboard open. (os error 1418)";

}  // namespace

// Ownership belongs to a thread, not to an object or a call, so a session must be closed on the
// thread that opened it.
bool SimClipboard::opened_by_caller() const {
    return opener_ && *opener_ == std::this_thread::get_id();
}

bool SimClipboard::held_by_manager() const {
    return manager_hold_.count() > 0 && std::chrono::steady_clock::now() < manager_until_;
}

// Starts the manager's hold anew from this moment; with a hold of zero nothing is timed.
void SimClipboard::changed() {
    if (manager_hold_.count() > 0)
        manager_until_ = std::chrono::steady_clock::now() + manager_hold_;
}

void SimClipboard::store(std::uint32_t format, std::vector<std::uint8_t> data) {
    // A format is listed once, at its first write, so writing it again replaces the data but keeps
    // its place. This test must come before the erase and the assignment, which change what it
    // looks at.
    if (!data_.count(format) && !delayed_.count(format)) order_.push_back(format);
    delayed_.erase(format);
    data_[format] = std::move(data);
}

std::uint32_t SimClipboard::get_clipboard_sequence_number() {
    if (faults_.check("clipboard.get_sequence_number")) return 0;
    std::lock_guard lock(mutex_);
    return sequence_;
}

Status SimClipboard::open_clipboard() {
    if (auto fault = faults_.check("clipboard.open")) return *fault;
    std::lock_guard lock(mutex_);
    // The thread that already has the clipboard open may open it again. Openings are not counted,
    // so one close ends the session.
    if (held_by_other_ || held_by_manager() ||
        (opener_ && *opener_ != std::this_thread::get_id())) {
        return make_error(kAccessDenied);
    }
    opener_ = std::this_thread::get_id();
    return {};
}

Status SimClipboard::close_clipboard() {
    std::lock_guard lock(mutex_);
    if (!opened_by_caller()) return make_error(kNotOpen);
    opener_.reset();
    // The manager steps in when the session ends, not at each write, and not at all after a
    // session that only read. Clearing the flag keeps the next session from inheriting this one's
    // change.
    if (changed_in_session_) changed();
    changed_in_session_ = false;
    return {};
}

Status SimClipboard::empty_clipboard() {
    if (auto fault = faults_.check("clipboard.empty")) return *fault;
    std::lock_guard lock(mutex_);
    if (!opened_by_caller()) return make_error(kNotOpen);
    data_.clear();
    delayed_.clear();
    order_.clear();
    // Emptying counts as a change of its own, even when there was nothing to remove.
    ++sequence_;
    changed_in_session_ = true;
    return {};
}

std::uint32_t SimClipboard::register_clipboard_format(std::string_view name) {
    if (faults_.check("clipboard.register_format")) return 0;
    std::lock_guard lock(mutex_);
    // Names are matched without regard to case, so a second spelling gets the number of the first.
    // emplace leaves a known name alone, and next_format_ moves on only when a number was really
    // handed out.
    auto [it, added] = registered_.emplace(fold(name), next_format_);
    if (added) {
        names_[next_format_] = std::string(name);
        ++next_format_;
    }
    return it->second;
}

bool SimClipboard::is_clipboard_format_available(std::uint32_t format) {
    std::lock_guard lock(mutex_);
    return data_.count(format) != 0 || delayed_.count(format) != 0;
}

Result<std::optional<std::vector<std::uint8_t>>> SimClipboard::get_clipboard_data(
    std::uint32_t format) {
    if (auto fault = faults_.check("clipboard.get_data")) return *fault;
    std::lock_guard lock(mutex_);
    if (!opened_by_caller()) return make_error(kNotOpen);
    if (auto delayed = delayed_.find(format); delayed != delayed_.end()) {
        // WM_RENDERFORMAT: the owner renders it now, and it stays rendered.
        data_[format] = std::move(delayed->second);
        // order_ needs no update, since the format was listed when it was copied. A later read
        // finds it in data_ and does not raise renders_ again.
        delayed_.erase(delayed);
        ++renders_;
    }
    auto it = data_.find(format);
    // A format that is not there is a success holding nullopt; errors are kept for a fault or a
    // clipboard this thread has not opened.
    if (it == data_.end()) return std::optional<std::vector<std::uint8_t>>{};
    return std::optional<std::vector<std::uint8_t>>(it->second);
}

Status SimClipboard::set_clipboard_data(std::uint32_t format, std::vector<std::uint8_t> data) {
    // Recorded before the checks, so the journal also shows attempts that fail.
    journal_.record("clipboard.set_data " + std::to_string(format));
    if (auto fault = faults_.check("clipboard.set_data")) return *fault;
    std::lock_guard lock(mutex_);
    if (!opened_by_caller()) return make_error(kNotOpen);
    store(format, std::move(data));
    ++sequence_;
    changed_in_session_ = true;
    return {};
}

std::uint32_t SimClipboard::enum_clipboard_formats(std::uint32_t format) {
    std::lock_guard lock(mutex_);
    if (!opened_by_caller()) return 0;
    // Zero asks for the first format, and a known format for the one after it. With the order 13,
    // 49152 the answers to 0, 13 and 49152 are 13, 49152 and 0. An unknown format also gives 0,
    // which ends the walk.
    auto it = format == 0 ? order_.begin() : std::find(order_.begin(), order_.end(), format);
    if (format != 0 && it != order_.end()) ++it;
    return it == order_.end() ? 0 : *it;
}

std::optional<std::string> SimClipboard::get_clipboard_format_name(std::uint32_t format) {
    std::lock_guard lock(mutex_);
    auto it = names_.find(format);
    if (it == names_.end()) return std::nullopt;
    return it->second;
}

void SimClipboard::copy_formats_from_app(std::vector<AppFormat> formats) {
    std::lock_guard lock(mutex_);
    data_.clear();
    delayed_.clear();
    order_.clear();
    for (auto& one : formats) {
        if (one.delayed) {
            // Listed here because store() is for data that is ready, and would drop the delayed
            // entry.
            order_.push_back(one.format);
            delayed_[one.format] = std::move(one.data);
        } else {
            store(one.format, std::move(one.data));
        }
    }
    // One step for emptying and one for each format, as a real session would count: two formats
    // raise the number by 3.
    sequence_ += 1 + static_cast<std::uint32_t>(formats.size());
    changed();
}

int SimClipboard::renders() const {
    std::lock_guard lock(mutex_);
    return renders_;
}

void SimClipboard::hold_after_each_change(std::chrono::milliseconds hold) {
    std::lock_guard lock(mutex_);
    manager_hold_ = hold;
}

void SimClipboard::copy_text_from_app(
    const std::string& text, const std::map<std::string, std::vector<std::uint8_t>>& extra) {
    // The formats are gathered before the lock is taken, because register_clipboard_format locks
    // the same mutex, which cannot be locked twice by one thread.
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> formats;
    formats.emplace_back(platform::kClipboardFormatUnicodeText, platform::unicode_text_data(text));
    for (const auto& [name, bytes] : extra) {
        formats.emplace_back(register_clipboard_format(name), bytes);
    }
    std::lock_guard lock(mutex_);
    data_.clear();
    delayed_.clear();
    order_.clear();
    for (auto& [format, bytes] : formats)
        store(format, std::move(bytes));
    sequence_ += 1 + static_cast<std::uint32_t>(formats.size());
    changed();
}

void SimClipboard::copy_from_app(std::uint32_t format, std::vector<std::uint8_t> data) {
    std::lock_guard lock(mutex_);
    data_.clear();
    delayed_.clear();
    order_.clear();
    store(format, std::move(data));
    // One step for emptying and one for the single format.
    sequence_ += 2;
    changed();
}

void SimClipboard::clear_from_app() {
    std::lock_guard lock(mutex_);
    data_.clear();
    delayed_.clear();
    order_.clear();
    ++sequence_;
    changed();
}

void SimClipboard::hold_open_by_other_app(bool held) {
    std::lock_guard lock(mutex_);
    held_by_other_ = held;
}

std::map<std::uint32_t, std::vector<std::uint8_t>> SimClipboard::contents() const {
    std::lock_guard lock(mutex_);
    // Works on a copy, so looking at delayed data neither renders it nor changes renders().
    auto all = data_;
    for (const auto& [format, bytes] : delayed_)
        all[format] = bytes;
    return all;
}

std::vector<std::uint32_t> SimClipboard::order() const {
    std::lock_guard lock(mutex_);
    return order_;
}

std::optional<std::string> SimClipboard::text() const {
    std::lock_guard lock(mutex_);
    auto it = data_.find(platform::kClipboardFormatUnicodeText);
    if (it == data_.end()) return std::nullopt;
    return platform::text_from_unicode_data(it->second);
}

std::optional<std::string> SimClipboard::text_for_paste() const {
    std::lock_guard lock(mutex_);
    // An open session blocks the paste whichever thread owns it, the calling one included.
    if (held_by_other_ || held_by_manager() || opener_) return std::nullopt;
    auto it = data_.find(platform::kClipboardFormatUnicodeText);
    if (it == data_.end()) return std::nullopt;
    return platform::text_from_unicode_data(it->second);
}

std::optional<std::uint32_t> SimClipboard::format_id(const std::string& name) const {
    std::lock_guard lock(mutex_);
    // Looks the name up without registering it, unlike register_clipboard_format.
    auto it = registered_.find(fold(name));
    if (it == registered_.end()) return std::nullopt;
    return it->second;
}

}  // namespace mirevo::sim
