/*
 * Draws the side panel's Sync section each frame and turns its buttons into queued actions rather
 * than acting on sync directly. sync_section picks between the off view (turn on, or join by a
 * typed code) and the on view (device name, status, Sync now, Turn off, pairing code, other
 * devices), with an optional pending-leave note above either. Typed text and the show-code toggle
 * live in PanelInputs, so they persist between frames. The pairing code and QR matrix come through
 * PairingCodeCache, which re-encodes only when the key changes. Each visible item is reported to
 * the test hook under a fixed name.
 */
#include "chrome/sync_section.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "sf/base/text.hpp"
#include "chrome/link_row.hpp"
#include "sf/application/panel_rules.hpp"
#include "chrome/style.hpp"
#include "chrome/chrome_widgets.hpp"
#include "chrome/widgets.hpp"
#include "platform/fonts.hpp"
#include "platform/test_hook.hpp"

namespace sf::app::chrome {
namespace {

namespace hook = platform::test_hook;

// Private-use code points in the chrome's icon font, turned into text by platform::glyph.
constexpr char32_t kSyncGlyph = 0xE094;
constexpr char32_t kDeviceGlyph = 0xEBA4;
constexpr char32_t kShowGlyph = 0xE220;
constexpr char32_t kCopyGlyph = 0xE1CA;

// `points` of space between two items, the item spacing included.
void space(float points) { ImGui::Dummy(ImVec2(0, std::max(points - ImGui::GetStyle().ItemSpacing.y, 0.0f))); }

void wrapped(const char* text) {
    // A wrap position of 0 wraps at the window's content edge, so long sentences reflow with the
    // panel width.
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
}

class FontScope {
public:
    // platform::font may return no face; the push and the matching pop are then both skipped, and
    // the default font stays in use.
    explicit FontScope(platform::TextStyle style) : face_(platform::font(style)) {
        if (face_) ImGui::PushFont(face_);
    }
    ~FontScope() {
        if (face_) ImGui::PopFont();
    }
    FontScope(const FontScope&) = delete;
    FontScope& operator=(const FontScope&) = delete;

private:
    ImFont* face_;
};

// Three quarters of a circle turning once a second, as tall as the text.
void spinner() {
    const float size = ImGui::GetTextLineHeight();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The dummy reserves the square so the following SameLine text starts after it; the arc is
    // then drawn over that reserved area.
    ImGui::Dummy(ImVec2(size, size));
    const float radius = size * 0.4f;
    const ImVec2 centre(at.x + size / 2, at.y + size / 2);
    const double seconds = ImGui::GetTime();
    // The fractional part of the time in seconds becomes an angle from 0 to 2π, so the start angle
    // goes round once a second. The arc spans 1.5π radians, which is three quarters of a circle.
    const float start = static_cast<float>(std::fmod(seconds, 1.0) * 2 * 3.14159265358979);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PathArcTo(centre, radius, start, start + 3.14159265f * 1.5f, 16);
    // The line width scales with the text height but never drops below 1.5 points, so the spinner
    // stays visible at small font sizes.
    dl->PathStroke(current_visuals().text.to_u32(), 0, std::max(size / 8, 1.5f));
}

// Only a failure is coloured and wrapped, because its text is the error message of arbitrary
// length; the other states show one short fixed line.
void status_line(const sync::SyncStatus& status, sync::SyncClock::time_point now) {
    const std::string text = sync_status_text(status, now);
    switch (status.kind) {
        case sync::SyncStatus::Kind::Syncing:
            spinner();
            ImGui::SameLine();
            ImGui::TextUnformatted(text.c_str());
            break;
        case sync::SyncStatus::Kind::Failed:
            ImGui::PushStyleColor(ImGuiCol_Text, current_visuals().error_text.to_imvec4());
            ImGui::PushTextWrapPos(0);
            ImGui::TextUnformatted(text.c_str());
            ImGui::PopTextWrapPos();
            ImGui::PopStyleColor();
            break;
        default:
            ImGui::TextUnformatted(text.c_str());
            break;
    }
    hook::item("sync status");
}

void sync_off(PanelInputs& inputs, application::ActionQueue& actions) {
    wrapped("Sync bookmarks, history, open tabs and settings with your other devices. Everything is encrypted on "
            "the device: the relay cannot read it.");
    space(8);
    if (button(platform::glyph(kSyncGlyph) + " Turn on sync")) actions.push(application::Action::CreateSyncGroup{});
    hook::item("sync turn on");
    space(12);
    wrapped("Already on another device? Enter its sync code:");
    ImGui::SetNextItemWidth(-FLT_MIN);
    // No Enter flag: a half-typed code is never sent by a stray Enter.
    text_field("##sync_code", inputs.sync_code, "ABCD-EFGH-\xE2\x80\xA6");
    hook::text_field("sync code", inputs.sync_code, ImGui::IsItemActive());
    // Join stays disabled until the code contains something other than white space, the same rule
    // can_join exposes.
    ImGui::BeginDisabled(!can_join(inputs.sync_code));
    if (button("Join")) {
        actions.push(application::Action::JoinSyncGroup{inputs.sync_code});
        // Cleared after pushing, so the code is sent once and the field is empty for the next
        // attempt.
        inputs.sync_code.clear();
    }
    hook::item("sync join");
    ImGui::EndDisabled();
}

void qr_square(const sync::QrMatrix& qr) {
    // The module size depends on the width available, and the side includes the quiet border of
    // kQrQuietModules modules on each edge.
    const int s = sync::qr_module_size(ImGui::GetContentRegionAvail().x, qr.size);
    const float side = static_cast<float>((qr.size + 2 * sync::kQrQuietModules) * s);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(side, side));
    hook::item("sync qr");
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // A white square under the whole code, quiet zone included, then one black square per dark
    // module. The code keeps these colours in either theme.
    dl->AddRectFilled(at, ImVec2(at.x + side, at.y + side), IM_COL32(0xFF, 0xFF, 0xFF, 0xFF));
    const float m = static_cast<float>(s);
    for (int r = 0; r < qr.size; ++r) {
        for (int c = 0; c < qr.size; ++c) {
            // is_dark takes the column first, then the row.
            if (!qr.is_dark(c, r)) continue;
            const ImVec2 min(at.x + static_cast<float>(c + sync::kQrQuietModules) * m,
                             at.y + static_cast<float>(r + sync::kQrQuietModules) * m);
            dl->AddRectFilled(min, ImVec2(min.x + m, min.y + m), IM_COL32(0, 0, 0, 0xFF));
        }
    }
}

void pairing_code_block(const sync::SyncConfig& config, PanelInputs& inputs, PairingCodeCache& codes) {
    wrapped("On the other device, choose \"Join\" and scan this QR code or type the code. Keep it secret: it gives "
            "access to your data.");
    // The code grants access to the data, so it is produced and shown only after an explicit
    // click; until then only the button is drawn.
    if (!inputs.show_code) {
        if (button(platform::glyph(kShowGlyph) + " Show the code")) inputs.show_code = true;
        hook::item("sync show code");
        return;
    }
    // Fetched only once shown; the cache makes re-drawing each frame cheap after the first
    // encoding.
    const PairingCodeCache::Entry& entry = codes.get(config.key);
    if (entry.qr) {
        qr_square(*entry.qr);
    } else {
        ImGui::PushStyleColor(ImGuiCol_Text, current_visuals().error_text.to_imvec4());
        ImGui::TextUnformatted(entry.qr.error().c_str());
        ImGui::PopStyleColor();
    }
    {
        FontScope mono(platform::TextStyle::Monospace);
        ImGui::PushTextWrapPos(0);
        ImGui::TextUnformatted(entry.code.c_str());
        ImGui::PopTextWrapPos();
    }
    hook::item("sync code text");
    if (button(platform::glyph(kCopyGlyph) + " Copy")) ImGui::SetClipboardText(entry.code.c_str());
    hook::item("sync copy");
    ImGui::SameLine();
    if (button("Hide")) inputs.show_code = false;
    hook::item("sync hide");
}

// A collapsing header's text, where ImGui puts its label (after the arrow), on one line and
// ending in "…" when it is wider than the header. `at`: where the header was placed.
void header_text(std::string text, ImVec2 at) {
    // Line breaks become spaces so a name with a newline cannot break the one-line header.
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    const ImGuiStyle& style = ImGui::GetStyle();
    // Skips the arrow (one font size) plus the padding on both sides of it, so the text starts
    // where ImGui would place the label.
    const ImVec2 text_min(at.x + ImGui::GetFontSize() + style.FramePadding.x * 3, at.y + style.FramePadding.y);
    const ImVec2 text_max(ImGui::GetItemRectMax().x - style.FramePadding.x, ImGui::GetItemRectMax().y);
    const ImVec2 size = ImGui::CalcTextSize(text.c_str(), text.c_str() + text.size(), false);
    platform::note_text(text);
    ImGui::PushStyleColor(ImGuiCol_Text, current_visuals().text.to_imvec4());
    // Passing the precomputed size saves measuring again; the ellipsis starts where the text would
    // pass the right edge less the padding.
    ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), text_min, text_max, text_max.x, text_max.x, text.c_str(),
                              text.c_str() + text.size(), &size);
    ImGui::PopStyleColor();
}

