/*
 * Drives panel drawing code through headless ImGui frames and reports what it did. frame feeds
 * input events through the harness's feed, over as many frames as the feed needs, and returns the
 * actions the draw function queued. click, type, key, scan and find_text_field build their event
 * sequences on top of frame. describe turns actions into short strings that tests can compare.
 * drawn_glyphs and drawn_text read the active windows' draw lists back into characters by matching
 * vertex texture coordinates against the font's glyph corners.
 */
#include "ui_harness.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <map>
#include <utility>
#include <type_traits>
#include <variant>

#include "chrome/style.hpp"

namespace sf::test {

using namespace app;
using namespace app::chrome;
using namespace app::platform;

// Starts from the action's name and appends the payload of the kinds handled below; any other kind
// gives just the name. An Open with new_tab set gives "<name> <url> new_tab".
std::string describe(const application::Action& action) {
    std::string text(action.name());
    if (const auto* open = action.get<application::Action::Open>()) {
        text += " " + open->url.text() + (open->new_tab ? " new_tab" : "");
    } else if (const auto* remove = action.get<application::Action::RemoveBookmark>()) {
        text += " " + remove->url.text();
    } else if (const auto* toggle = action.get<application::Action::TogglePanel>()) {
        // The section is printed as its integer value, as in "TogglePanel 3".
        text += fmt::format(" {}", static_cast<int>(toggle->section));
    } else if (const auto* profile = action.get<application::Action::Profile>()) {
        // Each variant alternative is matched with if constexpr, so an alternative not listed adds
        // nothing after the name.
        std::visit(
            [&](const auto& a) {
                using T = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<T, application::ProfileAction::Create>) text += " Create " + a.name;
                if constexpr (std::is_same_v<T, application::ProfileAction::OpenWindow>) text += " OpenWindow " + a.id;
                if constexpr (std::is_same_v<T, application::ProfileAction::Rename>) {
                    text += " Rename " + a.id + " " + a.name;
                }
                if constexpr (std::is_same_v<T, application::ProfileAction::SetColor>) {
                    text += fmt::format(" SetColor {} {}", a.id, a.color);
                }
                if constexpr (std::is_same_v<T, application::ProfileAction::Remove>) text += " Remove " + a.id;
            },
            profile->action.value);
    }
    return text;
}

std::vector<std::string> describe(const std::vector<application::Action>& actions) {
    std::vector<std::string> out;
    for (const application::Action& a : actions) out.push_back(describe(a));
    return out;
}

PanelHarness::PanelHarness(ImVec2 size, Surface surface)
    : size_(size),
      surface_(surface),
      imgui_(surface == Surface::Screen ? size : ImVec2(size.x + 100, size.y + 100)) {
    configure_key_map(ImGui::GetIO());
    // Dark visuals are applied to the shared ImGui style and made current, so every harness starts
    // from the same theme.
    const Visuals visuals = build_visuals(false);
    apply_visuals(visuals, ImGui::GetStyle());
    set_current_visuals(visuals);
}

std::vector<application::Action> PanelHarness::frame(const Draw& draw, std::vector<InputEvent> events) {
    // Events that ImGui would see collapse are fed in later frames, as the runner does.
    application::ActionQueue queue;
    std::size_t fed = 0;
    // A do-while, so an empty event list still runs exactly one frame.
    do {
        // apply returns how many of the remaining events it took in this frame. With 5 events of
        // which it takes 2, fed becomes 2 and the next frame starts at the third. When it takes
        // none, fed jumps to the end, so the loop cannot spin forever.
        const std::size_t applied = feed_.apply(std::span<const InputEvent>(events).subspan(fed));
        fed = applied == 0 ? events.size() : fed + applied;
        ImGui::NewFrame();
        if (surface_ == Surface::Screen) {
            draw(queue);
        } else {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(size_);
            // Undecorated, so the panel's content starts at the origin; NoSavedSettings keeps the
            // position and size from being remembered between runs.
            ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            draw(queue);
            ImGui::End();
        }
        ImGui::EndFrame();
    } while (fed < events.size());
    // Holds every action queued over all the frames this call ran, not just those of the last
    // frame.
    return queue.take();
}

std::vector<application::Action> PanelHarness::click(const Draw& draw, ImVec2 at, PointerButton button) {
    std::vector<application::Action> all;
    auto add = [&](std::vector<application::Action> more) {
        for (application::Action& a : more) all.push_back(std::move(a));
    };
    add(frame(draw, {InputEvent::move(at.x, at.y)}));
    add(frame(draw, {InputEvent::button_event(button, true)}));
    add(frame(draw, {InputEvent::button_event(button, false)}));
    // The fourth frame has no events; it picks up actions a widget queues in the frame after the
    // release.
    add(frame(draw));
    return all;
}

std::vector<application::Action> PanelHarness::type(const Draw& draw, std::u32string_view text) {
    std::vector<InputEvent> events;
    for (char32_t c : text) events.push_back(InputEvent::text_event(c));
    auto actions = frame(draw, events);
    // An eventless frame after the typing, whose actions are appended to those of the typing
    // frame.
    for (application::Action& a : frame(draw)) actions.push_back(std::move(a));
    return actions;
}

std::vector<application::Action> PanelHarness::key(const Draw& draw, Key key) {
    auto actions = frame(draw, {InputEvent::key_event(key, KeyAction::Press)});
    // The release goes in a frame of its own, after the press frame.
    for (application::Action& a : frame(draw, {InputEvent::key_event(key, KeyAction::Release)})) {
        actions.push_back(std::move(a));
    }
    return actions;
}

