// Keyboard fixtures on the real desktop: a thread that serves a low-level
// hook from its own message loop, and a window of the test's thread that
// takes the foreground and records the keys it is sent. Every wait is
// bounded, so a key that never arrives fails the test instead of hanging it.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <vector>

namespace mirevo::testing {

// Runs `serve` (install a hook, then loop on GetMessage until WM_QUIT) on a
// thread of its own. The thread's message queue exists before the
// constructor returns, so the WM_QUIT of stop() is never posted into the
// void; a thread that does not end within 5 s of it is terminated, and
// stop() says so.
class MessageLoopThread {
  public:
    explicit MessageLoopThread(std::function<void()> serve);
    ~MessageLoopThread();
    MessageLoopThread(const MessageLoopThread&) = delete;
    MessageLoopThread& operator=(const MessageLoopThread&) = delete;

    bool stop();

  private:
    static DWORD WINAPI entry(void* self);

    std::function<void()> serve_;
    HANDLE queue_ready_;
    HANDLE thread_ = nullptr;
    DWORD thread_id_ = 0;
};

struct SeenKey {
    UINT message;
    WPARAM vk;
    bool operator==(const SeenKey&) const = default;
};

// A top-level edit window of the calling thread, brought to the foreground
// with the keyboard focus; pump() dispatches this thread's messages and keeps
// the key messages the window got.
class KeyWindow {
  public:
    KeyWindow();
    ~KeyWindow();
    KeyWindow(const KeyWindow&) = delete;
    KeyWindow& operator=(const KeyWindow&) = delete;

    HWND handle() const { return window_; }
    // Whether it holds the foreground and the focus (waits at most 2 s).
    bool focused();
    // Pumps until `done` holds or `limit` passes; answers the last `done`.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
    void pump_for(std::chrono::milliseconds duration);
    const std::vector<SeenKey>& keys() const { return keys_; }
    bool got(UINT message, WPARAM vk) const;

  private:
    void pump_once();

    HWND window_ = nullptr;
    std::vector<SeenKey> keys_;
};

}  // namespace mirevo::testing
