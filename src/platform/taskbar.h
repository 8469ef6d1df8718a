// The Windows shell services behind the taskbar button: window icons made
// from icon resources, the taskbar list's overlay icon, and the Windows
// Runtime taskbar manager that pins the application.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/desktop.h"
#include "platform/result.h"

namespace mirevo::platform {

// HICON's value; 0 stands for no icon.
using IconHandle = std::uintptr_t;

// WM_SETICON's wParam.
enum class IconSlot { Small = 0, Big = 1 };  // ICON_SMALL, ICON_BIG

// ITaskbarList3, created by CoCreateInstance(CLSID_TaskbarList); the object is
// released when this goes away.
class TaskbarList {
  public:
    virtual ~TaskbarList() = default;
    virtual Status hr_init() = 0;
    // SetOverlayIcon; icon 0 with an empty description clears the overlay.
    virtual Status set_overlay_icon(Hwnd window, IconHandle icon, std::string_view description) = 0;
};

// An IAsyncOperation<bool> already started; get() waits on the calling thread
// until it completes and answers its result, or the failure of the operation.
class AsyncBool {
  public:
    virtual ~AsyncBool() = default;
    virtual Result<bool> get() = 0;
};

// "Windows.UI.Shell.TaskbarManager" from its static GetDefault.
class TaskbarManager {
  public:
    virtual ~TaskbarManager() = default;
    virtual Result<bool> is_supported() = 0;
    virtual Result<bool> is_pinning_allowed() = 0;
    virtual Result<std::unique_ptr<AsyncBool>> is_current_app_pinned_async() = 0;
    virtual Result<std::unique_ptr<AsyncBool>> request_pin_current_app_async() = 0;
};

class Taskbar {
  public:
    virtual ~Taskbar() = default;

    // CreateIconFromResourceEx(bytes, size, TRUE /* icon */, 0x30000, width,
    // height, LR_DEFAULTCOLOR). 0 when Windows refuses the image.
    virtual IconHandle create_icon_from_resource_ex(std::span<const std::uint8_t> bytes, int width,
                                                    int height) = 0;
    virtual void destroy_icon(IconHandle icon) = 0;
    // WM_SETICON(slot, icon) to `window`, which may be another program's (the
    // browser's): a window that does not take the message within 2 s, or a
    // system that cannot carry it to that program, is an error.
    virtual Status send_set_icon(Hwnd window, IconSlot slot, IconHandle icon) = 0;

    // CoInitializeEx(COINIT_APARTMENTTHREADED) for the calling thread.
    virtual Status co_initialize_apartment_threaded() = 0;
    // CoCreateInstance(CLSID_TaskbarList, CLSCTX_INPROC_SERVER, IID_ITaskbarList3).
    virtual Result<std::unique_ptr<TaskbarList>> create_taskbar_list() = 0;

    // RoInitialize(RO_INIT_MULTITHREADED) for the calling thread.
    virtual Status ro_initialize_multithreaded() = 0;
    // TaskbarManager::GetDefault(). The manager may outlive this object: a
    // thread that still waits on it when the program moves on keeps it alive.
    virtual Result<std::shared_ptr<TaskbarManager>> taskbar_manager_get_default() = 0;
};

}  // namespace mirevo::platform
