/*
 * Draws the side panel's Extensions section once per frame with ImGui: an install field and button
 * for extensions, a store link, the file pickers, install progress and outcome, the installed
 * extensions, and then the same for user scripts. It reads AppState and never changes it. Every
 * user choice is pushed onto the ActionQueue as an action. It keeps only the panel's own inputs in
 * PanelInputs: the two field texts, the desktop picker and the picker's last error. Each list row
 * pushes its own ImGui ID and test-hook scope, so widgets with the same label in different rows
 * stay separate.
 */
#include "chrome/extensions_section.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>
#include <vector>

#include "sf/base/text.hpp"
#include "sf/domain/navigable_url.hpp"
#include "sf/domain/page_scripts.hpp"
#include "chrome/chrome_widgets.hpp"
#include "chrome/widgets.hpp"
#include "platform/fonts.hpp"
#include "platform/picker.hpp"
#include "platform/test_hook.hpp"

namespace sf::app::chrome {

namespace {

// Code points that platform::glyph turns into label text, placed before a button's words.
constexpr char32_t kInstallGlyph = 0xE20C;
constexpr char32_t kStoreGlyph = 0xE470;
constexpr char32_t kCatalogueGlyph = 0xE288;
constexpr char32_t kRemoveGlyph = 0xE4A6;
constexpr char32_t kPackageGlyph = 0xEB2A;
constexpr char32_t kFolderGlyph = 0xE256;
constexpr char32_t kInspectGlyph = 0xE1BC;

// The home pages are opened in a new tab by catalogue_button; the hints are only placeholder text
// shown while a field is empty.
constexpr const char* kStoreHome = "https://chromewebstore.google.com/";
constexpr const char* kStoreHint = "https://chromewebstore.google.com/detail/\u2026";
constexpr const char* kCatalogueHome = "https://greasyfork.org/";
constexpr const char* kCatalogueHint = "https://greasyfork.org/scripts/\u2026/code/\u2026.user.js";

// ImGui already adds ItemSpacing.y after each item, so the dummy is shortened by that much to make
// the whole gap about `points`. For example, points 6 with spacing 4 gives a dummy of 2. A spacing
// larger than `points` clamps the dummy to 0, leaving just the spacing.
void space(float points) { ImGui::Dummy(ImVec2(0, std::max(points - ImGui::GetStyle().ItemSpacing.y, 0.0f))); }

// A rule with about 6 points of room above and below it.
void separator() {
    space(6);
    ImGui::Separator();
    space(6);
}

// The atlas may lack the style's font, and then the body draws in the current font; push and pop
// happen only together, so the font stack stays balanced.
void with_font(platform::TextStyle style, const auto& body) {
    ImFont* face = platform::font(style);
    if (face) ImGui::PushFont(face);
    body();
    if (face) ImGui::PopFont();
}

void heading(const char* text) {
    with_font(platform::TextStyle::Heading, [&] { ImGui::TextUnformatted(text); });
}

// A wrap position of 0 makes ImGui wrap at the right edge of the window's content region.
void wrapped(std::string_view text) {
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
}

// The install field over the full width; true when Enter was pressed in it.
bool source_field(const char* id, std::string& text, const char* hint) {
    // A width of -FLT_MIN stretches the field to the right edge of the region.
    ImGui::SetNextItemWidth(-FLT_MIN);
    return text_field(id, text, hint, ImGuiInputTextFlags_EnterReturnsTrue);
}

// "Install" for a field; true when it (or Enter in the field) asks for an install now.
// Each field's button has an identity of its own (`id`): with one label alone, the two
// buttons would be one widget to ImGui, and the second would never take a click.
bool install_button(std::string_view source, bool running, bool entered, std::string_view id,
                    std::string_view report) {
    // The result also requires `enabled`, so Enter counts only when an install may start. For
    // example, a source of "  " trims to empty, the button is disabled, and Enter returns false.
    const bool enabled = can_start_install(source, running);
    ImGui::BeginDisabled(!enabled);
    // The part after "##" is hidden from the label but still goes into the widget's ID.
    const bool clicked = button(platform::glyph(kInstallGlyph) + " Install##" + std::string(id));
    ImGui::EndDisabled();
    platform::test_hook::label(report, enabled ? "enabled" : "disabled");
    return enabled && (clicked || entered);
}

// A link-like button to a catalogue's home page, opened in a new tab.
void catalogue_button(char32_t glyph, std::string_view name, const char* home, const char* hover,
                      std::string_view report, application::ActionQueue& actions) {
    // Only a primary click opens the page; any other click is ignored. If the home address does
    // not parse, nothing is queued.
    const bool clicked = frameless_button(platform::glyph(glyph) + " " + std::string(name)) == Click::Primary;
    platform::test_hook::item(report);
    hover_text(hover);
    if (!clicked) return;
    if (auto url = domain::parse_navigable_url(home)) actions.push(application::Action::Open{std::move(*url), true});
}

// Kind::None draws nothing. A message draws in the normal text colour and an error in the error
// colour, each reported to the test hook under `report` plus " message" or " error".
void install_status(const application::InstallStatus& status, std::string_view report) {
    switch (status.kind) {
        case application::InstallStatus::Kind::None:
            return;
        case application::InstallStatus::Kind::Message:
            wrapped(status.text);
            platform::test_hook::label(std::string(report) + " message", status.text);
            return;
        case application::InstallStatus::Kind::Error:
            ImGui::PushStyleColor(ImGuiCol_Text, current_visuals().error_text.to_imvec4());
            wrapped(status.text);
            ImGui::PopStyleColor();
            platform::test_hook::label(std::string(report) + " error", status.text);
            return;
    }
}

// One list entry's first row: the switch, then the name and version in strong text.
void entry_title(bool enabled, std::string_view name, std::string_view version, const char* hover,
                 const auto& on_toggle) {
    // The checkbox edits a local copy, so the row keeps showing the state from AppState until the
    // queued action has been applied. on_toggle runs only when the click actually changed the
    // value.
    bool value = enabled;
    // "##enabled" is the same in every row; the caller's PushID keeps the checkboxes apart.
    if (ImGui::Checkbox("##enabled", &value) && value != enabled) on_toggle(value);
    platform::test_hook::label("enabled", enabled ? "on" : "off");
    // User scripts pass nullptr, so their switch has no hover text.
    if (hover) hover_text(hover);
    ImGui::SameLine();
    const std::string title = fmt::format("{} {}", name, version);
    with_font(platform::TextStyle::Button, [&] {
        // Lowers the text to line up with the checkbox's frame on the same row.
        ImGui::AlignTextToFramePadding();
        platform::note_text(title);
        ImGui::TextUnformatted(title.c_str());
    });
    platform::test_hook::label("name", title);
}

void entry_description(std::string_view description) {
    if (description.empty()) return;
    with_font(platform::TextStyle::Small, [&] {
        ImGui::PushTextWrapPos(0);
        weak_text(description);
        ImGui::PopTextWrapPos();
    });
}

// What keeps a listed extension or script from running, in the error colour.
void entry_damage(const std::string* damage) {
    // A null pointer means nothing keeps the entry from running, and nothing is drawn.
    if (!damage) return;
    ImGui::PushStyleColor(ImGuiCol_Text, current_visuals().error_text.to_imvec4());
    wrapped("Damaged, does not run: " + *damage);
    ImGui::PopStyleColor();
    platform::test_hook::label("damage", *damage);
}

bool remove_button() {
    const bool clicked = button(platform::glyph(kRemoveGlyph) + " Remove");
    platform::test_hook::item("remove");
    return clicked;
}

// "Choose .crx…" and "Load unpacked…": the desktop's picker stays open while frames go on;
// both stay disabled until it answers, and the frame loop installs a chosen path
// (take_picker_answer), whichever section shows by then.
void picker_buttons(const AppState& app, PanelInputs& inputs) {
    // The picker is made on first use and kept in PanelInputs, so it lives across the frames in
    // which the desktop dialog stays open.
    if (!inputs.picker) inputs.picker = std::make_shared<platform::DesktopPicker>();
    platform::DesktopPicker& picker = *inputs.picker;
    // The same condition disables both buttons and decides below whether a request is sent to the
    // picker.
    const bool enabled = !app.extension_install_queue.running() && !picker.is_open();
    std::optional<platform::PickerRequest> request;
    ImGui::BeginDisabled(!enabled);
    if (button(platform::glyph(kPackageGlyph) + " Choose .crx\u2026")) {
        request = platform::PickerRequest{"Install an extension", false, std::pair<std::string, std::string>{"Chrome extension", "crx"}};
    }
    platform::test_hook::label("choose crx", enabled ? "enabled" : "disabled");
    hover_text("Install a packaged extension from this computer");
    ImGui::SameLine();
    if (button(platform::glyph(kFolderGlyph) + " Load unpacked\u2026")) {
        request = platform::PickerRequest{"Extension folder (with manifest.json)", true, std::nullopt};
    }
    platform::test_hook::label("load unpacked", enabled ? "enabled" : "disabled");
    hover_text("Install an extension from its folder (the one with manifest.json); load it again to take its changes");
    ImGui::EndDisabled();
    // A successful open clears an earlier error. A failed one stores its message, which is then
    // shown every frame until the next attempt.
    if (request && enabled) {
        auto opened = picker.open(*request);
        inputs.picker_error = opened ? std::nullopt : std::optional<std::string>(opened.error());
    }
    if (inputs.picker_error) {
        ImGui::PushStyleColor(ImGuiCol_Text, current_visuals().error_text.to_imvec4());
        wrapped(*inputs.picker_error);
        ImGui::PopStyleColor();
        platform::test_hook::label("picker error", *inputs.picker_error);
    }
}

// "Popup", "Options" (both only while the extension is enabled) and "Inspect" (while its
// background page runs), each followed by the next on the same row.
void page_buttons(const AppState& app, const domain::InstalledExtension& extension, application::ActionQueue& actions) {
    // Each page button appears only when the extension has that page, and ends with SameLine so
    // the next button follows on the row.
    if (extension.popup) {
        ImGui::BeginDisabled(!extension.enabled);
        const bool clicked = button("Popup");
        ImGui::EndDisabled();
        platform::test_hook::label("popup", extension.enabled ? "enabled" : "disabled");
        if (clicked) {
            // The rectangle of the button just drawn is sent as x, y, width and height so the
            // popup can be placed by it.
            const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
            actions.push(application::Action::ToggleExtensionPopup{
                extension.id, application::AnchorRect{min.x, min.y, max.x - min.x, max.y - min.y}});
        }
        ImGui::SameLine();
    }
    if (extension.options) {
        // Options is left out entirely when the page's address does not parse.
        if (auto page = domain::parse_navigable_url(domain::extension_url(0, extension.id, *extension.options))) {
            ImGui::BeginDisabled(!extension.enabled);
            const bool clicked = button("Options");
            ImGui::EndDisabled();
            platform::test_hook::label("options", extension.enabled ? "enabled" : "disabled");
            if (clicked) actions.push(application::Action::Open{std::move(*page), true});
            ImGui::SameLine();
        }
    }
    // With no browser there is no background page to inspect, so the button is not drawn.
    if (app.browser && app.browser->has_background(extension.id)) {
        const bool clicked = button(platform::glyph(kInspectGlyph) + " Inspect");
        platform::test_hook::item("inspect");
        hover_text("Developer tools of its background page");
        if (clicked) {
            // If the id does not parse, the click queues nothing.
            if (auto id = domain::ExtensionId::parse(extension.id))
                actions.push(application::Action::OpenPageDevTools{webengine::PageOwner::background(*id)});
        }
        ImGui::SameLine();
    }
}

void extension_list(const AppState& app, application::ActionQueue& actions) {
    // The static empty vector gives `items` something to refer to when no extension store exists,
    // so the loop and the empty check still run.
    static const std::vector<domain::InstalledExtension> kNone;
    const auto& items = app.extensions ? app.extensions->items() : kNone;
    for (const domain::InstalledExtension& extension : items) {
        // The scope and PushID are keyed by the extension's id; the PopID at the end of the loop
        // body must stay paired with this push.
        const platform::test_hook::Scope scope("extension", extension.id);
        ImGui::PushID(extension.id.c_str());
        entry_title(extension.enabled, extension.name, extension.version, extension.enabled ? "Disable" : "Enable",
                    [&](bool value) {
                        actions.push(application::Action::SetExtensionEnabled{extension.id, value});
                    });
        entry_description(extension.description);
        // Extension damage comes from a map in AppState keyed by id, whereas a user script carries
        // its own.
        const auto damage = app.extension_damage.find(extension.id);
        entry_damage(damage == app.extension_damage.end() ? nullptr : &damage->second);
        page_buttons(app, extension, actions);
        if (remove_button()) actions.push(application::Action::RemoveExtension{extension.id});
        space(6);
        ImGui::PopID();
    }
    // The note about reloading is shown only when at least one extension is listed.
    if (items.empty()) {
        ImGui::TextUnformatted("No extensions.");
        platform::test_hook::label("no extensions", "No extensions.");
    } else {
        wrapped("Pages already open see a change after a reload. Extensions with a popup have a button next to the "
                "bookmark star; Options opens their settings in a tab.");
    }
}

void script_list(const AppState& app, application::ActionQueue& actions) {
    static const std::vector<domain::UserScript> kNone;
    const auto& items = app.user_scripts ? app.user_scripts->items() : kNone;
    for (const domain::UserScript& script : items) {
        const platform::test_hook::Scope scope("script", script.id);
        ImGui::PushID(script.id.c_str());
        entry_title(script.enabled, script.meta.name, script.meta.version, nullptr, [&](bool value) {
            actions.push(application::Action::SetUserScriptEnabled{script.id, value});
        });
        entry_description(script.meta.description);
        entry_damage(script.damage ? &*script.damage : nullptr);
        if (remove_button()) actions.push(application::Action::RemoveUserScript{script.id});
        space(6);
        ImGui::PopID();
    }
    if (items.empty()) {
        ImGui::TextUnformatted("No user scripts.");
        platform::test_hook::label("no scripts", "No user scripts.");
    }
}

}  // namespace

// Trimming means text made only of white space cannot start an install.
bool can_start_install(std::string_view source, bool install_running) noexcept {
    return !install_running && !base::trim(source).empty();
}

// Either install keeps the section animating while its spinner turns.
bool extensions_section_animates(const AppState& app) noexcept {
    return app.extension_install_queue.running().has_value() || app.script_install_running;
}

void extensions_section(const AppState& app, PanelInputs& inputs, application::ActionQueue& actions) {
    heading("Extensions");
    wrapped("The browser runs the extensions' blocking rules, page scripts, background pages and popups.");
    wrapped("Chrome Web Store link, extension id, .crx file or unpacked folder:");
    const bool extension_entered = source_field("##extension_source", inputs.extension_source, kStoreHint);
    if (install_button(inputs.extension_source, app.extension_install_queue.running().has_value(), extension_entered,
                       "extension", "install extension")) {
        // std::exchange moves the text into the action and empties the field in one step, so the
        // next frame shows a blank field.
        actions.push(application::Action::InstallExtension{std::exchange(inputs.extension_source, {})});
    }
    ImGui::SameLine();
    catalogue_button(kStoreGlyph, "Web Store", kStoreHome, "Find extensions in the Chrome Web Store", "web store",
                     actions);
    picker_buttons(app, inputs);
    // running() holds what is being installed; its value is printed in the progress line.
    if (app.extension_install_queue.running()) {
        spinner_item();
        ImGui::SameLine();
        const std::string installing = fmt::format("Installing {}\u2026", *app.extension_install_queue.running());
        wrapped(installing);
        platform::test_hook::label("extension installing", installing);
    }
    install_status(app.extension_install_status, "extension");
    separator();
    extension_list(app, actions);
    separator();

    heading("User scripts");
    wrapped("Address of a .user.js script (Greasy Fork, OpenUserJS, GitHub\u2026):");
    const bool script_entered = source_field("##script_source", inputs.script_source, kCatalogueHint);
    if (install_button(inputs.script_source, app.script_install_running, script_entered, "script",
                       "install script")) {
        actions.push(application::Action::InstallUserScript{std::exchange(inputs.script_source, {})});
    }
    ImGui::SameLine();
    catalogue_button(kCatalogueGlyph, "Greasy Fork", kCatalogueHome, "Find user scripts on Greasy Fork", "greasy fork",
                     actions);
    // A running script install shows only a spinner, on the same row as the Greasy Fork link, with
    // no text.
    if (app.script_install_running) {
        ImGui::SameLine();
        spinner_item();
        platform::test_hook::item("script installing");
    }
    install_status(app.script_install_status, "script");
    // Only a small gap separates the user scripts' status from their list; the extensions' part
    // uses a full separator instead.
    space(6);
    script_list(app, actions);
}

}  // namespace sf::app::chrome