std::vector<std::string> PanelHarness::scan(const Draw& draw, ImVec2 min, ImVec2 max, float step,
                                            PointerButton button, const std::function<void()>& after) {
    std::vector<std::string> seen;
    // Both bounds are inclusive. From 0 to 899 in steps of 3, x takes 300 values, 0 through 897.
    for (float y = min.y; y <= max.y; y += step) {
        for (float x = min.x; x <= max.x; x += step) {
            for (const std::string& d : describe(click(draw, ImVec2(x, y), button))) {
                // A linear search, so each description is kept once, in order of first appearance.
                if (std::find(seen.begin(), seen.end(), d) == seen.end()) seen.push_back(d);
            }
            if (after) after();
        }
    }
    // Away from everything, so that the next scan starts from a quiet pointer.
    frame(draw, {InputEvent::leave()});
    return seen;
}

std::optional<ImVec2> PanelHarness::find_text_field(const Draw& draw, float x, float from_y, float to_y) {
    // The scan direction follows the argument order. From 600 to 400, the step is -2 and the loop
    // stops below 400.
    const float step = from_y <= to_y ? 2.0f : -2.0f;
    for (float y = from_y; step > 0 ? y <= to_y : y >= to_y; y += step) {
        click(draw, ImVec2(x, y));
        // Returns right after the click that focused a text field, with no further clicks, so the
        // field keeps the keyboard focus.
        if (ImGui::GetIO().WantTextInput) return ImVec2(x, y);
    }
    return std::nullopt;
}

namespace {

// The font's glyphs by the texture corner (U0, V0) a glyph's quad starts at; the quad has
// (U1, V1) two corners on.
std::map<std::pair<float, float>, const ImFontGlyph*> glyph_corners() {
    std::map<std::pair<float, float>, const ImFontGlyph*> corners;
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts) {
        // emplace keeps the first glyph for a corner already present, so when fonts share a
        // corner, the earlier font wins.
        for (const ImFontGlyph& glyph : font->Glyphs) corners.emplace(std::pair(glyph.U0, glyph.V0), &glyph);
    }
    return corners;
}

}  // namespace

std::vector<PanelHarness::Glyph> PanelHarness::drawn_glyphs() {
    const auto corners = glyph_corners();
    std::vector<Glyph> out;
    for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (!window->Active) continue;
        const ImDrawList& list = *window->DrawList;
        const ImVector<ImDrawVert>& v = list.VtxBuffer;
        // Each command paints the vertices its indices name, with its own clip rectangle.
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            if (cmd.ElemCount == 0) continue;
            // The smallest and largest vertex this command's indices reach. The glyph search below
            // is confined to that span, so each glyph gets its own command's clip rectangle.
            unsigned first = ~0u, last = 0;
            for (unsigned k = cmd.IdxOffset; k < cmd.IdxOffset + cmd.ElemCount; ++k) {
                // VtxOffset turns the command-relative index into a position in the list's whole
                // VtxBuffer.
                const unsigned index = list.IdxBuffer[static_cast<int>(k)] + cmd.VtxOffset;
                first = std::min(first, index);
                last = std::max(last, index);
            }
            // A glyph quad is four consecutive vertices, with the far texture corner at i + 2. A
            // vertex that doesn't start a glyph advances the search by one; a match skips the
            // whole quad.
            for (int i = static_cast<int>(first); i + 3 <= static_cast<int>(last);) {
                const auto found = corners.find(std::pair(v[i].uv.x, v[i].uv.y));
                if (found == corners.end() || v[i + 2].uv.x != found->second->U1 ||
                    v[i + 2].uv.y != found->second->V1) {
                    ++i;
                    continue;
                }
                Glyph g;
                g.code_point = static_cast<char32_t>(found->second->Codepoint);
                g.window = window->Name;
                g.min = v[i].pos;
                g.max = v[i + 2].pos;
                const ImVec4& clip = cmd.ClipRect;
                // ClipRect holds (min x, min y, max x, max y). shown is true only when the whole
                // quad lies inside it, so a partly clipped glyph counts as hidden.
                g.shown = g.min.x >= clip.x && g.min.y >= clip.y && g.max.x <= clip.z && g.max.y <= clip.w;
                out.push_back(std::move(g));
                i += 4;
            }
        }
    }
    return out;
}

std::string PanelHarness::drawn_text() {
    const auto corners = glyph_corners();
    std::string out;
    for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (!window->Active) continue;
        const ImVector<ImDrawVert>& v = window->DrawList->VtxBuffer;
        // Unlike drawn_glyphs, this scans the whole vertex buffer, ignoring commands and clip
        // rectangles, so clipped glyphs are read as well.
        for (int i = 0; i + 3 < v.Size;) {
            const auto found = corners.find(std::pair(v[i].uv.x, v[i].uv.y));
            if (found == corners.end() || v[i + 2].uv.x != found->second->U1 || v[i + 2].uv.y != found->second->V1) {
                ++i;
                continue;
            }
            const auto c = static_cast<char32_t>(found->second->Codepoint);
            // Encodes the code point as UTF-8. U+2026 gives 0xE2, then 0x80 from (0x2026 >> 6) &
            // 0x3F = 0, then 0xA6 from 0x26.
            if (c < 0x80) {
                out.push_back(static_cast<char>(c));
            } else if (c < 0x800) {
                out.push_back(static_cast<char>(0xC0 | (c >> 6)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            } else {
                out.push_back(static_cast<char>(0xE0 | (c >> 12)));
                out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
            i += 4;
        }
    }
    return out;
}

}  // namespace sf::test
