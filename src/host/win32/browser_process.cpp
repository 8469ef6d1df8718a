// Starting the browser on Windows. Chromium-family browsers read the DevTools
// pipe from C runtime descriptors 3 and 4, which a parent hands over in the
// handle-inheritance block of STARTUPINFO (lpReserved2): a count, one flag
// byte per descriptor, then the handles. The browser inherits those pipe
// ends, its log file and the null device, and nothing else.
//
// Our ends are named pipes opened for overlapped I/O, which Asio needs; the
// names are random, the pipes take one client each, only the current user
// may open them, and we open the browser's ends ourselves before it starts,
// so no other program can be connected to them.
//
// <windows.h> must come before the other system headers.
#include <windows.h>

#include <array>
#include <boost/asio/windows/stream_handle.hpp>
#include <cstring>

#include "host/browser_launch.h"
#include "host/secure_random.h"
#include "platform/win32_util.h"

namespace mirevo::host::browser_launch {

namespace {

using win32::Handle;
using win32::wide;

// What failed, followed by the system's reason.
Error os_error(const std::string& what) {
    return make_error(what + ": " + win32::error_text(GetLastError()));
}

class WindowsProcess : public Process {
  public:
    explicit WindowsProcess(Handle process) : process_(std::move(process)) {}
    ~WindowsProcess() override {
        if (!wait_for(std::chrono::milliseconds(0))) kill();
    }
    bool wait_for(std::chrono::milliseconds limit) override {
        return WaitForSingleObject(process_.get(), static_cast<DWORD>(limit.count())) ==
               WAIT_OBJECT_0;
    }
    void kill() override { TerminateProcess(process_.get(), 1); }
    std::uint32_t id() const override { return GetProcessId(process_.get()); }

  private:
    Handle process_;
};

// One argument as CommandLineToArgvW and the C runtime read it back.
std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

struct PipePair {
    Handle ours;    // overlapped, for Asio
    Handle theirs;  // inheritable, for the browser
};

// `outbound`: we write, the browser reads.
Result<PipePair> make_pipe(bool outbound, const std::string& prefix, win32::OwnerOnly& security) {
    std::array<unsigned char, 16> random{};
    if (auto ok = secure_random_bytes(random); !ok) return Error{ok.error()};
    std::wstring name = L"\\\\.\\pipe\\" + wide(prefix);
    static constexpr wchar_t kHex[] = L"0123456789abcdef";
    for (unsigned char b : random) {
        name += kHex[b >> 4];
        name += kHex[b & 0xf];
    }
    PipePair pair;
    pair.ours = Handle(CreateNamedPipeW(
        name.c_str(),
        (outbound ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) | FILE_FLAG_OVERLAPPED |
            FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536,
        65536, 0, &security.attributes));
    if (!pair.ours.valid()) return os_error("cannot open a pipe to the browser");
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    pair.theirs = Handle(CreateFileW(name.c_str(), outbound ? GENERIC_READ : GENERIC_WRITE, 0,
                                     &inherited, OPEN_EXISTING, 0, nullptr));
    if (!pair.theirs.valid()) return os_error("cannot open a pipe to the browser");
    return pair;
}

// The C runtime's handle-inheritance block for descriptors 0 to 4.
std::vector<BYTE> descriptor_block(const std::array<HANDLE, 5>& handles) {
    constexpr unsigned char kOpen = 0x01, kPipe = 0x08, kDevice = 0x40;
    const unsigned char flags[5] = {kOpen | kDevice, kOpen, kOpen, kOpen | kPipe, kOpen | kPipe};
    int count = static_cast<int>(handles.size());
    std::vector<BYTE> block(sizeof(int) + handles.size() * (1 + sizeof(HANDLE)));
    std::memcpy(block.data(), &count, sizeof(int));
    std::memcpy(block.data() + sizeof(int), flags, handles.size());
    std::memcpy(block.data() + sizeof(int) + handles.size(), handles.data(),
                handles.size() * sizeof(HANDLE));
    return block;
}

}  // namespace

Result<Launched> launch(boost::asio::io_context& ioc, const BrowserOptions& options,
                        const HostIdentity& identity, const std::vector<std::string>& args) {
    auto program = wide(options.executable);
    DWORD attributes = GetFileAttributesW(program.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return make_error("no browser found at " + options.executable);

    auto security = win32::owner_only();
    if (!security) return make_error("cannot protect the pipe to the browser: " + security.error());
    auto commands = make_pipe(true, identity.pipe_prefix, **security);
    if (!commands) return Error{commands.error()};
    auto replies = make_pipe(false, identity.pipe_prefix, **security);
    if (!replies) return Error{replies.error()};

    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0,
                                   nullptr));
    if (!null_device.valid()) return os_error("cannot open the null device");
    Handle log;
    if (!options.log_file.empty()) {
        log = Handle(CreateFileW(options.log_file.wstring().c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    HANDLE output = log.valid() ? log.get() : null_device.get();

    // Only these handles reach the browser, whatever else this process has
    // open and inheritable.
    std::vector<HANDLE> inherit = {null_device.get(), commands->theirs.get(),
                                   replies->theirs.get()};
    if (log.valid()) inherit.push_back(log.get());
    SIZE_T list_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<unsigned char> list_memory(list_size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size))
        return os_error("cannot prepare the browser's start");
    struct ListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~ListGuard() { DeleteProcThreadAttributeList(list); }
    } guard{list};
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                   inherit.size() * sizeof(HANDLE), nullptr, nullptr)) {
        return os_error("cannot prepare the browser's start");
    }

    auto block = descriptor_block(
        {null_device.get(), output, output, commands->theirs.get(), replies->theirs.get()});
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_device.get();
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = output;
    startup.StartupInfo.cbReserved2 = static_cast<WORD>(block.size());
    startup.StartupInfo.lpReserved2 = block.data();
    startup.lpAttributeList = list;

    std::wstring command_line;
    for (const auto& arg : args) {
        if (!command_line.empty()) command_line += L' ';
        command_line += quoted(wide(arg));
    }
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup.StartupInfo, &info)) {
        return os_error("cannot start the browser " + options.executable);
    }
    CloseHandle(info.hThread);

    using Stream = boost::asio::windows::stream_handle;
    Launched launched;
    launched.pipe = std::make_unique<StreamPipe<Stream>>(Stream(ioc, commands->ours.release()),
                                                         Stream(ioc, replies->ours.release()));
    launched.process = std::make_unique<WindowsProcess>(Handle(info.hProcess));
    return launched;
}

}  // namespace mirevo::host::browser_launch
