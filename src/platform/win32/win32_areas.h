// Each Windows service on its own, so that it can be tested without the rest
// or put together with a test's own.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace mirevo::win32 {

std::unique_ptr<platform::Clock> make_clock();
std::unique_ptr<platform::Threads> make_threads();
std::unique_ptr<platform::FileSystem> make_files();
std::unique_ptr<platform::Shell> make_shell();
std::unique_ptr<platform::ProcessEnv> make_process_env();
std::unique_ptr<platform::Registry> make_registry();
std::unique_ptr<platform::Clipboard> make_clipboard();
std::unique_ptr<platform::Desktop> make_desktop();
std::unique_ptr<platform::Taskbar> make_taskbar();
// TaskbarManager.GetDefault through the Windows Runtime's activation factory.
Result<std::shared_ptr<platform::TaskbarManager>> make_taskbar_manager_default();
std::unique_ptr<platform::Keyboard> make_keyboard();
// Icons on a hidden window of their own, pumped by a thread that starts with
// the first icon.
std::unique_ptr<platform::Tray> make_tray();
std::unique_ptr<platform::NamedObjects> make_named_objects();
std::unique_ptr<platform::Processes> make_processes();
std::unique_ptr<platform::Environment> make_environment();
std::unique_ptr<platform::WindowsFiles> make_windows_files();

// Every service above, as the Windows platform is made of them.
platform::Parts make_parts();

}  // namespace mirevo::win32
