// The test editor (helpers/test_editor.cpp) running as a process of its own:
// started next to the test program, its window found, its controls read, and
// closed (or, stuck, terminated) when the test ends. Every wait is bounded.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace mirevo::testing {

class EditorProcess {
  public:
    // nullopt (with the reason in `why`) when it could not be started or its
    // window did not appear within 10 s.
    static std::optional<EditorProcess> start(std::string& why);

    EditorProcess(EditorProcess&& other) noexcept;
    EditorProcess& operator=(EditorProcess&&) = delete;
    ~EditorProcess();

    HWND window() const { return window_; }
    DWORD process_id() const { return process_id_; }

    // The edit control's text; nullopt when the editor did not answer in 2 s.
    std::optional<std::wstring> text() const;
    // The clipboard formats present at the last paste, by name.
    std::vector<std::wstring> paste_formats() const;

  private:
    EditorProcess(HANDLE process, DWORD process_id, HWND window)
        : process_(process), process_id_(process_id), window_(window) {}

    HANDLE process_ = nullptr;
    DWORD process_id_ = 0;
    HWND window_ = nullptr;
};

}  // namespace mirevo::testing
