/*
 * Runs a callable on a Win32 thread of its own, and drives an edit window from the calling thread
 * while recording the keys it is sent. Keys are recorded only while a pump function runs, as they
 * all go through pump_once. Create, pump and destroy the window on one thread, because
 * PeekMessageW and GetFocus see only the caller's own queue.
 */
#include "key_window.h"

#include <algorithm>

namespace mirevo::testing {

MessageLoopThread::MessageLoopThread(std::function<void()> serve)
    : serve_(std::move(serve)), queue_ready_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    // entry reads serve_ and queue_ready_ through this, so both must be set before the thread
    // starts.
    thread_ = CreateThread(nullptr, 0, entry, this, 0, &thread_id_);
    if (thread_) WaitForSingleObject(queue_ready_, 5000);
}

DWORD WINAPI MessageLoopThread::entry(void* arg) {
    auto* self = static_cast<MessageLoopThread*>(arg);
    // The first call of a message function gives the thread its queue.
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    SetEvent(self->queue_ready_);
    self->serve_();
    return 0;
}

bool MessageLoopThread::stop() {
    // After an earlier stop() the handle is null, so the destructor's call does nothing.
    if (!thread_) return false;
    bool ended = false;
    // Posting fails only while the thread has no queue, which the
    // constructor ruled out, or once it has ended.
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    ended = WaitForSingleObject(thread_, 5000) == WAIT_OBJECT_0;
    if (!ended) {
        TerminateThread(thread_, 1);
        WaitForSingleObject(thread_, 5000);
    }
    CloseHandle(thread_);
    thread_ = nullptr;
    return ended;
}

MessageLoopThread::~MessageLoopThread() {
    stop();
    CloseHandle(queue_ready_);
}

KeyWindow::KeyWindow() {
    window_ = CreateWindowExW(0, L"EDIT", L"Mirevo key test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40,
                              40, 300, 120, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!window_) return;
    SetForegroundWindow(window_);
    SetFocus(window_);
    pump_for(std::chrono::milliseconds(100));
}

KeyWindow::~KeyWindow() {
    if (window_) DestroyWindow(window_);
    pump_for(std::chrono::milliseconds(20));
}

bool KeyWindow::focused() {
    return pump_until([&] { return GetForegroundWindow() == window_ && GetFocus() == window_; },
                      std::chrono::seconds(2));
}

void KeyWindow::pump_once() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // WM_CHAR lies inside the key range but carries a character, not a key code: 'a' is 0x61,
        // which would read as VK_NUMPAD1.
        if (msg.hwnd == window_ && msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST &&
            msg.message != WM_CHAR) {
            keys_.push_back({msg.message, msg.wParam});
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

bool KeyWindow::pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    DWORD start = GetTickCount();
    for (;;) {
        pump_once();
        if (done()) return true;
        // The unsigned difference survives the tick count's wrap: from 0xFFFFFFF0 to 0x10 gives 32
        // ms.
        if (GetTickCount() - start >= static_cast<DWORD>(limit.count())) return false;
        // Wakes on input or after 10 ms, so a condition set by another thread is noticed too.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

void KeyWindow::pump_for(std::chrono::milliseconds duration) {
    pump_until([] { return false; }, duration);
}

bool KeyWindow::got(UINT message, WPARAM vk) const {
    return std::find(keys_.begin(), keys_.end(), SeenKey{message, vk}) != keys_.end();
}

}  // namespace mirevo::testing