void other_devices(std::span<const domain::OtherDevice> devices, std::uint64_t unix_now,
                   application::ActionQueue& actions) {
    {
        FontScope strong(platform::TextStyle::Button);
        ImGui::TextUnformatted("Other devices");
    }
    if (devices.empty()) {
        ImGui::TextUnformatted("None yet.");
        return;
    }
    // A zero size lets the child fill the remaining height, so a long device list scrolls on its
    // own.
    ImGui::BeginChild("##sync_devices", ImVec2(0, 0));
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const domain::OtherDevice& device = devices[i];
        // Scopes the test-hook names by the device's index, so two devices with equal names stay
        // distinct.
        const hook::Scope scope("sync device", i);
        // The identifier alone makes the header's id: its text changes with the age. The
        // text is painted here rather than given to ImGui as the label, which would end it
        // at a "##" in the device's name.
        const ImVec2 header_at = ImGui::GetCursorScreenPos();
        const std::string id = "###sync device " + device.device;
        // Called with an id only, so the header's state follows the device identifier while its
        // visible text changes from frame to frame.
        const bool open = ImGui::CollapsingHeader(id.c_str());
        hook::item("header");
        header_text(other_device_header(device, unix_now), header_at);
        if (!open) continue;
        // Scopes the tab buttons by device identifier, so identical tab indexes under different
        // devices do not collide.
        ImGui::PushID(device.device.c_str());
        for (std::size_t t = 0; t < device.tabs.size(); ++t) {
            const domain::SyncedTab& tab = device.tabs[t];
            ImGui::PushID(static_cast<int>(t));
            // Falls back to the URL text when a tab has no title; the URL also becomes the hover
            // text.
            std::string text = tab.title.empty() ? tab.url.text() : tab.title;
            std::replace(text.begin(), text.end(), '\n', ' ');
            std::replace(text.begin(), text.end(), '\r', ' ');
            // At least 1 point, so a collapsed panel does not give a negative button width.
            const float available = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
            const ImVec2 padding(4, 2);
            const ImVec2 text_size = ImGui::CalcTextSize(text.c_str(), nullptr, false);
            // The button is as wide as the text plus padding, but never wider than the row; longer
            // titles end in an ellipsis.
            const ImVec2 size(std::min(text_size.x + padding.x * 2, available), text_size.y + padding.y * 2);
            const ImVec2 at = ImGui::GetCursorScreenPos();
            // An unlabelled button supplies the click area and hover state; the text is then
            // painted over it so the title's own "##" or "###" cannot alter the id or cut the
            // text.
            const Click click = frameless_button("", size);
            hook::item("tab", t);
            hover_text(tab.url.text());
            const ImVec2 text_min(at.x + padding.x, at.y + padding.y);
            const ImVec2 text_max(at.x + size.x - padding.x, at.y + size.y);  // room for descenders
            ImGui::PushStyleColor(ImGuiCol_Text, current_visuals().text.to_imvec4());
            platform::note_text(text);
            ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), text_min, text_max, text_max.x, text_max.x,
                                      text.c_str(), text.c_str() + text.size(), &text_size);
            ImGui::PopStyleColor();
            if (click == Click::Primary) actions.push(application::Action::Open{tab.url, true});
            ImGui::PopID();
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
}

