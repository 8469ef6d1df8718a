// Small helpers shared by the Win32 pass-through: UTF-16 strings and the
// system's own error texts.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/result.h"

namespace mirevo::win32 {

std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// FormatMessage of a Win32 error code, followed by " (os error N)".
std::string error_text(DWORD code);
// The system's message for an HRESULT together with the code itself in hex.
Error hresult_error(HRESULT hr);
inline Error last_error() {
    return make_error(error_text(GetLastError()));
}

// Closes a kernel handle when it goes out of scope.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& o) noexcept : h_(o.release()) {}
    Handle& operator=(Handle&& o) noexcept {
        reset(o.release());
        return *this;
    }
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    void reset(HANDLE h = nullptr) {
        if (valid()) CloseHandle(h_);
        h_ = h;
    }

  private:
    HANDLE h_ = nullptr;
};

}  // namespace mirevo::win32
