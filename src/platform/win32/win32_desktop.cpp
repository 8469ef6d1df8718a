// Monitors, the mouse, the foreground window and window geometry: straight
// through to user32 and shcore.
// <windows.h> must come before the other system headers.
#include <windows.h>

#include <shellscalingapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/win32/win32_areas.h"
#include "platform/win32_util.h"

namespace mirevo::win32 {

namespace {

using platform::Hmonitor;
using platform::Hwnd;

HWND hwnd(Hwnd window) {
    return reinterpret_cast<HWND>(window);
}

platform::Rect rect_of(const RECT& r) {
    return {r.left, r.top, r.right, r.bottom};
}

const wchar_t kWindowClass[] = L"MirevoWindow";

// Our top-level windows share one class, registered on first use.
constexpr wchar_t kMinWidthProp[] = L"MirevoMinWidth";
constexpr wchar_t kMinHeightProp[] = L"MirevoMinHeight";

// The handler of our windows' events; the window procedure has no object.
std::mutex handler_mutex;
std::function<void(const platform::DesktopWindowEvent&)> window_handler;

// The handler is copied under the lock and called after it is released, so it may itself call
// set_window_event_handler without deadlock. A handler that has just been replaced can therefore
// still be running, or about to run, with this event.
void tell(const platform::DesktopWindowEvent& event) {
    std::function<void(const platform::DesktopWindowEvent&)> handler;
    {
        std::lock_guard lock(handler_mutex);
        handler = window_handler;
    }
    if (handler) handler(event);
}

// A window's least size holds for the user's sizing and for SetWindowPos alike.
LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    using Kind = platform::DesktopWindowEvent::Kind;
    auto handle = reinterpret_cast<platform::Hwnd>(window);
    // The message still goes on to DefWindowProcW below, which derives WM_SIZE and WM_MOVE from
    // it. A change of size alone carries SWP_NOMOVE and tells nothing.
    if (message == WM_WINDOWPOSCHANGED) {
        const auto* pos = reinterpret_cast<const WINDOWPOS*>(lparam);
        if (!(pos->flags & SWP_NOMOVE)) {
            RECT r{};
            GetWindowRect(window, &r);
            tell({Kind::Moved,
                  handle,
                  {r.left, r.top, r.right, r.bottom},
                  false,
                  IsIconic(window) != 0});
        }
    }
    if (message == WM_ACTIVATE) {
        // WA_ACTIVE and WA_CLICKACTIVE both count as gaining the focus.
        tell({Kind::FocusChanged, handle, {}, LOWORD(wparam) != WA_INACTIVE});
    }
    if (message == WM_GETMINMAXINFO) {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        // The least size is stored as the property's value itself, not as a pointer to it. A
        // missing property reads as 0, which leaves the system's own limit in place.
        auto width = reinterpret_cast<std::uintptr_t>(GetPropW(window, kMinWidthProp));
        auto height = reinterpret_cast<std::uintptr_t>(GetPropW(window, kMinHeightProp));
        if (width) info->ptMinTrackSize.x = static_cast<LONG>(width);
        if (height) info->ptMinTrackSize.y = static_cast<LONG>(height);
        return 0;
    }
    if (message == WM_WINDOWPOSCHANGING) {
        // The system applies the tracking size to framed windows only.
        auto* pos = reinterpret_cast<WINDOWPOS*>(lparam);
        auto width = reinterpret_cast<std::uintptr_t>(GetPropW(window, kMinWidthProp));
        auto height = reinterpret_cast<std::uintptr_t>(GetPropW(window, kMinHeightProp));
        if (!(pos->flags & SWP_NOSIZE)) {
            // Raising the size here changes the request before it takes effect: with a least width
            // of 300, a SetWindowPos to 200 ends up at 300. A least size of 0 changes nothing.
            pos->cx = std::max<int>(pos->cx, static_cast<int>(width));
            pos->cy = std::max<int>(pos->cy, static_cast<int>(height));
        }
    }
    if (message == WM_NCDESTROY) {
        // Properties have to be taken off before the window is gone, and this is the last message
        // it receives.
        RemovePropW(window, kMinWidthProp);
        RemovePropW(window, kMinHeightProp);
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Each running process's parent, by process id.
std::map<DWORD, DWORD> process_parents() {
    std::map<DWORD, DWORD> parent_of;
    HANDLE raw = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    // Without a snapshot the map is empty, and in_process_tree then accepts the root process
    // alone.
    if (raw == INVALID_HANDLE_VALUE) return parent_of;
    Handle snapshot(raw);
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is filled in beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        parent_of[entry.th32ProcessID] = entry.th32ParentProcessID;
    }
    return parent_of;
}

// Whether `process_id` is `root` or descends from it.
bool in_process_tree(DWORD process_id, DWORD root, const std::map<DWORD, DWORD>& parent_of) {
    // Walks up from child to parent. With 40 started by 20 and 20 by 10, process 40 is in the tree
    // of 10 after two steps. The root needs no entry of its own: a child that still names it as
    // parent is enough.
    if (process_id == root) return true;
    // The walk is bounded: a loop of reused ids must not hang it.
    for (std::size_t step = 0; step < parent_of.size(); ++step) {
        auto it = parent_of.find(process_id);
        // The walk ends without a match at a process that is no longer listed, at parent 0, or at
        // one that is its own parent.
        if (it == parent_of.end() || it->second == 0 || it->second == process_id) return false;
        process_id = it->second;
        if (process_id == root) return true;
    }
    return false;
}

// The windows of other programs that we took in, and what was last told of
// each; the system's event hooks have no object either.
struct Adopted {
    RECT rect{};
    bool focused = false;
};
// Guards the map below, which adopt_window fills on the caller's thread while check_adopted reads
// and prunes it on the hook thread.
std::mutex adopted_mutex;
std::map<HWND, Adopted> adopted;

// Tells what changed for the windows we took in since the last look: their
// end, their moves, which of them is in front.
void check_adopted() {
    using Kind = platform::DesktopWindowEvent::Kind;
    // Events are gathered under the lock and told after it is released, so a handler may call
    // adopt_window, which takes the same mutex.
    std::vector<platform::DesktopWindowEvent> told;
    {
        std::lock_guard lock(adopted_mutex);
        HWND foreground = GetForegroundWindow();
        for (auto it = adopted.begin(); it != adopted.end();) {
            auto handle = reinterpret_cast<Hwnd>(it->first);
            auto& known = it->second;
            if (!IsWindow(it->first)) {
                // Closed is told once, because the entry goes with it; erase hands back the next
                // entry, so the loop must not advance again.
                told.push_back({Kind::Closed, handle, {}, false});
                it = adopted.erase(it);
                continue;
            }
            RECT r{};
            // Only the top left corner counts as a move: going from left 100 to 120 is told,
            // growing wider in place is not, though the new rectangle is remembered either way.
            if (GetWindowRect(it->first, &r) &&
                (r.left != known.rect.left || r.top != known.rect.top)) {
                told.push_back({Kind::Moved, handle, rect_of(r), false, IsIconic(it->first) != 0});
            }
            known.rect = r;
            // Only a change is told. When the focus passes between two adopted windows, one pass
            // reports both, in the order of their handles in the map, so the gain can come before
            // the loss.
            if (bool focused = it->first == foreground; focused != known.focused) {
                known.focused = focused;
                told.push_back({Kind::FocusChanged, handle, {}, focused});
            }
            ++it;
        }
    }
    for (const auto& each : told)
        tell(each);
}

void CALLBACK adopted_event(HWINEVENTHOOK, DWORD, HWND, LONG object, LONG, DWORD, DWORD) {
    // Location events also come for carets, the cursor and parts of a window, hence the filter.
    // Which window it was does not matter, since check_adopted compares all of them with what was
    // last told.
    if (object == OBJID_WINDOW) check_adopted();
}

// The thread that receives the hooks' events: out-of-context hooks are
// delivered through the message queue of the thread that set them. A timer
// on it looks too, for systems that deliver no other process's events to a
// hook (Wine among them).
class HookThread {
  public:
    ~HookThread() {
        // The thread starts with the first watch, so there may be nothing to stop. Otherwise
        // WM_QUIT ends its message loop, and it must be joined because destroying a joinable
        // std::thread terminates the program.
        if (!thread_.joinable()) return;
        PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
        thread_.join();
    }

