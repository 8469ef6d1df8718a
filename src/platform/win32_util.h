// Helpers for code that calls Windows itself, in the Windows build only:
// UTF-16 strings, the system's own error texts, kernel handles and an
// owner-only access list. The Win32 platform is built on them, and so are
// the host's Windows files (the browser's start, WinHTTP).
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace mirevo::win32 {

std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// The UTF-16 units of a fixed buffer the system filled: up to its NUL, at
// most `capacity`.
std::u16string units_of(const wchar_t* text, std::size_t capacity);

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

// The TOKEN_USER of a process's token; its SID points into the same buffer.
Result<std::vector<std::uint8_t>> token_user(HANDLE process);
PSID sid_of(std::vector<std::uint8_t>& user);

// A security descriptor whose DACL allows the current user and no one else;
// `attributes` points at it (not inheritable).
struct OwnerOnly {
    std::vector<std::uint8_t> user;
    std::vector<std::uint8_t> acl;
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{};
};
Result<std::unique_ptr<OwnerOnly>> owner_only();

}  // namespace mirevo::win32
