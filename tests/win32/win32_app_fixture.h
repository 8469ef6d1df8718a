// The product on the real desktop (Wine's virtual desktop in CI): an
// application on the Windows platform whose files go to a temporary folder,
// the events it emits, and a watchdog that ends a test program stuck in a
// desktop wait instead of letting it hang the run.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/cells.h"
#include "host/app.h"
#include "platform/win32/win32_platform.h"
#include "waiting.h"

namespace mirevo::testing {

// Ends the whole test program when a test is still running after `limit`:
// a desktop test that waits for a window, a key or another process must
// fail, never hang the run.
class Watchdog {
  public:
    explicit Watchdog(std::chrono::seconds limit);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

  private:
    HANDLE done_;
    HANDLE thread_;
    std::chrono::seconds limit_;
};

// A test's own clock and thread starter, in place of the platform's (one left
// empty stays the platform's): a test that ends the product's detached
// threads itself. The platform owns them, so the test ends every thread they
// started before the platform goes.
struct OwnThreads {
    std::unique_ptr<platform::Clock> clock;
    std::unique_ptr<platform::Threads> threads;
};

// The Windows platform as it is, except that the roaming application data
// folder is a temporary one: the product's files of a test stay out of the
// user's profile.
class TempProfilePlatform final : public platform::Platform {
  public:
    explicit TempProfilePlatform(OwnThreads own = {});
    ~TempProfilePlatform() override;

    const std::filesystem::path& profile() const { return profile_; }

  private:
    TempProfilePlatform(std::filesystem::path profile, OwnThreads own);

    std::filesystem::path profile_;
};

// The application, built the way the product builds it, without a window or
// an event loop: tests call the product's functions directly.
struct Win32AppFixture {
    explicit Win32AppFixture(OwnThreads own = {});
    // The clipboard history's writer thread uses the platform: it ends first.
    ~Win32AppFixture();

    // The names of the events emitted so far, in order.
    std::vector<std::string> event_names() const;
    // Types `text` through the product's injection worker, as a page's
    // `inject_text` does: the worker's answer, or nullopt when none came
    // within 10 s.
    std::optional<app::InjectReply> inject(const std::string& text);

    TempProfilePlatform platform;
    // The product's cells, as start-up makes them.
    std::shared_ptr<app::Cells> cells = std::make_shared<app::Cells>();
    std::optional<host::App> app;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// --- the clipboard through Win32 itself -------------------------------------

// Opens the clipboard, retrying while another program has it, at most 2 s.
bool open_clipboard_waiting(HWND owner = nullptr);

// Empties the clipboard and puts `text` there as CF_UNICODETEXT, plus each
// registered format of `marks` with a DWORD of `mark_value`, as a program
// copying would.
void copy_text(const std::wstring& text, const std::vector<std::wstring>& marks = {},
               DWORD mark_value = 0);

// A registered format's name and its bytes.
using RegisteredData = std::pair<std::wstring, std::string>;

// A standard format's number (CF_HDROP, ...) and its bytes.
using StandardData = std::pair<UINT, std::string>;

// Empties the clipboard and puts `text` there as CF_UNICODETEXT, plus each
// registered and each standard format with its bytes.
void copy_text_with(const std::wstring& text, const std::vector<RegisteredData>& registered,
                    const std::vector<StandardData>& standard = {});

// The bytes of the registered format `name` on the clipboard; nullopt when
// there are none.
std::optional<std::string> clipboard_registered(const std::wstring& name);

// The bytes of the format numbered `format` on the clipboard; nullopt when
// there are none. The system may round the size up.
std::optional<std::string> clipboard_bytes(UINT format);

// CF_HDROP's bytes for these files: a DROPFILES head, then the wide paths,
// each ended by a NUL, and one more NUL.
std::string file_list(const std::vector<std::wstring>& paths);

// CF_UNICODETEXT on the clipboard; nullopt when there is none.
std::optional<std::wstring> clipboard_text();

// The registered formats of the clipboard, by name.
std::vector<std::wstring> clipboard_format_names();

std::string utf8(const std::wstring& text);

}  // namespace mirevo::testing
