#pragma once
// The desktop's file and folder pickers: GTK's native file chooser (GtkFileChooserNative),
// which is the desktop portal's picker where one runs and GTK's own dialog otherwise. It
// is shown without a modal loop: the window's frames go on while it is open, and its answer
// arrives on the main thread from GTK's main loop, which the window's loop runs; the
// picker keeps it and calls its wake-up hook, so that the frame loop takes it whatever the
// window shows then. Main thread only, once GTK has started.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "sf/base/glib.hpp"
#include "sf/base/repaint.hpp"

typedef struct _GtkFileChooserNative GtkFileChooserNative;

namespace sf::app::platform {

struct PickerRequest {
    std::string title;
    bool folder = false;
    // A file filter: its name and the file-name extension it keeps ("crx"); none: every file.
    std::optional<std::pair<std::string, std::string>> filter;
};

// A chooser for the request, not shown yet: its title, whether it picks a folder or a file
// to open, and the filter. Null when GTK does not run.
base::glib::Ref<GtkFileChooserNative> make_chooser(const PickerRequest& request);

// What a picker answered.
struct PickerAnswer {
    std::optional<std::filesystem::path> chosen;  // none: cancelled or failed
};

// One picker at a time. Dropping it while the picker is open closes the picker.
class DesktopPicker {
public:
    // `wake` is called when the picker has answered.
    explicit DesktopPicker(base::RepaintHook wake = {});
    ~DesktopPicker();
    DesktopPicker(const DesktopPicker&) = delete;
    DesktopPicker& operator=(const DesktopPicker&) = delete;

    // Shows the picker; the error says why it cannot be.
    std::expected<void, std::string> open(const PickerRequest& request);
    bool is_open() const noexcept;
    // The answer once the picker has been closed (then it is taken), else none.
    std::optional<PickerAnswer> take();

private:
    struct Shown;
    base::RepaintHook wake_;
    std::unique_ptr<Shown> shown_;
    std::optional<PickerAnswer> answer_;
};

}  // namespace sf::app::platform
