// Named objects of the user's session: a named mutex in the session's own
// namespace and a message-mode named pipe whose only allowed caller is the
// current user. Pipe names are machine-wide, so the session id goes into the
// pipe's name, matching the mutex's scope.
//
// <windows.h> must come before the other system headers.
#include <windows.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/win32/win32_areas.h"
#include "platform/win32_util.h"

namespace mirevo::win32 {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kServerIoTimeout{2000};
constexpr DWORD kBufferSize = 64 * 1024;

std::wstring pipe_path(std::string_view name) {
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return L"\\\\.\\pipe\\" + wide(name) + L"-" + std::to_wstring(session);
}

// Waits for an overlapped operation: true with the bytes moved, or false
// with the error (WAIT_TIMEOUT when it ran out of time or was stopped).
bool finish_io(HANDLE pipe, OVERLAPPED& io, BOOL started, HANDLE stop,
               std::chrono::milliseconds timeout, DWORD& bytes, DWORD& error) {
    error = 0;
    if (!started) {
        error = GetLastError();
        // A message longer than the buffer fails at once with ERROR_MORE_DATA,
        // its first part read all the same: GetOverlappedResult tells how much.
        if (error == ERROR_MORE_DATA) {
            GetOverlappedResult(pipe, &io, &bytes, FALSE);
            return false;
        }
        if (error != ERROR_IO_PENDING) return false;
        HANDLE events[2] = {io.hEvent, stop};
        DWORD count = stop ? 2 : 1;
        DWORD waited =
            WaitForMultipleObjects(count, events, FALSE, static_cast<DWORD>(timeout.count()));
        if (waited != WAIT_OBJECT_0) {
            CancelIoEx(pipe, &io);
            GetOverlappedResult(pipe, &io, &bytes, TRUE);
            error = WAIT_TIMEOUT;
            return false;
        }
    }
    if (!GetOverlappedResult(pipe, &io, &bytes, TRUE)) {
        error = GetLastError();
        return false;
    }
    return true;
}

// One whole message; false on an error, a timeout or a message over the limit.
bool read_message(HANDLE pipe, HANDLE stop, std::chrono::milliseconds timeout, std::string& out) {
    std::vector<char> chunk(kBufferSize);
    for (;;) {
        OVERLAPPED io{};
        Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        io.hEvent = event.get();
        DWORD bytes = 0;
        DWORD error = 0;
        BOOL started = ReadFile(pipe, chunk.data(), kBufferSize, nullptr, &io);
        bool done = finish_io(pipe, io, started, stop, timeout, bytes, error);
        out.append(chunk.data(), bytes);
        if (out.size() > platform::kMaxPipeMessage) return false;
        if (done) return true;
        if (error != ERROR_MORE_DATA) return false;
    }
}

bool write_message(HANDLE pipe, HANDLE stop, std::chrono::milliseconds timeout,
                   std::string_view bytes) {
    OVERLAPPED io{};
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    io.hEvent = event.get();
    DWORD written = 0;
    DWORD error = 0;
    BOOL started = WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &io);
    return finish_io(pipe, io, started, stop, timeout, written, error) && written == bytes.size();
}

class Win32PipeServer final : public platform::PipeServer {
  public:
    Win32PipeServer(Handle pipe, Handle stop, platform::NamedObjects::RequestHandler handler)
        : shared_(std::make_shared<Shared>(std::move(pipe), std::move(stop), std::move(handler))) {
        thread_ = std::thread([shared = shared_] { serve(*shared); });
    }

    ~Win32PipeServer() override {
        SetEvent(shared_->stop.get());
        // The last owner may be the request handler itself; the thread then
        // ends on its own once the handler returns, keeping its state alive.
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }

  private:
    struct Shared {
        Shared(Handle p, Handle s, platform::NamedObjects::RequestHandler h)
            : pipe(std::move(p)), stop(std::move(s)), handler(std::move(h)) {}
        Handle pipe;
        Handle stop;
        platform::NamedObjects::RequestHandler handler;
    };

