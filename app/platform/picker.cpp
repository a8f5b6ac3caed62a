#include "platform/picker.hpp"

#include <gtk/gtk.h>

#include <functional>

#include "sf/base/glib.hpp"

namespace sf::app::platform {

base::glib::Ref<GtkFileChooserNative> make_chooser(const PickerRequest& request) {
    if (!gdk_display_get_default()) return nullptr;
    const GtkFileChooserAction action =
        request.folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    // No parent: the browser's window is not one of GTK's.
    auto chooser = base::glib::Ref<GtkFileChooserNative>::adopt(
        gtk_file_chooser_native_new(request.title.c_str(), nullptr, action, request.folder ? "_Select" : "_Open", "_Cancel"));
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser.get());
    gtk_file_chooser_set_local_only(files, TRUE);
    gtk_file_chooser_set_select_multiple(files, FALSE);
    // GTK's own dialog would open on the recently used files, where a folder cannot be
    // chosen nor a typed path taken.
    gtk_file_chooser_set_current_folder(files, g_get_home_dir());
    if (request.filter) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, request.filter->first.c_str());
        gtk_file_filter_add_pattern(filter, ("*." + request.filter->second).c_str());
        // The chooser takes the floating reference.
        gtk_file_chooser_add_filter(files, filter);
    }
    return chooser;
}

// The chooser while it is shown. Its handler reaches the picker through `answered`, which
// the picker's destruction disconnects first.
struct DesktopPicker::Shown {
    base::glib::Ref<GtkFileChooserNative> chooser;
    gulong handler = 0;
    std::function<void(PickerAnswer)> answered;

    ~Shown() {
        if (!chooser) return;
        if (handler) g_signal_handler_disconnect(chooser.get(), handler);
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser.get()));
        chooser.reset();
    }
};

DesktopPicker::DesktopPicker(base::RepaintHook wake) : wake_(std::move(wake)) {}
DesktopPicker::~DesktopPicker() = default;

std::expected<void, std::string> DesktopPicker::open(const PickerRequest& request) {
    if (shown_) return std::unexpected(std::string("a picker is already open"));
    auto shown = std::make_unique<Shown>();
    shown->chooser = make_chooser(request);
    if (!shown->chooser) return std::unexpected(std::string("no file picker: GTK does not run"));
    shown->answered = [this](PickerAnswer answer) {
        answer_ = std::move(answer);
        wake_();
    };
    shown->handler = g_signal_connect(
        shown->chooser.get(), "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            PickerAnswer answer;
            if (response == GTK_RESPONSE_ACCEPT) {
                base::glib::CharPtr name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
                if (name && name.get()[0] == '/') answer.chosen = std::filesystem::path(name.get());
            }
            static_cast<Shown*>(data)->answered(std::move(answer));
        }),
        shown.get());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(shown->chooser.get()), FALSE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(shown->chooser.get()));
    shown_ = std::move(shown);
    return {};
}

bool DesktopPicker::is_open() const noexcept { return shown_ != nullptr && !answer_; }

std::optional<PickerAnswer> DesktopPicker::take() {
    if (!answer_) return std::nullopt;
    // The chooser has hidden itself; it goes now, outside its own signal.
    shown_.reset();
    return std::exchange(answer_, std::nullopt);
}

}  // namespace sf::app::platform