    // Watches the windows of `process_id` (their moves and ends) from now on.
    void watch(DWORD process_id) {
        std::unique_lock lock(mutex_);
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { run(); });
            // Waiting releases the mutex, which run needs in order to publish its id. The id is
            // set only after the queue exists, so the messages posted here and in the destructor
            // have somewhere to go.
            started_.wait(lock, [this] { return thread_id_ != 0; });
        }
        // Several windows of one process share one pair of hooks; a second pair would only repeat
        // the events.
        if (!watched_.insert(process_id).second) return;
        // The hooks are set by the hook thread itself, since their events go to the thread that
        // set them. This call returns without waiting for that.
        PostThreadMessageW(thread_id_, kWatch, process_id, 0);
    }

  private:
    static constexpr UINT kWatch = WM_APP + 1;
    // Where no hook event arrives, a change is noticed at the next tick, so usually within about
    // 200 ms.
    static constexpr UINT kLookEveryMs = 200;

    void run() {
        MSG message;
        // A thread has no message queue until it first asks for a message, and PostThreadMessageW
        // fails without one. This must come before the id is published.
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
        std::vector<HWINEVENTHOOK> hooks;
        // The foreground of every program: losing the focus is a change too.
        hooks.push_back(SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr,
                                        adopted_event, 0, 0, WINEVENT_OUTOFCONTEXT));
        // A timer without a window posts WM_TIMER to this thread's queue with a null window
        // handle, which the loop below looks for.
        UINT_PTR timer = SetTimer(nullptr, 0, kLookEveryMs, nullptr);
        {
            std::lock_guard lock(mutex_);
            thread_id_ = GetCurrentThreadId();
        }
        started_.notify_all();
        // Hook callbacks run while this thread waits in GetMessageW, so the loop serves them as
        // well as the posted messages. WM_QUIT gives 0 and an error gives -1; both end it.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            // Messages posted to a thread name no window, so DispatchMessageW would have no window
            // procedure to give them to and they are handled here.
            if (message.hwnd == nullptr && message.message == kWatch) {
                auto process_id = static_cast<DWORD>(message.wParam);
                hooks.push_back(SetWinEventHook(EVENT_OBJECT_DESTROY, EVENT_OBJECT_DESTROY, nullptr,
                                                adopted_event, process_id, 0,
                                                WINEVENT_OUTOFCONTEXT));
                hooks.push_back(SetWinEventHook(EVENT_OBJECT_LOCATIONCHANGE,
                                                EVENT_OBJECT_LOCATIONCHANGE, nullptr, adopted_event,
                                                process_id, 0, WINEVENT_OUTOFCONTEXT));
                continue;
            }
            if (message.hwnd == nullptr && message.message == WM_TIMER) {
                check_adopted();
                continue;
            }
            DispatchMessageW(&message);
        }
        // Both the timer and the hooks belong to this thread and have to be released on it, before
        // it ends.
        if (timer) KillTimer(nullptr, timer);
        for (auto hook : hooks) {
            if (hook) UnhookWinEvent(hook);
        }
    }

    std::mutex mutex_;
    std::condition_variable started_;
    std::thread thread_;
    // Stays 0 until run has made its queue, which is the condition watch waits for.
    DWORD thread_id_ = 0;
    std::set<DWORD> watched_;
};