    static void serve(Shared& shared) {
        HANDLE pipe = shared.pipe.get();
        HANDLE stop = shared.stop.get();
        for (;;) {
            if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return;
            OVERLAPPED io{};
            Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            io.hEvent = event.get();
            DWORD bytes = 0;
            DWORD error = 0;
            BOOL started = ConnectNamedPipe(pipe, &io);
            bool connected = finish_io(pipe, io, started, stop, std::chrono::milliseconds(INFINITE),
                                       bytes, error) ||
                             error == ERROR_PIPE_CONNECTED;
            if (!connected) {
                if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return;
                DisconnectNamedPipe(pipe);
                continue;
            }
            std::string request;
            if (read_message(pipe, stop, kServerIoTimeout, request)) {
                std::string answer = shared.handler(std::move(request));
                if (write_message(pipe, stop, kServerIoTimeout, answer)) {
                    // The client closes once it has read the answer; waiting
                    // for that keeps the answer from being cut off by the
                    // disconnect.
                    std::string rest;
                    (void)read_message(pipe, stop, kServerIoTimeout, rest);
                }
            }
            DisconnectNamedPipe(pipe);
        }
    }

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

class Win32NamedObjects final : public platform::NamedObjects {
  public:
    Result<platform::NamedMutex> create_named_mutex(std::string_view name) override {
        HANDLE mutex = CreateMutexW(nullptr, TRUE, wide(name).c_str());
        if (!mutex) return last_error();
        if (GetLastError() == ERROR_ALREADY_EXISTS) {
            CloseHandle(mutex);
            return platform::NamedMutex{nullptr, true};
        }
        auto handle = std::shared_ptr<void>(mutex, [](void* h) {
            ReleaseMutex(h);
            CloseHandle(h);
        });
        return platform::NamedMutex{std::move(handle), false};
    }

    Result<std::unique_ptr<platform::PipeServer>> create_pipe_server(
        std::string_view name, RequestHandler on_request) override {
        auto security = owner_only();
        if (!security) return make_error(security.error());
        // The first instance: whoever already serves the name keeps it.
        Handle pipe(CreateNamedPipeW(
            pipe_path(name).c_str(),
            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
            kBufferSize, kBufferSize, 0, &(*security)->attributes));
        if (!pipe.valid()) return last_error();
        Handle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!stop.valid()) return last_error();
        std::unique_ptr<platform::PipeServer> server = std::make_unique<Win32PipeServer>(
            std::move(pipe), std::move(stop), std::move(on_request));
        return server;
    }

    Result<std::string> call_named_pipe(std::string_view name, std::string_view request,
                                        std::chrono::milliseconds timeout) override {
        if (request.size() > platform::kMaxPipeMessage) {
            return make_error("the request is larger than a pipe message may be");
        }
        std::wstring path = pipe_path(name);
        auto deadline = std::chrono::steady_clock::now() + timeout;
        Handle pipe;
        for (;;) {
            pipe.reset(CreateFileW(
                path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
            if (pipe.valid()) break;
            DWORD error = GetLastError();
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The holder of the name may not be listening yet (it is still
            // starting) or may be busy with another caller: wait for it.
            if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PIPE_BUSY) || left <= 0ms) {
                return make_error(error_text(error));
            }
            if (error == ERROR_PIPE_BUSY) {
                WaitNamedPipeW(path.c_str(), static_cast<DWORD>(left.count()));
            } else {
                Sleep(20);
            }
        }
        if (auto same = served_by_this_user(pipe.get()); !same) return make_error(same.error());
        DWORD mode = PIPE_READMODE_MESSAGE;
        if (!SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr)) return last_error();
        if (!write_message(pipe.get(), nullptr, timeout, request)) {
            return make_error("could not write to the pipe");
        }
        std::string answer;
        if (!read_message(pipe.get(), nullptr, timeout, answer)) {
            return make_error("no answer from the pipe");
        }
        return answer;
    }

  private:
    static Status served_by_this_user(HANDLE pipe) {
        ULONG pid = 0;
        if (!GetNamedPipeServerProcessId(pipe, &pid)) return last_error();
        Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
        if (!process.valid()) return make_error("the pipe is served by another user");
        auto theirs = token_user(process.get());
        auto ours = token_user(GetCurrentProcess());
        if (!theirs || !ours || !EqualSid(sid_of(*theirs), sid_of(*ours))) {
            return make_error("the pipe is served by another user");
        }
        return {};
    }
};

}  // namespace

std::unique_ptr<platform::NamedObjects> make_named_objects() {
    return std::make_unique<Win32NamedObjects>();
}

}  // namespace mirevo::win32