void sync_on(const SyncSectionState& state, PanelInputs& inputs, PairingCodeCache& codes,
             application::ActionQueue& actions) {
    // Only called when config is set, as sync_section checks.
    const sync::SyncConfig& config = *state.config;
    ImGui::TextUnformatted(fmt::format("This device: {}", config.device_name).c_str());
    hook::item("sync device name");
    status_line(state.status, state.now);

    // Disabled while a cycle is running, so a second Sync now cannot be queued during one.
    ImGui::BeginDisabled(state.status.kind == sync::SyncStatus::Kind::Syncing);
    if (button(platform::glyph(kSyncGlyph) + " Sync now")) actions.push(application::Action::SyncNow{});
    hook::item("sync now");
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (button("Turn off")) actions.push(application::Action::LeaveSyncGroup{});
    hook::item("sync turn off");
    hover_text("Leave the sync group on this device");

    space(8);
    const bool adding = ImGui::CollapsingHeader("Add a device");
    hook::item("sync add device");
    if (adding) pairing_code_block(config, inputs, codes);
    space(8);
    other_devices(state.devices, state.unix_now, actions);
}

}  // namespace

const PairingCodeCache::Entry& PairingCodeCache::get(const sync::SyncKey& key) {
    // key_ is empty before the first call, so the first call always encodes; afterwards, only a
    // different key encodes again.
    if (key_ != key) {
        entry_ = Entry{sync::format_pairing_code(key), sync::pairing_qr_matrix(key)};
        key_ = key;
    }
    return entry_;
}

