// The product's process-wide cells, one member per module. `run_mirevo`
// makes them once, before the application is built, and hands them to the
// edges: the command table, the setup step, the window-event and run-event
// handlers and the thread starters. Each module declares its own state in
// its own header and is handed only that (or, where two modules meet, the
// one cell or value the edge wires across); nothing is looked up by type.
// Threads keep what they use alive through a pointer that shares the
// ownership of the whole (`share`): the loops end with the run, a detached
// worker may outlive it.
#pragma once

#include <memory>

#include "app/binding_state.h"
#include "app/clipboard_history.h"
#include "app/clipboard_panel.h"
#include "app/dictation_apps.h"
#include "app/hotkeys.h"
#include "app/inject_worker.h"
#include "app/key_poller.h"
#include "app/keyboard_hook.h"
#include "app/pill.h"
#include "app/shell.h"
#include "app/taskbar.h"
#include "app/taskbar_pin.h"

namespace mirevo::app {

struct Cells {
    DictationKeyCells keys;
    PhysicalKeys physical_keys;
    KeyThreads key_threads;
    InjectWorkerCells inject_worker;
    PillCells pill;
    ClipHistoryCell clip_history;
    ClipboardPanelCells clipboard_panel;
    ShellCells shell;
    DisabledAppPaths dictation_apps;
    TaskbarPinLimits taskbar_pin;
    TaskbarCells taskbar;
};

// One member, owned together with the whole: `share(cells, &Cells::pill)`.
template <class T>
std::shared_ptr<T> share(const std::shared_ptr<Cells>& cells, T Cells::*member) {
    return std::shared_ptr<T>(cells, &((*cells).*member));
}

// The wiring between modules that meet: the cells each thread and the
// injector are handed.
HookCells hook_cells(const std::shared_ptr<Cells>& cells);
PollerCells poller_cells(const std::shared_ptr<Cells>& cells);
Injector injector(const std::shared_ptr<Cells>& cells);

}  // namespace mirevo::app
