/*
 * Converts text between UTF-8 and the UTF-16 of Windows, turns system error codes into readable
 * messages, and builds security attributes that admit the current user alone. The last works in
 * steps: token_user() reads the user's SID from the process token, sid_of() finds it in that
 * buffer, and owner_only() builds an access list around it.
 */
#include "platform/win32_util.h"

#include <cstdio>
#include <string>

#include "platform/unicode.h"

namespace mirevo::win32 {

std::wstring wide(std::string_view utf8) {
    auto u16 = platform::utf8_to_utf16(utf8);
    return std::wstring(u16.begin(), u16.end());
}

std::string narrow(std::wstring_view utf16) {
    return platform::utf16_to_utf8(std::u16string(utf16.begin(), utf16.end()));
}

std::u16string units_of(const wchar_t* text, std::size_t capacity) {
    std::size_t n = 0;
    while (n < capacity && text[n] != L'\0')
        ++n;
    return std::u16string(text, text + n);
}

std::string error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer) LocalFree(buffer);
    // System messages end with a line break, which would split the text from its code. In English,
    // code 5 gives "Access is denied. (os error 5)".
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    std::string out = text.empty() ? "Windows error" : narrow(text);
    return out + " (os error " + std::to_string(code) + ")";
}

Error hresult_error(HRESULT hr) {
    std::string text = error_text(static_cast<DWORD>(hr));
    // error_text ends with the decimal "(os error N)"; an HRESULT reads better in hex.
    if (auto cut = text.rfind(" (os error "); cut != std::string::npos) text.resize(cut);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return make_error(text + " (" + code + ")");
}

Result<std::vector<std::uint8_t>> token_user(HANDLE process) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return last_error();
    Handle token(raw);
    DWORD size = 0;
    // This first call is meant to fail: without a buffer it just stores the needed size. A size
    // still 0 means a different failure.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return last_error();
    std::vector<std::uint8_t> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return last_error();
    }
    return buffer;
}

PSID sid_of(std::vector<std::uint8_t>& user) {
    return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
}

Result<std::unique_ptr<OwnerOnly>> owner_only() {
    // On the heap because the parts point at one another: `attributes` at `descriptor`, and that
    // at `acl`. Moving the struct would leave those pointers behind.
    auto out = std::make_unique<OwnerOnly>();
    auto user = token_user(GetCurrentProcess());
    if (!user) return make_error(user.error());
    // Moving the vector keeps its storage, so the SID pointer inside it stays valid.
    out->user = std::move(*user);
    PSID sid = sid_of(out->user);
    // ACCESS_ALLOWED_ACE already counts the SID's first four bytes, so this is slightly roomy: a
    // 28-byte SID gives 8 + 12 + 28 = 48 bytes where 44 are needed.
    out->acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
    auto* acl = reinterpret_cast<ACL*>(out->acl.data());
    if (!InitializeAcl(acl, static_cast<DWORD>(out->acl.size()), ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) ||
        !InitializeSecurityDescriptor(&out->descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&out->descriptor, TRUE, acl, FALSE)) {
        return last_error();
    }
    out->attributes.nLength = sizeof out->attributes;
    out->attributes.lpSecurityDescriptor = &out->descriptor;
    return out;
}

}  // namespace mirevo::win32