Status register_window_class() {
    // Registering the same class name twice would fail, so it is tried once per process. A failure
    // is kept and returned to every later caller; call_once makes the value visible to threads
    // that arrive afterwards.
    static std::once_flag once;
    static DWORD failure = 0;
    std::call_once(once, [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = window_procedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
        wc.lpszClassName = kWindowClass;
        if (!RegisterClassExW(&wc)) failure = GetLastError();
    });
    if (failure != 0) return make_error(error_text(failure));
    return {};
}

// Apart from the hook thread, the state behind this class is file-wide: the event handler and the
// adopted windows are shared by all its objects. Windows from create_window report through
// window_procedure on the thread that created them, those from adopt_window through check_adopted
// on the hook thread. The handler can therefore be called from different threads, even at the same
// time.
class Win32Desktop final : public platform::Desktop {
  public:
    Hmonitor monitor_from_point(platform::Point point, platform::MonitorDefault fallback) override {
        return reinterpret_cast<Hmonitor>(
            MonitorFromPoint(POINT{point.x, point.y}, static_cast<DWORD>(fallback)));
    }

    Status get_monitor_info(Hmonitor monitor, platform::MonitorInfoEx& info) override {
        MONITORINFOEXW mi{};
        // The caller must set cb_size first, to the size of MONITORINFO or MONITORINFOEXW; the
        // system refuses any other. With the smaller one no device name is filled in and zeros are
        // copied.
        mi.cbSize = info.cb_size;
        if (!GetMonitorInfoW(reinterpret_cast<HMONITOR>(monitor), &mi)) return last_error();
        info.monitor = rect_of(mi.rcMonitor);
        info.work = rect_of(mi.rcWork);
        info.flags = mi.dwFlags;
        // The whole fixed array is copied, terminator included, so info.device needs room for all
        // of its characters.
        std::copy(std::begin(mi.szDevice), std::end(mi.szDevice), info.device.begin());
        return {};
    }

