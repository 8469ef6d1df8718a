/*
 * Runs the product's application on the real Windows platform for the tests, with a few parts
 * exchanged. The platform's parts are made first, its shell is wrapped so that the roaming folder
 * is a temporary one, and the application is then built on top; its events are collected by name
 * under a lock. A watchdog thread stands by to end the process if a test hangs. The clipboard
 * helpers call Win32 directly, so tests can check the product's clipboard work from outside.
 */
#include "win32_app_fixture.h"

// After <windows.h>, which the fixture's header brings.
#include <shlobj.h>

#include <cstdio>
#include <cstring>

#include "app/context.h"
#include "app/inject_worker.h"
#include "app/one_shot.h"
#include "platform/win32/win32_areas.h"
#include "platform/win32_util.h"
#include "test_programs.h"

namespace mirevo::testing {

namespace fs = std::filesystem;

namespace {

// Allocated by the constructor and freed by the thread, because the constructor may return before
// the thread has read it.
struct WatchdogStart {
    HANDLE done;
    DWORD limit_ms;
};

DWORD WINAPI watchdog_thread(void* arg) {
    auto* start = static_cast<WatchdogStart*>(arg);
    HANDLE done = start->done;
    DWORD limit = start->limit_ms;
    delete start;
    if (WaitForSingleObject(done, limit) == WAIT_TIMEOUT) {
        std::fprintf(stderr, "watchdog: a desktop test is still running after %lu ms; ending\n",
                     static_cast<unsigned long>(limit));
        std::fflush(stderr);
        // Ends the process at once with exit code 3, without running destructors or exit handlers,
        // which might wait for the very thing that is stuck. That is why stderr is flushed first.
        TerminateProcess(GetCurrentProcess(), 3);
    }
    return 0;
}

// The roaming folder handed to the product.
class TempProfileShell final : public platform::Shell {
  public:
    TempProfileShell(std::unique_ptr<platform::Shell> real, fs::path roaming)
        : real_(std::move(real)), roaming_(std::move(roaming)) {}
    Status set_current_process_explicit_app_user_model_id(std::string_view id) override {
        return real_->set_current_process_explicit_app_user_model_id(id);
    }
    // The one answer that differs; the other calls go through to the real shell.
    Result<fs::path> known_folder_roaming_app_data() override { return roaming_; }
    Status shell_execute_open(std::string_view target) override {
        return real_->shell_execute_open(target);
    }

  private:
    std::unique_ptr<platform::Shell> real_;
    fs::path roaming_;
};

platform::Parts temp_profile_parts(const fs::path& profile, OwnThreads own) {
    auto parts = win32::make_parts();
    // The real shell is moved into its wrapper, which takes its place among the parts and owns it
    // from then on.
    parts.shell = std::make_unique<TempProfileShell>(std::move(parts.shell), profile);
    if (own.clock) parts.clock = std::move(own.clock);
    if (own.threads) parts.threads = std::move(own.threads);
    return parts;
}

}  // namespace

// The event is manual-reset and starts unset. The limit is turned into milliseconds for the wait:
// 60 s becomes 60000.
Watchdog::Watchdog(std::chrono::seconds limit)
    : done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), thread_(nullptr), limit_(limit) {
    auto* start = new WatchdogStart{done_, static_cast<DWORD>(limit_.count() * 1000)};
    thread_ = CreateThread(nullptr, 0, watchdog_thread, start, 0, nullptr);
    // Without a thread nobody else would free the start data.
    if (!thread_) delete start;
}

// The order matters: set the event, wait for the thread to leave, and only then close the event it
// was waiting on.
Watchdog::~Watchdog() {
    SetEvent(done_);
    if (thread_) {
        WaitForSingleObject(thread_, INFINITE);  // returns at once: the event is set
        CloseHandle(thread_);
    }
    CloseHandle(done_);
}

// Delegates so that the folder is made once and the same path serves both the shell and profile_.
TempProfilePlatform::TempProfilePlatform(OwnThreads own)
    : TempProfilePlatform(fresh_temp_folder("mirevo-win32-test-"), std::move(own)) {}

// The base is initialised before profile_, so the path is still whole when the parts are made and
// is moved from only afterwards.
TempProfilePlatform::TempProfilePlatform(fs::path profile, OwnThreads own)
    : Platform(temp_profile_parts(profile, std::move(own))), profile_(std::move(profile)) {}

// Runs before the base class lets go of the parts. Errors are ignored, since a destructor must not
// throw; a file still in use then stays behind.
TempProfilePlatform::~TempProfilePlatform() {
    std::error_code ec;
    fs::remove_all(profile_, ec);
}

Win32AppFixture::Win32AppFixture(OwnThreads own) : platform(std::move(own)) {
    host::Builder builder;
    auto built = builder.build(platform, app::build_app_context().value());
    app.emplace(std::move(built.value()));
    // The sink holds a pointer to this fixture, so the fixture must stay where it is while the
    // application can emit.
    app->events().add_sink([this](const host::EmittedEvent& event) {
        std::lock_guard lock(mutex_);
        events_.push_back(event.name);
    });
}

