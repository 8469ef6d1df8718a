// The Windows Runtime taskbar manager through its raw ABI: the activation
// factory of "Windows.UI.Shell.TaskbarManager", its statics' GetDefault, and
// the manager's properties and asynchronous operations. Only the few
// interfaces Mirevo calls are declared here, in their vtable order.
#include <windows.h>

#include <inspectable.h>
#include <roapi.h>
#include <winstring.h>

#include <atomic>
#include <string>

#include "platform/win32/win32_areas.h"
#include "platform/win32_util.h"

namespace mirevo::win32 {

namespace {

// Windows.Foundation.IAsyncOperationCompletedHandler<Boolean>
struct BoolCompletedHandler : IUnknown {
    // Windows Runtime delegates derive straight from IUnknown, not IInspectable. Invoke must
    // therefore follow Release directly in the vtable.
    virtual HRESULT STDMETHODCALLTYPE Invoke(IInspectable* operation, int status) = 0;
};
// CompletionEvent::QueryInterface compares against this. A wrong value would make the handler deny
// its own interface with E_NOINTERFACE.
const IID kIidBoolCompletedHandler = {
    0xc1d3d1a2, 0xae17, 0x5a5f, {0xb5, 0xa2, 0xbd, 0xcc, 0x88, 0x44, 0x88, 0x9a}};

// Windows.Foundation.IAsyncOperation<Boolean>
struct AsyncOperationBool : IInspectable {
    // IUnknown fills vtable slots 0 to 2 and IInspectable 3 to 5, so this is slot 6. get_Completed
    // holds slot 7 so that GetResults lands on 8; reordering or removing a line would call the
    // wrong function.
    virtual HRESULT STDMETHODCALLTYPE put_Completed(BoolCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Completed(BoolCompletedHandler** handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetResults(boolean* result) = 0;
};

// Windows.UI.Shell.ITaskbarManager
struct TaskbarManagerAbi : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_IsSupported(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsPinningAllowed(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsCurrentAppPinnedAsync(AsyncOperationBool** operation) = 0;
    // Keeps slot 9, so that RequestPinCurrentAppAsync stays at slot 10.
    virtual HRESULT STDMETHODCALLTYPE IsAppListEntryPinnedAsync(IInspectable* entry,
                                                                AsyncOperationBool** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE RequestPinCurrentAppAsync(AsyncOperationBool** operation) = 0;
};

// Windows.UI.Shell.ITaskbarManagerStatics
struct TaskbarManagerStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE GetDefault(TaskbarManagerAbi** manager) = 0;
};
const IID kIidTaskbarManagerStatics = {
    0xdb32ab74, 0xde52, 0x4fe6, {0xb7, 0xb6, 0x95, 0xff, 0x9f, 0x83, 0x95, 0xdf}};

// IAgileObject: the handler may be called on any thread.
const IID kIidAgileObject = {
    0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};

// Sets an event when the operation completes, so the waiting thread sleeps.
class CompletionEvent final : public BoolCompletedHandler {
  public:
    // A manual-reset event that starts unset. Once set it stays set, so a completion that arrives
    // before the wait begins is not lost.
    CompletionEvent() : done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    HANDLE event() const { return done_.get(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == kIidBoolCompletedHandler || iid == kIidAgileObject) {
            *out = static_cast<BoolCompletedHandler*>(this);
            // QueryInterface hands out a counted reference, which the receiver gives back through
            // Release.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The decremented value is kept in a local because the object may be gone after the
        // delete, and refs_ with it.
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    // The status is ignored here: this only wakes the waiter, and GetResults then reports whether
    // the operation succeeded.
    HRESULT STDMETHODCALLTYPE Invoke(IInspectable*, int) override {
        SetEvent(done_.get());
        return S_OK;
    }

  private:
    // Private, so the object can end only through Release and cannot be placed on the stack or
    // deleted directly.
    ~CompletionEvent() = default;
    // Starts at 1 for the creator, whose reference Win32AsyncBool::get gives back. Atomic because
    // the operation may add and release references on another thread.
    std::atomic<ULONG> refs_{1};
    Handle done_;
};

class Win32AsyncBool final : public platform::AsyncBool {
  public:
    explicit Win32AsyncBool(AsyncOperationBool* operation) : operation_(operation) {}
    ~Win32AsyncBool() override { operation_->Release(); }

    // Blocks the calling thread, without a time limit, until the operation completes. An operation
    // accepts a completion handler only once, so call this once per object.
    Result<bool> get() override {
        auto* handler = new CompletionEvent();
        HRESULT hr = operation_->put_Completed(handler);
        // Waits only if the handler was accepted; otherwise nothing would ever set the event.
        if (SUCCEEDED(hr)) WaitForSingleObject(handler->event(), INFINITE);
        // Gives up this method's own reference, and only after the wait, since the event belongs
        // to the handler. The operation holds its own reference for as long as it needs the
        // handler.
        handler->Release();
        if (FAILED(hr)) return hresult_error(hr);
        boolean result = 0;
        if (hr = operation_->GetResults(&result); FAILED(hr)) return hresult_error(hr);
        // The ABI's boolean is a one-byte integer, so it is compared with 0 to give a C++ bool.
        return result != 0;
    }

  private:
    AsyncOperationBool* operation_;
};

// Owns the manager reference it is given and releases it at the end. The two properties answer at
// once, while the two asynchronous calls return an AsyncBool whose get() waits for the answer.
class Win32TaskbarManager final : public platform::TaskbarManager {
  public:
    explicit Win32TaskbarManager(TaskbarManagerAbi* manager) : manager_(manager) {}
    ~Win32TaskbarManager() override { manager_->Release(); }

    Result<bool> is_supported() override {
        boolean value = 0;
        if (HRESULT hr = manager_->get_IsSupported(&value); FAILED(hr)) return hresult_error(hr);
        return value != 0;
    }

    Result<bool> is_pinning_allowed() override {
        boolean value = 0;
        if (HRESULT hr = manager_->get_IsPinningAllowed(&value); FAILED(hr)) {
            return hresult_error(hr);
        }
        return value != 0;
    }

    Result<std::unique_ptr<platform::AsyncBool>> is_current_app_pinned_async() override {
        AsyncOperationBool* operation = nullptr;
        if (HRESULT hr = manager_->IsCurrentAppPinnedAsync(&operation); FAILED(hr)) {
            return hresult_error(hr);
        }
        // The new operation's reference passes to the Win32AsyncBool, which releases it even if
        // get() is never called.
        return std::unique_ptr<platform::AsyncBool>(new Win32AsyncBool(operation));
    }

    Result<std::unique_ptr<platform::AsyncBool>> request_pin_current_app_async() override {
        AsyncOperationBool* operation = nullptr;
        if (HRESULT hr = manager_->RequestPinCurrentAppAsync(&operation); FAILED(hr)) {
            return hresult_error(hr);
        }
        return std::unique_ptr<platform::AsyncBool>(new Win32AsyncBool(operation));
    }

  private:
    TaskbarManagerAbi* manager_;
};

}  // namespace

// Goes from class name to activation factory to default manager, releasing each intermediate
// object as soon as it has served. The Windows Runtime must already be initialized on the calling
// thread.
Result<std::shared_ptr<platform::TaskbarManager>> make_taskbar_manager_default() {
    static const wchar_t kClass[] = L"Windows.UI.Shell.TaskbarManager";
    HSTRING name = nullptr;
    // The length is counted in characters without the NUL, 31 for this name.
    if (HRESULT hr = WindowsCreateString(kClass, static_cast<UINT32>(wcslen(kClass)), &name);
        FAILED(hr)) {
        return hresult_error(hr);
    }
    TaskbarManagerStatics* statics = nullptr;
    HRESULT hr =
        RoGetActivationFactory(name, kIidTaskbarManagerStatics, reinterpret_cast<void**>(&statics));
    // Freed before hr is checked, so a failed activation does not leak the string. The statics are
    // released before their check for the same reason.
    WindowsDeleteString(name);
    if (FAILED(hr)) return hresult_error(hr);
    TaskbarManagerAbi* manager = nullptr;
    hr = statics->GetDefault(&manager);
    statics->Release();
    if (FAILED(hr)) return hresult_error(hr);
    // GetDefault can succeed and still give null. Stopping here keeps Win32TaskbarManager from
    // calling through a null pointer later.
    if (!manager) return make_error("GetDefault answered no manager");
    return std::shared_ptr<platform::TaskbarManager>(
        std::make_shared<Win32TaskbarManager>(manager));
}

}  // namespace mirevo::win32