    Result<double> get_scale_factor_for_monitor(Hmonitor monitor) override {
        UINT dpi_x = 0;
        UINT dpi_y = 0;
        HRESULT hr = GetDpiForMonitor(reinterpret_cast<HMONITOR>(monitor), MDT_EFFECTIVE_DPI,
                                      &dpi_x, &dpi_y);
        if (FAILED(hr)) return make_error(error_text(static_cast<DWORD>(hr)));
        // 96 dpi is a scale of 1.0, so 144 dpi gives 1.5. The horizontal value stands for both
        // directions.
        return dpi_x / 96.0;
    }

    Result<platform::Point> get_cursor_pos() override {
        POINT p;
        if (!GetCursorPos(&p)) return last_error();
        return platform::Point{p.x, p.y};
    }

    // The state is passed on raw: the highest bit means the button is down now, which makes the
    // value negative.
    std::int16_t get_async_mouse_button_state(int vk) override { return GetAsyncKeyState(vk); }

    Hwnd get_foreground_window() override { return reinterpret_cast<Hwnd>(GetForegroundWindow()); }

    bool set_foreground_window(Hwnd window) override {
        return SetForegroundWindow(hwnd(window)) != 0;
    }

    bool allow_set_foreground_window(std::uint32_t process_id) override {
        return AllowSetForegroundWindow(process_id) != 0;
    }

    std::uint32_t get_window_thread_process_id(Hwnd window, std::uint32_t* process_id) override {
        // For a window that no longer exists both ids come out as 0. The caller may pass null when
        // only the thread matters.
        DWORD pid = 0;
        DWORD tid = GetWindowThreadProcessId(hwnd(window), &pid);
        if (process_id) *process_id = pid;
        return tid;
    }

    Result<platform::Rect> get_window_rect(Hwnd window) override {
        RECT r;
        if (!GetWindowRect(hwnd(window), &r)) return last_error();
        return rect_of(r);
    }

    bool is_window_visible(Hwnd window) override { return IsWindowVisible(hwnd(window)) != 0; }

    bool is_iconic(Hwnd window) override { return IsIconic(hwnd(window)) != 0; }

    std::uint32_t get_current_process_id() override { return GetCurrentProcessId(); }
    std::uint32_t get_current_thread_id() override { return GetCurrentThreadId(); }
    bool attach_thread_input(std::uint32_t from_thread, std::uint32_t to_thread,
                             bool attach) override {
        return AttachThreadInput(from_thread, to_thread, attach ? TRUE : FALSE) != 0;
    }

