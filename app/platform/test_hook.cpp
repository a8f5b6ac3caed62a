/*
 * Records what each drawn frame laid out (named widget rectangles, texts, the focused text and ids
 * shared by several items) and writes it as single-line JSON events to the file named by
 * SF_TEST_HOOK. open_from_environment opens that file and sets the flag the other entry points
 * check first. During a frame the detail functions collect names under the current scope stack,
 * while item_added gathers every id'd item per ImGui frame. frame_drawn converts all of it to
 * pixels, writes a "widgets" event only when something differs from the last report, always writes
 * a "frame" event, and then clears the per-frame state.
 */
#include "platform/test_hook.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <vector>

#include "sf/base/log.hpp"
#include "platform/imgui_items.hpp"

namespace sf::app::platform::test_hook {

namespace detail {
// Set only after the file opened; it also stops a second open_from_environment from opening the
// file again.
bool g_on = false;
}  // namespace detail

namespace {

auto log() {
    static auto logger = base::logger("sailingFireflies::ui::runner");
    return logger;
}

// A rectangle in points as ImGui gives it.
struct Box {
    ImVec2 min, max;
};

struct Hook {
    int fd = -1;
    long pid = 0;
    std::vector<std::string> scopes;  // each ends with a space
    std::vector<std::pair<std::string, Box>> boxes;
    std::map<std::string, std::string> texts;
    std::string focus;
    // Every item with an id that ImGui laid out in the frame `items_frame`, by id.
    std::map<ImGuiID, std::vector<Box>> items;
    int items_frame = -1;
    // What the last report said, in pixels.
    nlohmann::json reported_widgets = nlohmann::json::object();
    nlohmann::json reported_texts = nlohmann::json::object();
    std::string reported_focus;
    nlohmann::json reported_shared = nlohmann::json::array();
    unsigned long frame = 0;
};

Hook& hook() {
    static Hook h;
    return h;
}

// Joins the scope stack and the name, e.g. scopes "tabs " and "list 2 " with name "close", index
// 3, indexed, give "tabs list 2 close 3".
std::string full_name(std::string_view name, std::size_t index, bool indexed) {
    std::string out;
    for (const std::string& scope : hook().scopes) out += scope;
    out += name;
    if (indexed) {
        out += ' ';
        out += std::to_string(index);
    }
    return out;
}

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A short write goes on from where it stopped; a failed or zero-byte write drops the rest of the
// line without a report.
void write_line(const std::string& line) {
    const int fd = hook().fd;
    std::size_t done = 0;
    // One write for the whole line, so that the lines of several windows never interleave.
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Rounds to the nearest pixel.
int pixel(float points, float scale) { return static_cast<int>(std::lround(points * scale)); }

// Gives [x, y, width, height], with the size taken from rounded edges so adjacent boxes meet:
// min.x 10.3 and max.x 20.3 at scale 1.5 give x 15 and right edge 30, so width 15.
nlohmann::json pixels(const Box& box, float scale) {
    const int x = pixel(box.min.x, scale), y = pixel(box.min.y, scale);
    return {x, y, pixel(box.max.x, scale) - x, pixel(box.max.y, scale) - y};
}

// Items of a frame that was laid out but not drawn (ImGui measuring new windows) are
// forgotten when the next frame lays out its first.
void item_added(ImGuiID id, ImVec2 min, ImVec2 max) {
    Hook& h = hook();
    const int frame = ImGui::GetFrameCount();
    if (frame != h.items_frame) {
        h.items.clear();
        h.items_frame = frame;
    }
    h.items[id].push_back(Box{min, max});
}

// The rectangles of the widgets that share their id with another one of the same frame,
// one list per id: ImGui takes them for one widget, and all but one ignore the pointer.
nlohmann::json shared_ids(float scale) {
    // Only ids seen two or more times in the frame appear, in the map's id order.
    nlohmann::json shared = nlohmann::json::array();
    for (const auto& [id, boxes] : hook().items) {
        if (boxes.size() < 2) continue;
        nlohmann::json group = nlohmann::json::array();
        for (const Box& box : boxes) group.push_back(pixels(box, scale));
        shared.push_back(std::move(group));
    }
    return shared;
}

}  // namespace

namespace detail {

// Uses the last item's rectangle clipped to its window; an item clipped to nothing, or drawn
// outside any window, is not recorded.
void item(std::string_view name, std::size_t index, bool indexed) {
    const ImGuiWindow* window = ImGui::GetCurrentWindowRead();
    if (!window) return;
    ImRect box(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    box.ClipWithFull(window->ClipRect);
    if (box.GetWidth() <= 0 || box.GetHeight() <= 0) return;
    hook().boxes.emplace_back(full_name(name, index, indexed), Box{box.Min, box.Max});
}

// Recorded as given: neither clipped nor indexed.
void rect(std::string_view name, ImVec2 min, ImVec2 max) {
    hook().boxes.emplace_back(full_name(name, 0, false), Box{min, max});
}

// A later call with the same full name replaces the text, and the last focused call sets the
// focus.
void text(std::string_view name, std::string_view text, bool focused) {
    std::string full = full_name(name, 0, false);
    if (focused) hook().focus = full;
    hook().texts[std::move(full)] = std::string(text);
}

// The index comes before the trailing space, e.g. name "row", index 4 gives "row 4 ".
void push_scope(std::string_view name, std::size_t index, bool indexed) {
    std::string scope(name);
    if (indexed) {
        scope += ' ';
        scope += std::to_string(index);
    }
    scope += ' ';
    hook().scopes.push_back(std::move(scope));
}

void push_scope(std::string_view name, std::string_view key) {
    std::string scope(name);
    scope += ' ';
    scope += key;
    scope += ' ';
    hook().scopes.push_back(std::move(scope));
}

// Popping an empty stack does nothing.
void pop_scope() {
    if (!hook().scopes.empty()) hook().scopes.pop_back();
}

}  // namespace detail

// An unset or empty variable leaves the hook off. The file is created if needed (mode 0600),
// appended to and not inherited by children, so several processes can share it, each line tagged
// with its pid.
void open_from_environment() {
    const char* path = std::getenv("SF_TEST_HOOK");
    if (!path || !*path || detail::g_on) return;
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        log()->warn("test hook: cannot open {}", path);
        return;
    }
    hook().fd = fd;
    hook().pid = static_cast<long>(::getpid());
    detail::g_on = true;
}

void listen_to_items() {
    if (on()) imgui_items::listen(&item_added);
}

// Adds the pid, the steady clock in milliseconds and the event's name. Invalid UTF-8 is replaced
// rather than thrown on.
void event(std::string_view name, nlohmann::json fields) {
    if (!on()) return;
    fields["pid"] = hook().pid;
    fields["t"] = now_ms();
    fields["event"] = name;
    write_line(fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

void window_shown(unsigned long xid, float scale) {
    if (on()) event("window", {{"xid", xid}, {"scale", scale}});
}

void frame_drawn(float scale) {
    if (!on()) return;
    Hook& h = hook();
    ++h.frame;
    nlohmann::json widgets = nlohmann::json::object();
    for (const auto& [name, box] : h.boxes) widgets[name] = pixels(box, scale);
    nlohmann::json texts(h.texts);
    nlohmann::json shared = shared_ids(scale);
    // Compared with the last report so that an unchanged frame writes only its "frame" event.
    if (widgets != h.reported_widgets || texts != h.reported_texts || h.focus != h.reported_focus ||
        shared != h.reported_shared) {
        event("widgets", {{"n", h.frame}, {"widgets", widgets}, {"texts", texts}, {"focus", h.focus}, {"shared", shared}});
        h.reported_widgets = std::move(widgets);
        h.reported_texts = std::move(texts);
        h.reported_focus = h.focus;
        h.reported_shared = std::move(shared);
    }
    event("frame", {{"n", h.frame}});
    h.boxes.clear();
    h.texts.clear();
    h.focus.clear();
    // Clearing the scopes means a push left unpopped in one frame does not prefix the next frame's
    // names.
    h.scopes.clear();
}

void sleeping(unsigned long wakes, unsigned long updates) {
    if (on()) event("sleep", {{"wakes", wakes}, {"updates", updates}});
}

void title_changed(std::string_view title) {
    if (on()) event("title", {{"title", title}});
}

void theme_changed(bool light) {
    // Kept across calls, so only a change is written; the first call after the hook is on always
    // writes.
    static std::optional<bool> reported;
    if (!on() || reported == light) return;
    reported = light;
    event("theme", {{"light", light}});
}

}  // namespace sf::app::platform::test_hook
