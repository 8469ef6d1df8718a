#include "platform/win32/win32_platform.h"

#include "platform/win32/win32_areas.h"

namespace mirevo::win32 {

Win32Platform::Win32Platform()
    : clock_(make_clock()),
      threads_(make_threads()),
      files_(make_files()),
      shell_(make_shell()),
      process_(make_process_env()),
      registry_(make_registry()),
      clipboard_(make_clipboard()),
      desktop_(make_desktop()),
      taskbar_(make_taskbar()),
      keyboard_(make_keyboard()),
      tray_(make_tray()),
      named_objects_(make_named_objects()),
      processes_(make_processes()),
      environment_(make_environment()),
      windows_files_(make_windows_files()) {}

Win32Platform::~Win32Platform() = default;

}  // namespace mirevo::win32
