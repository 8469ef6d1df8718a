// The simulated clipboard, with the controls tests use to play the other
// programs on the desktop: copy from an application, hold the clipboard open.
#pragma once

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

    // --- test controls: another program on the desktop ---
    // Another program copies `text` (CF_UNICODETEXT), with extra formats if given
    // (registered by name, each holding the given bytes).
    void copy_text_from_app(const std::string& text,
                            const std::map<std::string, std::vector<std::uint8_t>>& extra = {});
    // Another program copies raw data under one format (an image as CF_DIB, say).
    void copy_from_app(std::uint32_t format, std::vector<std::uint8_t> data);
    void clear_from_app();
    // Another program keeps the clipboard open until released.
    void hold_open_by_other_app(bool held);
    // What the clipboard holds now, whoever wrote it.
    std::map<std::uint32_t, std::vector<std::uint8_t>> contents() const;
    std::optional<std::string> text() const;
    // What a program that pastes gets: the text, unless another thread has
    // the clipboard open.
    std::optional<std::string> text_for_paste() const;
    std::optional<std::uint32_t> format_id(const std::string& name) const;

  private:
    bool opened_by_caller() const;

    Faults& faults_;
    Journal& journal_;
    mutable std::mutex mutex_;
    std::map<std::uint32_t, std::vector<std::uint8_t>> data_;
    std::map<std::string, std::uint32_t> registered_;  // name folded to lower case
    std::uint32_t next_format_ = 0xC000;
    std::uint32_t sequence_ = 1;
    std::optional<std::thread::id> opener_;
    bool held_by_other_ = false;
};

}  // namespace mirevo::sim
