// The desktop's pickers as GTK's native file chooser: the chooser each request makes (its
// title, whether it picks a folder, its filter), and a picker that cannot be shown.
#include "platform/picker.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace sf::app::platform {
namespace {

// What look_at read back from a chooser, compared field by field with each case's expectations.
struct ChooserSeen {
    std::string title;
    GtkFileChooserAction action;
    std::vector<std::string> filters;    // their names
    std::vector<std::string> kept;       // of the names tried, those the first filter keeps
};

// Reads the title and the action, then the name of every filter in the order the chooser lists
// them, and runs the sample names through the first filter only.
ChooserSeen look_at(GtkFileChooserNative* chooser) {
    ChooserSeen seen;
    seen.title = gtk_native_dialog_get_title(GTK_NATIVE_DIALOG(chooser));
    seen.action = gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser));
    GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(chooser));
    for (GSList* f = filters; f; f = f->next) seen.filters.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
    // With no filters, kept stays empty, as the folder case expects.
    if (filters) {
        for (const char* name : {"a.crx", "b.zip", "crx", "c.crx.zip"}) {
            // Only the display name is filled in, so only a name-based rule can keep a file: with
            // a "crx" filter, "a.crx" passes while "crx" and "c.crx.zip" do not.
            GtkFileFilterInfo info{};
            info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
            info.display_name = name;
            if (gtk_file_filter_filter(GTK_FILE_FILTER(filters->data), &info)) seen.kept.emplace_back(name);
        }
    }
    // This frees the list cells; the filters stay with the chooser.
    g_slist_free(filters);
    return seen;
}

TEST(Picker, EachRequestMakesItsChooser) {
    // The backend is chosen before initialisation; without an X display gtk_init_check fails and
    // the test stops there.
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    struct Case {
        PickerRequest request;
        GtkFileChooserAction action;
        std::vector<std::string> filters;
        std::vector<std::string> kept;
    };
    const std::vector<Case> cases = {
        {{"Install an extension", false, std::pair<std::string, std::string>{"Chrome extension", "crx"}},
         GTK_FILE_CHOOSER_ACTION_OPEN,
         {"Chrome extension"},
         {"a.crx"}},
        {{"Extension folder (with manifest.json)", true, std::nullopt}, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, {}, {}},
    };
    for (const Case& c : cases) {
        const auto owned = make_chooser(c.request);
        // A null chooser fails the case and names its request by title.
        ASSERT_TRUE(owned) << c.request.title;
        GtkFileChooserNative* chooser = owned.get();
        const ChooserSeen seen = look_at(chooser);
        EXPECT_EQ(seen.title, c.request.title);
        EXPECT_EQ(seen.action, c.action) << c.request.title;
        EXPECT_EQ(seen.filters, c.filters) << c.request.title;
        EXPECT_EQ(seen.kept, c.kept) << c.request.title;
        // No request allows picking several files.
        EXPECT_FALSE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(chooser)));
    }
}

}  // namespace
}  // namespace sf::app::platform
