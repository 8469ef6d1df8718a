// The real Windows desktop: a thin pass-through from the platform interface
// to the Win32 API.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace mirevo::win32 {

class Win32Platform final : public platform::Platform {
  public:
    Win32Platform();
    ~Win32Platform() override;

    platform::Clock& clock() override { return *clock_; }
    platform::Threads& threads() override { return *threads_; }
    platform::FileSystem& files() override { return *files_; }
    platform::Shell& shell() override { return *shell_; }
    platform::ProcessEnv& process() override { return *process_; }
    platform::Registry& registry() override { return *registry_; }
    platform::Clipboard& clipboard() override { return *clipboard_; }
    platform::Desktop& desktop() override { return *desktop_; }
    platform::Taskbar& taskbar() override { return *taskbar_; }
    platform::Keyboard& keyboard() override { return *keyboard_; }
    platform::Tray& tray() override { return *tray_; }
    platform::NamedObjects& named_objects() override { return *named_objects_; }
    platform::Processes& processes() override { return *processes_; }
    platform::Environment& environment() override { return *environment_; }
    platform::WindowsFiles& windows_files() override { return *windows_files_; }

  private:
    std::unique_ptr<platform::Clock> clock_;
    std::unique_ptr<platform::Threads> threads_;
    std::unique_ptr<platform::FileSystem> files_;
    std::unique_ptr<platform::Shell> shell_;
    std::unique_ptr<platform::ProcessEnv> process_;
    std::unique_ptr<platform::Registry> registry_;
    std::unique_ptr<platform::Clipboard> clipboard_;
    std::unique_ptr<platform::Desktop> desktop_;
    std::unique_ptr<platform::Taskbar> taskbar_;
    std::unique_ptr<platform::Keyboard> keyboard_;
    std::unique_ptr<platform::Tray> tray_;
    std::unique_ptr<platform::NamedObjects> named_objects_;
    std::unique_ptr<platform::Processes> processes_;
    std::unique_ptr<platform::Environment> environment_;
    std::unique_ptr<platform::WindowsFiles> windows_files_;
};

}  // namespace mirevo::win32