Win32AppFixture::~Win32AppFixture() {
    app::clip_history_flush(cells->clip_history);
}

std::vector<std::string> Win32AppFixture::event_names() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::optional<app::InjectReply> Win32AppFixture::inject(const std::string& text) {
    // The answer may come after a failed wait: the slot lives as long as its sender.
    auto answered = app::OneShot<app::InjectReply>::make();
    app::inject_text_via_worker(*app, app::injector(cells), text,
                                [sender = std::move(answered.sender)](app::InjectReply reply) {
                                    sender.send(std::move(reply));
                                });
    return answered.receiver->receive_for(std::chrono::seconds(10));
}

bool open_clipboard_waiting(HWND owner) {
    return wait_until([&] { return OpenClipboard(owner) != 0; }, std::chrono::seconds(2));
}

void copy_text_with(const std::wstring& text, const std::vector<RegisteredData>& registered,
                    const std::vector<StandardData>& standard) {
    // The clipboard wants movable global memory. Once SetClipboardData accepts a block the system
    // owns it, so it is not freed here.
    auto global_of = [](const void* bytes, std::size_t size) {
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
        if (memory) {
            std::memcpy(GlobalLock(memory), bytes, size);
            GlobalUnlock(memory);
        }
        return memory;
    };
    if (!open_clipboard_waiting()) return;
    EmptyClipboard();
    // The terminating NUL is part of the data: "abc" takes (3 + 1) * 2 = 8 bytes.
    SetClipboardData(CF_UNICODETEXT, global_of(text.c_str(), (text.size() + 1) * sizeof(wchar_t)));
    for (const auto& [name, bytes] : registered) {
        SetClipboardData(RegisterClipboardFormatW(name.c_str()),
                         global_of(bytes.data(), bytes.size()));
    }
    for (const auto& [format, bytes] : standard)
        SetClipboardData(format, global_of(bytes.data(), bytes.size()));
    CloseClipboard();
}

std::string file_list(const std::vector<std::wstring>& paths) {
    DROPFILES head{};
    // pFiles is the offset from the start of the block to the first path, which follows the head
    // directly. fWide marks the paths as UTF-16. One path "C:\a" gives the 20 bytes of the head,
    // 10 for the path with its NUL and 2 for the closing NUL: 32.
    head.pFiles = sizeof head;
    head.fWide = TRUE;
    std::string bytes(reinterpret_cast<const char*>(&head), sizeof head);
    for (const auto& path : paths) {
        bytes.append(reinterpret_cast<const char*>(path.c_str()),
                     (path.size() + 1) * sizeof(wchar_t));
    }
    bytes.append(sizeof(wchar_t), '\0');
    return bytes;
}

void copy_text(const std::wstring& text, const std::vector<std::wstring>& marks, DWORD mark_value) {
    std::vector<RegisteredData> registered;
    for (const auto& name : marks) {
        // The mark's data is the DWORD's four raw bytes as they lie in memory.
        registered.emplace_back(
            name, std::string(reinterpret_cast<const char*>(&mark_value), sizeof mark_value));
    }
    copy_text_with(text, registered);
}

std::optional<std::string> clipboard_registered(const std::wstring& name) {
    // Registering a name that is already known returns its existing number, so asking this way
    // finds the format another program registered.
    return clipboard_bytes(RegisterClipboardFormatW(name.c_str()));
}

std::optional<std::string> clipboard_bytes(UINT format) {
    if (!open_clipboard_waiting()) return std::nullopt;
    std::optional<std::string> bytes;
    if (HANDLE data = GetClipboardData(format)) {
        if (auto* start = static_cast<const char*>(GlobalLock(data))) {
            // Copied while the block is locked and the clipboard open: the handle belongs to the
            // clipboard and may not be used after closing.
            bytes = std::string(start, GlobalSize(data));
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return bytes;
}

std::optional<std::wstring> clipboard_text() {
    if (!open_clipboard_waiting()) return std::nullopt;
    std::optional<std::wstring> text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
            // Reads up to the first NUL and not to the block's size, so padding at the end does
            // not get into the text.
            text = std::wstring(chars);
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

std::vector<std::wstring> clipboard_format_names() {
    std::vector<std::wstring> names;
    if (!open_clipboard_waiting()) return names;
    // Zero asks for the first format, and each call then goes on from the one before; zero as an
    // answer ends the list.
    for (UINT format = EnumClipboardFormats(0); format != 0;
         format = EnumClipboardFormats(format)) {
        wchar_t name[256];
        int n = GetClipboardFormatNameW(format, name, 256);
        // Standard formats such as CF_UNICODETEXT have no registered name; the call returns 0 for
        // them and they are left out.
        if (n > 0) names.emplace_back(name, n);
    }
    CloseClipboard();
    return names;
}

std::string utf8(const std::wstring& text) {
    return win32::narrow(text);
}

}  // namespace mirevo::testing
