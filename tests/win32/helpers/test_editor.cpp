// The other program of the injection tests: one window whose multi-line edit
// control has the keyboard focus, and a second control that lists, one name
// a line, the clipboard formats that were present when the editor last
// pasted (a registered format by its name, a standard one as #number). The
// tests read both controls with WM_GETTEXT.
#include <windows.h>

#include <string>

namespace {

constexpr int kEditId = 1;
constexpr int kFormatsId = 2;

// The edit control's own procedure, saved when edit_proc replaces it. The window procedures share
// these globals, which suit a single editor window per process.
WNDPROC g_edit_proc = nullptr;
HWND g_edit = nullptr;
HWND g_formats = nullptr;

// Standard formats have no registered name, so the call returns 0 for them and CF_UNICODETEXT, for
// one, becomes "#13".
std::wstring format_name(UINT format) {
    wchar_t name[256];
    int n = GetClipboardFormatNameW(format, name, 256);
    if (n > 0) return std::wstring(name, static_cast<std::size_t>(n));
    return L"#" + std::to_wstring(format);
}

LRESULT CALLBACK edit_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // The list is written before the message is passed on, so once pasted text shows, its formats
    // can already be read. If the clipboard cannot be opened, the list becomes empty.
    if (message == WM_PASTE) {
        std::wstring names;
        if (OpenClipboard(window)) {
            // Zero asks for the first format and each result leads to the next; this works only
            // while the clipboard is open.
            for (UINT format = EnumClipboardFormats(0); format != 0;
                 format = EnumClipboardFormats(format)) {
                names += format_name(format) + L"\r\n";
            }
            // Must come before the forwarding below, because the control opens the clipboard
            // itself to paste.
            CloseClipboard();
        }
        SetWindowTextW(g_formats, names.c_str());
    }
    return CallWindowProcW(g_edit_proc, window, message, wparam, lparam);
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CREATE: {
            auto instance = reinterpret_cast<CREATESTRUCTW*>(lparam)->hInstance;
            g_edit = CreateWindowExW(
                WS_EX_CLIENTEDGE, L"EDIT", L"",
                WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN,
                8, 8, 360, 120, window, reinterpret_cast<HMENU>(kEditId), instance, nullptr);
            g_formats =
                CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 8, 136, 360, 80, window,
                                reinterpret_cast<HMENU>(kFormatsId), instance, nullptr);
            // Returning -1 makes the outer CreateWindowExW return null, and the program exits with
            // 1.
            if (!g_edit || !g_formats) return -1;
            g_edit_proc = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrW(g_edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(edit_proc)));
            return 0;
        }
        // Activation puts the focus on the top-level window; handing it on lets typed keys and
        // Ctrl+V reach the edit control.
        case WM_SETFOCUS:
            SetFocus(g_edit);
            return 0;
        // WM_CLOSE gets here through DefWindowProcW, which destroys the window; the quit message
        // then ends the loop in wWinMain.
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"MirevoTestEditor";
    if (!RegisterClassExW(&wc)) return 1;
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"Mirevo test editor",
                                  WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 400, 260, nullptr,
                                  nullptr, instance, nullptr);
    if (!window) return 1;
    SetForegroundWindow(window);
    // WM_CREATE has run by the time CreateWindowExW returns, so g_edit is set.
    SetFocus(g_edit);
    MSG msg;
    // GetMessageW returns 0 for WM_QUIT and -1 on an error; both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
