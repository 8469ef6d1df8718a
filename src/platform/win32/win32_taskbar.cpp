// The taskbar services on Windows: icons from resources, WM_SETICON, the
// shell's taskbar list and the Windows Runtime taskbar manager.
#include <windows.h>

#include <roapi.h>
#include <shobjidl.h>

#include <string>

#include "platform/win32/win32_areas.h"
#include "platform/win32_util.h"

namespace mirevo::win32 {

namespace {

// Owns one reference to the shell's list: the constructor takes it over without AddRef and the
// destructor releases it, so the pointer must not be null. Call hr_init before set_overlay_icon,
// as the shell requires.
class Win32TaskbarList final : public platform::TaskbarList {
  public:
    explicit Win32TaskbarList(ITaskbarList3* list) : list_(list) {}
    ~Win32TaskbarList() override { list_->Release(); }

    Status hr_init() override {
        if (HRESULT hr = list_->HrInit(); FAILED(hr)) return hresult_error(hr);
        return {};
    }

    Status set_overlay_icon(platform::Hwnd window, platform::IconHandle icon,
                            std::string_view description) override {
        std::wstring text = wide(description);
        // An icon handle of 0 removes the overlay that is there.
        HRESULT hr = list_->SetOverlayIcon(reinterpret_cast<HWND>(window),
                                           reinterpret_cast<HICON>(icon), text.c_str());
        if (FAILED(hr)) return hresult_error(hr);
        return {};
    }

  private:
    ITaskbarList3* list_;
};

class Win32Taskbar final : public platform::Taskbar {
  public:
    platform::IconHandle create_icon_from_resource_ex(std::span<const std::uint8_t> bytes,
                                                      int width, int height) override {
        // The const_cast only satisfies the API's parameter type. A failure comes back as handle 0
        // without an error text, and an icon that was made is the caller's to pass to
        // destroy_icon.
        HICON icon = CreateIconFromResourceEx(const_cast<PBYTE>(bytes.data()),
                                              static_cast<DWORD>(bytes.size()), TRUE, 0x30000,
                                              width, height, LR_DEFAULTCOLOR);
        return reinterpret_cast<platform::IconHandle>(icon);
    }

    void destroy_icon(platform::IconHandle icon) override {
        DestroyIcon(reinterpret_cast<HICON>(icon));
    }

    Status send_set_icon(platform::Hwnd window, platform::IconSlot slot,
                         platform::IconHandle icon) override {
        // The answer (the icon it replaced) is of no use; only whether the
        // message was taken. A hung browser must not hold the caller.
        DWORD_PTR replaced = 0;
        // Cleared so that a zero result with no error code can be told from a real error below.
        SetLastError(ERROR_SUCCESS);
        // A zero result covers failure and timeout alike. The flags give up early on a window that
        // is already hung or whose thread ends meanwhile; otherwise the wait lasts at most 2000
        // ms.
        if (SendMessageTimeoutW(reinterpret_cast<HWND>(window), WM_SETICON,
                                slot == platform::IconSlot::Big ? ICON_BIG : ICON_SMALL,
                                static_cast<LPARAM>(icon), SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT,
                                kSetIconWaitMs, &replaced) != 0) {
            return {};
        }
        DWORD code = GetLastError();
        if (code == ERROR_SUCCESS) {
            // Some systems (Wine) cannot carry this message to another process.
            return make_error("the window's program was not given the icon");
        }
        return make_error(error_text(code));
    }

  private:
    static constexpr UINT kSetIconWaitMs = 2000;

    Status co_initialize_apartment_threaded() override {
        // A thread already in a single-threaded apartment gets S_FALSE, which FAILED lets through
        // as success. One already in the multithreaded apartment gets an error.
        if (HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr)) {
            return hresult_error(hr);
        }
        return {};
    }

    Result<std::unique_ptr<platform::TaskbarList>> create_taskbar_list() override {
        ITaskbarList3* list = nullptr;
        // COM must be initialized on this thread first. The reference obtained here passes to the
        // Win32TaskbarList, which releases it.
        HRESULT hr = CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_ITaskbarList3, reinterpret_cast<void**>(&list));
        if (FAILED(hr)) return hresult_error(hr);
        return std::unique_ptr<platform::TaskbarList>(new Win32TaskbarList(list));
    }

    Status ro_initialize_multithreaded() override {
        // The apartment type of a thread cannot be changed, so this fails on a thread where
        // co_initialize_apartment_threaded has succeeded and is still in effect.
        if (HRESULT hr = RoInitialize(RO_INIT_MULTITHREADED); FAILED(hr)) {
            return hresult_error(hr);
        }
        return {};
    }

    Result<std::shared_ptr<platform::TaskbarManager>> taskbar_manager_get_default() override {
        return make_taskbar_manager_default();
    }
};

}  // namespace

std::unique_ptr<platform::Taskbar> make_taskbar() {
    return std::make_unique<Win32Taskbar>();
}

}  // namespace mirevo::win32
