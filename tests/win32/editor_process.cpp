/*
 * Launches the editor executable, polls for its window, and then works with it through messages
 * sent to that window and its child controls. start() returns an object that owns the process
 * handle, and the destructor is what ends the process. A timeout on each read turns a hung editor
 * into a missing answer instead of a hung test.
 */
#include "editor_process.h"

#include <filesystem>

#include "test_programs.h"
#include "win32_app_fixture.h"

namespace mirevo::testing {

namespace {

// GetDlgItem finds the controls by these ids, so they must equal the ones the editor creates its
// children with.
constexpr int kEditId = 1;
constexpr int kFormatsId = 2;

struct Search {
    DWORD process_id;
    HWND found;
};

BOOL CALLBACK find_editor_window(HWND window, LPARAM arg) {
    auto* search = reinterpret_cast<Search*>(arg);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t name[64];
    if (owner == search->process_id && IsWindowVisible(window) &&
        GetClassNameW(window, name, 64) > 0 && std::wstring(name) == L"MirevoTestEditor") {
        search->found = window;
        // Stops the enumeration at the first match. EnumWindows then returns FALSE too, so success
        // is judged by `found`.
        return FALSE;
    }
    return TRUE;
}

std::optional<std::wstring> window_text(HWND control) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(control, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length)) {
        return std::nullopt;
    }
    // The length leaves out the terminating null but WM_GETTEXT's size counts it: for "abc",
    // length is 3, the buffer 4 and copied 3.
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(control, WM_GETTEXT, text.size(),
                             reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG, 2000,
                             &copied)) {
        return std::nullopt;
    }
    text.resize(copied);
    return text;
}

}  // namespace

std::optional<EditorProcess> EditorProcess::start(std::string& why) {
    std::wstring path = built_beside_tests("mirevo_test_editor.exe").wstring();
    // The quotes keep a path with spaces as one argument; CreateProcessW needs this buffer
    // writable.
    std::wstring command_line = L"\"" + path + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
        why = "cannot start " + utf8(path) + ": error " + std::to_string(GetLastError());
        return std::nullopt;
    }
    CloseHandle(info.hThread);
    // Takes ownership before the waits, so the early return below still ends the process.
    EditorProcess editor(info.hProcess, info.dwProcessId, nullptr);
    WaitForInputIdle(info.hProcess, 5000);
    Search search{info.dwProcessId, nullptr};
    wait_until(
        [&] {
            EnumWindows(find_editor_window, reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr;
        },
        std::chrono::seconds(10));
    if (!search.found) {
        why = "the editor's window did not appear";
        return std::nullopt;
    }
    editor.window_ = search.found;
    return editor;
}

EditorProcess::EditorProcess(EditorProcess&& other) noexcept
    : process_(other.process_), process_id_(other.process_id_), window_(other.window_) {
    // A null handle makes the moved-from destructor do nothing.
    other.process_ = nullptr;
}

EditorProcess::~EditorProcess() {
    if (!process_) return;
    if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process_, 5000) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
    // TerminateProcess only begins the termination, so this waits for it to finish.
    WaitForSingleObject(process_, 5000);
    CloseHandle(process_);
}

std::optional<std::wstring> EditorProcess::text() const {
    return window_text(GetDlgItem(window_, kEditId));
}

// Splits the list at its line ends: "#13\r\nHTML Format\r\n" gives "#13" from 0 to 3, then resumes
// at 5. No answer gives an empty list, as does a list with no names.
std::vector<std::wstring> EditorProcess::paste_formats() const {
    std::vector<std::wstring> names;
    auto text = window_text(GetDlgItem(window_, kFormatsId)).value_or(L"");
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(L"\r\n", at);
        if (end == std::wstring::npos) end = text.size();
        if (end > at) names.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return names;
}

}  // namespace mirevo::testing