std::string sync_status_text(const sync::SyncStatus& status, sync::SyncClock::time_point now) {
    switch (status.kind) {
        case sync::SyncStatus::Kind::NotYet: return "Not synced yet.";
        case sync::SyncStatus::Kind::Syncing: return "Syncing\xE2\x80\xA6";
        case sync::SyncStatus::Kind::Synced: {
            // A finish time later than now is treated as zero elapsed time, so the age never
            // underflows.
            const auto elapsed = now > status.finished ? now - status.finished : sync::SyncClock::duration::zero();
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
            return fmt::format("Synced {}.", application::format_age(static_cast<std::uint64_t>(seconds)));
        }
        case sync::SyncStatus::Kind::Failed: return status.error;
    }
    // Reached only by a kind value outside the listed ones; it returns an empty line.
    return {};
}

std::string other_device_header(const domain::OtherDevice& device, std::uint64_t unix_now) {
    // An update time later than unix_now counts as age 0, so the unsigned subtraction never wraps.
    const std::uint64_t age = unix_now > device.updated_at ? unix_now - device.updated_at : 0;
    return fmt::format("{} {} \xC2\xB7 {} tabs \xC2\xB7 {}", platform::glyph(kDeviceGlyph), device.name,
                       device.tabs.size(), application::format_age(age));
}

bool can_join(std::string_view code) { return !base::trim(code).empty(); }

void sync_section(const SyncSectionState& state, PanelInputs& inputs, PairingCodeCache& codes,
                  application::ActionQueue& actions) {
    // The note sits above both views, since a leave can still be pending after sync has been
    // turned on again.
    if (state.leaves_pending > 0) {
        ImGui::PushTextWrapPos(0);
        weak_text(kLeavePendingText);
        ImGui::PopTextWrapPos();
        hook::label("sync leave pending", kLeavePendingText);
        space(8);
    }
    if (state.config) {
        sync_on(state, inputs, codes, actions);
    } else {
        sync_off(inputs, actions);
    }
}

}  // namespace sf::app::chrome
