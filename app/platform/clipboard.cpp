/*
 * Routes ImGui's clipboard reads and writes to GTK's clipboard selection, and keeps the last read
 * text in a member so the pointer ImGui gets stays valid until its next read.
 */
#include "platform/clipboard.hpp"

#include <gtk/gtk.h>

#include "platform/fonts.hpp"
#include "sf/base/glib.hpp"

namespace sf::app::platform {

void GtkClipboard::install(ImGuiIO& io, bool gtk_ready) {
    gtk_ready_ = gtk_ready;
    // ImGui keeps this pointer, so the clipboard object must outlive the io's use of it.
    io.ClipboardUserData = this;
    io.GetClipboardTextFn = [](void* data) -> const char* {
        auto& self = *static_cast<GtkClipboard*>(data);
        self.text_.clear();
        if (self.gtk_ready_) {
            base::glib::CharPtr text(gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)));
            self.text_ = text.str();
        }
        // Every read, including the empty one when GTK is off, passes through note_text before
        // ImGui sees it.
        note_text(self.text_);
        return self.text_.c_str();
    };
    io.SetClipboardTextFn = [](void* data, const char* text) {
        auto& self = *static_cast<GtkClipboard*>(data);
        if (self.gtk_ready_) gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text, -1);
    };
}

}  // namespace sf::app::platform
