// The platform's contract on Windows itself (under Wine in CI).
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "contract/platform_contract.h"
#include "platform/unicode.h"
#include "platform/win32/win32_platform.h"
#include "test_programs.h"

namespace mirevo::testing {
namespace {

namespace fs = std::filesystem;

// Tells an unset variable (nullopt) from one that is set but empty. The first call passes no
// buffer and gets the size needed with the terminator; the second fills the buffer and returns the
// length without it. For "abc" that is 4, then 3, so the resize drops the extra null character.
std::optional<std::wstring> environment_variable(const std::wstring& name) {
    DWORD n = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::wstring();
    }
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(name.c_str(), value.data(), n);
    value.resize(n);
    return value;
}

std::wstring wide(const std::string& utf8) {
    auto units = platform::utf8_to_utf16(utf8);
    return std::wstring(units.begin(), units.end());
}

// Another window holds the clipboard open, on a thread of its own, as another
// program would; it lets go when destroyed.
class ClipboardHolder {
  public:
    // Returns only once the thread has tried to open the clipboard, so a test can count on it
    // being held from the next line on. The wait is capped at ten seconds, and a failed open is
    // reported as a test failure without stopping the test.
    ClipboardHolder() : thread_([this] { run(); }) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [this] { return started_; });
        EXPECT_TRUE(opened_) << "the holder could not open the clipboard";
    }
    // Sets the flag under the mutex so the waiting thread cannot miss it, then joins. After the
    // join the clipboard is closed again, so the next holder can open it.
    ~ClipboardHolder() {
        {
            std::lock_guard lock(mutex_);
            release_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

  private:
    void run() {
        // A message-only window is enough to own the clipboard: it is never shown, yet gives
        // OpenClipboard a handle. It must be created, used and destroyed on this one thread.
        HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      nullptr, nullptr);
        bool opened = window && OpenClipboard(window);
        std::unique_lock lock(mutex_);
        opened_ = opened;
        // Set even when opening failed, so the constructor wakes at once and reports it instead of
        // sitting out its timeout.
        started_ = true;
        changed_.notify_all();
        // Waiting gives up the mutex, which lets the constructor and destructor take it. The
        // clipboard is let go after sixty seconds even if nobody asks.
        changed_.wait_for(lock, std::chrono::seconds(60), [this] { return release_; });
        if (opened) CloseClipboard();
        if (window) DestroyWindow(window);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool opened_ = false;
    bool release_ = false;
    // Declared last so that the mutex, condition variable and flags exist before the thread starts
    // using them.
    std::thread thread_;
};

class Win32ContractDesktop final : public ContractDesktop {
  public:
    Win32ContractDesktop()
        : base_(fresh_temp_folder("mirevo-contract-")),
          scratch_(base_ / "files"),
          windows_scratch_(utf8_path(base_ / "windows")) {
        fs::create_directories(scratch_);
        fs::create_directories(base_ / "windows");
    }
    // The order matters: programs started from the folder must end before it is removed, because
    // Windows will not delete the file of a running executable.
    ~Win32ContractDesktop() override {
        clipboard_holder_.reset();
        end_programs_under(base_);
        // A saved nullopt becomes a null pointer, which deletes the variable; a saved empty string
        // is put back as an empty value.
        for (const auto& [name, value] : saved_environment_)
            SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
        remove_folder(base_);
    }

    platform::Platform& platform() override { return platform_; }
    const fs::path& scratch() override { return scratch_; }
    const std::string& windows_scratch() override { return windows_scratch_; }
    void add_windows_folder(const std::string& path) override {
        fs::create_directories(fs::path(platform::utf8_to_utf16(path)));
    }
    void add_windows_file(const std::string& path) override {
        fs::path file(platform::utf8_to_utf16(path));
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x";
    }
    void add_program(const std::string& path) override {
        install_idle_program(fs::path(platform::utf8_to_utf16(path)));
    }
    // Returns the suspend count from before the call, so 0 means the thread was running until now.
    // Closing the handle does not resume it.
    std::optional<std::uint32_t> suspend_thread(std::uint32_t thread_id) override {
        HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, thread_id);
        if (!thread) return std::nullopt;
        DWORD before = SuspendThread(thread);
        CloseHandle(thread);
        if (before == static_cast<DWORD>(-1)) return std::nullopt;
        return before;
    }
    void hold_clipboard(bool held) override {
        // Drop the old holder first. Plain assignment would build the new one while the old still
        // had the clipboard open, and its open would fail.
        clipboard_holder_.reset();
        if (held) clipboard_holder_ = std::make_unique<ClipboardHolder>();
    }
    void set_environment_variable(const std::string& name,
                                  const std::optional<std::string>& value) override {
        auto wide_name = wide(name);
        // Only the first value seen is kept: if a test changes "A" to "B" and then to "C", the
        // destructor still restores "A".
        saved_environment_.try_emplace(wide_name, environment_variable(wide_name));
        SetEnvironmentVariableW(wide_name.c_str(), value ? wide(*value).c_str() : nullptr);
    }

  private:
    win32::Win32Platform platform_;
    fs::path base_;
    fs::path scratch_;
    std::string windows_scratch_;
    std::map<std::wstring, std::optional<std::wstring>> saved_environment_;
    std::unique_ptr<ClipboardHolder> clipboard_holder_;
};

ContractTarget win32_target() {
    return {"Win32", [] { return std::make_unique<Win32ContractDesktop>(); }};
}

MIREVO_INSTANTIATE_PLATFORM_CONTRACTS(Win32, win32_target());

}  // namespace
}  // namespace mirevo::testing