    // The window belongs to the calling thread, which has to pump messages for it. Creation
    // already sends messages, so the handler can hear of the window before its handle is returned
    // here.
    Result<Hwnd> create_window(const platform::CreateWindowParams& params) override {
        if (auto registered = register_window_class(); !registered)
            return Error{registered.error()};
        DWORD ex_style = 0;
        if (params.topmost) ex_style |= WS_EX_TOPMOST;
        if (params.no_activate) ex_style |= WS_EX_NOACTIVATE;
        if (params.tool_window) ex_style |= WS_EX_TOOLWINDOW;
        DWORD style = WS_POPUP | (params.visible ? WS_VISIBLE : 0);
        const auto& r = params.rect;
        HWND window = CreateWindowExW(ex_style, kWindowClass, wide(params.title).c_str(), style,
                                      r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr,
                                      nullptr, GetModuleHandleW(nullptr), nullptr);
        if (!window) return last_error();
        // The properties need the window's handle, so they can be set only after creation, and the
        // least size holds from here on. Zero means no minimum and leaves the property off.
        if (params.min_width) {
            SetPropW(window, kMinWidthProp,
                     reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(params.min_width)));
        }
        if (params.min_height) {
            SetPropW(window, kMinHeightProp,
                     reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(params.min_height)));
        }
        return reinterpret_cast<Hwnd>(window);
    }

    Status set_window_pos(Hwnd window, Hwnd insert_after, std::int32_t x, std::int32_t y,
                          std::int32_t cx, std::int32_t cy, std::uint32_t flags) override {
        if (!SetWindowPos(hwnd(window), hwnd(insert_after), x, y, cx, cy, flags)) {
            return last_error();
        }
        return {};
    }

    // Returns the first top-level window that belongs to the root process or a descendant and has
    // exactly this title. Finding none is a success with a null handle, not an error. The parents
    // are read once, before the search, so a process started later is not recognised as a
    // descendant.
    Result<Hwnd> find_window_in_process_tree(const std::string& title,
                                             std::uint32_t root_process_id) override {
        struct Search {
            std::wstring title;
            DWORD root;
            std::map<DWORD, DWORD> parent_of;
            HWND found = nullptr;
        } search{wide(title), root_process_id, process_parents()};
        EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                auto& s = *reinterpret_cast<Search*>(data);
                // The process first: the title of a window of this process
                // would be asked of its thread, which may be waiting on us.
                DWORD process_id = 0;
                GetWindowThreadProcessId(window, &process_id);
                if (!in_process_tree(process_id, s.root, s.parent_of)) return TRUE;
                // Room for one character more than the title, plus the terminator, keeps a longer
                // title from being cut down to a match. Looking for "Note" gives 6 places, so
                // "Notebook" is read as "Noteb" and differs.
                std::wstring text(s.title.size() + 2, L'\0');
                text.resize(static_cast<std::size_t>(
                    InternalGetWindowText(window, text.data(), static_cast<int>(text.size()))));
                if (text != s.title) return TRUE;
                s.found = window;
                // Returning FALSE stops the enumeration and makes EnumWindows itself report FALSE,
                // so its result says nothing about failure here.
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        return reinterpret_cast<Hwnd>(search.found);
    }

    Status adopt_window(Hwnd handle, const platform::CreateWindowParams& params) override {
        HWND window = hwnd(handle);
        DWORD process_id = 0;
        // A thread id of 0 means the handle names no window. The process id is kept for the hooks
        // at the end.
        if (!GetWindowThreadProcessId(window, &process_id)) {
            return make_error(error_text(ERROR_INVALID_WINDOW_HANDLE));
        }
        auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
        if (params.frameless) {
            // The frame and its buttons go and the window becomes a popup, like those of
            // create_window. Without frameless the style is written back as it was read.
            style &= ~static_cast<DWORD>(WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX |
                                         WS_MAXIMIZEBOX);
            style |= WS_POPUP;
        }
        auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
        // Sets or clears, so a flag that the other program had chosen is also removed when params
        // do not ask for it.
        auto set_flag = [&](DWORD flag, bool on) {
            ex_style = on ? (ex_style | flag) : (ex_style & ~flag);
        };
        set_flag(WS_EX_NOACTIVATE, params.no_activate);
        set_flag(WS_EX_TOOLWINDOW, params.tool_window);
        // A tool window keeps no taskbar button only without this one.
        if (params.tool_window) set_flag(WS_EX_APPWINDOW, false);
        SetWindowLongPtrW(window, GWL_STYLE, static_cast<LONG_PTR>(style));
        SetWindowLongPtrW(window, GWL_EXSTYLE, static_cast<LONG_PTR>(ex_style));
        const auto& r = params.rect;
        // Windows caches the frame, and SWP_FRAMECHANGED makes the new styles take effect. Being
        // topmost is set through the insertion position, since writing the extended style does not
        // change it. SWP_NOACTIVATE leaves the focus where it is.
        if (!SetWindowPos(window, params.topmost ? HWND_TOPMOST : HWND_NOTOPMOST, r.left, r.top,
                          r.right - r.left, r.bottom - r.top, SWP_FRAMECHANGED | SWP_NOACTIVATE)) {
            return last_error();
        }
        // SW_SHOWNA shows the window without activating it.
        ShowWindow(window, params.visible ? SW_SHOWNA : SW_HIDE);
        {
            std::lock_guard lock(adopted_mutex);
            // Recorded after the move and the showing, so that for a newly adopted window the next
            // check does not report our own changes as events. Adopting a window again refreshes
            // its entry.
            auto& known = adopted[window];
            GetWindowRect(window, &known.rect);
            known.focused = GetForegroundWindow() == window;
        }
        // Comes after the entry is in the map, so the first event of the new hooks already finds
        // the window there.
        hooks_.watch(process_id);
        return {};
    }

    void set_window_event_handler(
        std::function<void(const platform::DesktopWindowEvent&)> handler) override {
        // Replaces any earlier handler; an empty function silences the events.
        std::lock_guard lock(handler_mutex);
        window_handler = std::move(handler);
    }

    Status show_window(Hwnd window, int command) override {
        // The answer is the earlier visibility, not a failure.
        if (!IsWindow(hwnd(window))) return make_error(error_text(ERROR_INVALID_WINDOW_HANDLE));
        ShowWindow(hwnd(window), command);
        return {};
    }

  private:
    // Destroying the desktop joins the hook thread, so it must not be done from a handler that is
    // running on that thread.
    HookThread hooks_;
};

}  // namespace

std::unique_ptr<platform::Desktop> make_desktop() {
    return std::make_unique<Win32Desktop>();
}

}  // namespace mirevo::win32
