// Windows by label. The host keeps each window's model (attributes, place,
// visibility, focus); observers such as the browser launcher mirror it. With a
// desktop attached, every window is also a top-level window of that desktop:
// its geometry and visibility are set there, and the reads that placement
// relies on (outer position and size) are answered by the desktop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/result.h"

namespace mirevo::host {

struct WindowConfig {
    std::string label;
    std::string url;  // the page, an asset path such as "pill.html"
    std::string title;
    double width = 800;  // inner size in logical pixels
    double height = 600;
    double min_width = 0;  // logical pixels; 0: no minimum
    double min_height = 0;
    std::optional<std::int32_t> x, y;  // physical pixels
    bool visible = true;
    bool center = false;
    bool decorations = true;
    bool transparent = false;
    bool shadow = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool focusable = true;
    bool resizable = true;
};

struct WindowState {
    WindowConfig config;
    std::int32_t x = 0, y = 0;            // outer position, physical pixels
    std::uint32_t width = 0, height = 0;  // size, physical pixels (no frame is modelled)
    double scale_factor = 1.0;
    platform::Hwnd native = 0;  // the desktop's window; 0 without a desktop
    // The blank window made for it, while `native` is the browser's own.
    platform::Hwnd stand_in = 0;
    bool always_on_top = false;
    bool visible = false;
    bool focused = false;
};

struct WindowEvent {
    enum class Kind { CloseRequested, Moved, Resized, Focused, Destroyed };
    Kind kind;
    std::int32_t x = 0, y = 0;            // Moved: new outer position; Resized: new size
    std::uint32_t width = 0, height = 0;  // Moved: the outer size at the move
    bool focused = false;                 // Focused
    bool minimized = false;               // Moved: to where the system parks it minimized
    std::shared_ptr<bool> prevent_close = std::make_shared<bool>(false);  // CloseRequested
};

// What a window operation does beyond the model (drawing it on a desktop).
class WindowObserver {
  public:
    virtual ~WindowObserver() = default;
    virtual void window_created(const WindowState& state) = 0;
    virtual void window_changed(const WindowState& state) = 0;
    // `state.native` is now the browser's own window: what the host gives a
    // window beyond its place and styles (icons, a badge) goes to it again.
    // Called on the thread that took the window in.
    virtual void window_adopted(const WindowState& state) { (void)state; }
};

struct WindowSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

class WindowManager {
  public:
    // Every window created from now on also lives on `desktop`, which must
    // outlive the manager. Without one the model alone answers.
    void attach_desktop(platform::Desktop* desktop);

    Status create(const WindowConfig& config);
    bool exists(const std::string& label) const;
    std::optional<WindowState> state(const std::string& label) const;
    // The window's HWND, for the shell calls the host does not wrap.
    Result<platform::Hwnd> native_handle(const std::string& label) const;
    std::vector<std::string> labels() const;

    Status show(const std::string& label);
    Status hide(const std::string& label);
    Status set_focus(const std::string& label);
    // Restores the window to its place when it is minimized, however that
    // came about: the desktop is asked, since the user minimizes a window
    // without us. The restore shows the window too.
    Status unminimize(const std::string& label);
    Status set_position(const std::string& label, std::int32_t x, std::int32_t y);
    Status set_size(const std::string& label, std::uint32_t width, std::uint32_t height);
    Status set_always_on_top(const std::string& label, bool on_top);

    // Reads of the window as the desktop sees it, physical pixels.
    Result<platform::Point> outer_position(const std::string& label) const;
    Result<WindowSize> outer_size(const std::string& label) const;
    Result<bool> is_visible(const std::string& label) const;
    // The scale in force where the window stands now: that of the monitor
    // nearest its centre, as the system rescales a window that moves on.
    Result<double> scale_factor(const std::string& label) const;
    // Focus changes that the desktop reports (a click elsewhere, a page losing focus).
    void note_focus(const std::string& label, bool focused);
    // A move that the desktop reports (the user's drag, the system's placing).
    void note_position(const std::string& label, std::int32_t x, std::int32_t y);
    // From now on the window is `browser_window` (the browser's own window
    // showing its page): it takes the window's styles, place, size and
    // visibility, and the blank window made for it is hidden.
    Status adopt(const std::string& label, platform::Hwnd browser_window);
    // The browser's window of `label` is gone: the blank window stands in again.
    void note_closed(const std::string& label);
    // The label of the window that is `native` on the desktop.
    std::optional<std::string> label_of(platform::Hwnd native) const;

    void add_observer(std::shared_ptr<WindowObserver> observer);
    // An observer that holds a handle of the application (the browser) takes
    // itself off the list when it stops: the list would otherwise keep it,
    // and through it the application, alive for ever.
    void remove_observer(const WindowObserver* observer);

  private:
    using DesktopStep = std::function<Status(platform::Desktop& desktop, platform::Hwnd window)>;
    // Carries the step out on the desktop (outside our lock), then changes the model.
    Status update(const std::string& label, const DesktopStep& step,
                  const std::function<void(WindowState&)>& change);
    Result<WindowState> snapshot(const std::string& label) const;

    mutable std::mutex mutex_;
    std::atomic<platform::Desktop*> desktop_{nullptr};
    std::map<std::string, WindowState> windows_;
    std::vector<std::shared_ptr<WindowObserver>> observers_;
};

}  // namespace mirevo::host
