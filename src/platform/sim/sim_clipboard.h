// The simulated clipboard, with the controls tests use to play the other
// programs on the desktop: copy from an application, hold the clipboard open.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clipboard.h"
#include "platform/sim/faults.h"

namespace mirevo::sim {

class SimClipboard final : public platform::Clipboard {
  public:
    SimClipboard(Faults& faults, Journal& journal) : faults_(faults), journal_(journal) {}

    std::uint32_t get_clipboard_sequence_number() override;
    Status open_clipboard() override;
    Status close_clipboard() override;
    Status empty_clipboard() override;
    std::uint32_t register_clipboard_format(std::string_view name) override;
    bool is_clipboard_format_available(std::uint32_t format) override;
    Result<std::optional<std::vector<std::uint8_t>>> get_clipboard_data(
        std::uint32_t format) override;
    Status set_clipboard_data(std::uint32_t format, std::vector<std::uint8_t> data) override;
    std::uint32_t enum_clipboard_formats(std::uint32_t format) override;
    std::optional<std::string> get_clipboard_format_name(std::uint32_t format) override;

    // --- test controls: another program on the desktop ---
    // Another program copies `text` (CF_UNICODETEXT), with extra formats if given
    // (registered by name, each holding the given bytes).
    void copy_text_from_app(const std::string& text,
                            const std::map<std::string, std::vector<std::uint8_t>>& extra = {});
    // Another program copies raw data under one format (an image as CF_DIB, say).
    void copy_from_app(std::uint32_t format, std::vector<std::uint8_t> data);
    // Another program copies several formats at once, in this order; a
    // delayed one is rendered (and kept) when somebody first reads it.
    struct AppFormat {
        std::uint32_t format = 0;
        std::vector<std::uint8_t> data;
        bool delayed = false;
    };
    void copy_formats_from_app(std::vector<AppFormat> formats);
    // How many delayed formats were rendered so far.
    int renders() const;
    void clear_from_app();
    // A clipboard manager: after every change it opens the clipboard itself
    // for `hold` of real time, so nobody else can open it (nor paste) then.
    void hold_after_each_change(std::chrono::milliseconds hold);
    // Another program keeps the clipboard open until released.
    void hold_open_by_other_app(bool held);
    // What the clipboard holds now, whoever wrote it.
    // (Delayed formats with the data their owner would render.)
    std::map<std::uint32_t, std::vector<std::uint8_t>> contents() const;
    // The formats in the order EnumClipboardFormats gives them.
    std::vector<std::uint32_t> order() const;
    std::optional<std::string> text() const;
    // What a program that pastes gets: the text, unless another thread has
    // the clipboard open.
    std::optional<std::string> text_for_paste() const;
    std::optional<std::uint32_t> format_id(const std::string& name) const;

  private:
    bool opened_by_caller() const;
    bool held_by_manager() const;
    void changed();                                                    // under the lock
    void store(std::uint32_t format, std::vector<std::uint8_t> data);  // under the lock

    Faults& faults_;
    Journal& journal_;
    mutable std::mutex mutex_;
    std::map<std::uint32_t, std::vector<std::uint8_t>> data_;
    std::vector<std::uint32_t> order_;  // the formats in the order they were put there
    std::map<std::uint32_t, std::vector<std::uint8_t>> delayed_;  // not rendered yet
    int renders_ = 0;
    std::chrono::milliseconds manager_hold_{0};
    std::chrono::steady_clock::time_point manager_until_{};
    bool changed_in_session_ = false;
    std::map<std::string, std::uint32_t> registered_;  // name folded to lower case
    std::map<std::uint32_t, std::string> names_;       // as first registered
    std::uint32_t next_format_ = 0xC000;
    std::uint32_t sequence_ = 1;
    std::optional<std::thread::id> opener_;
    bool held_by_other_ = false;
};

}  // namespace mirevo::sim
