// The window's fonts (rasterised at the pixel size, again when the content scale changes)
// and the theme that follows the desktop.
#include "platform/runner_internal.hpp"

#include "sf/base/exec_clock.hpp"
#include "platform/test_hook.hpp"

#include <utility>

namespace sf::app::platform {

void Runner::prepare_fonts() {
    // Finding, reading and rasterising the fonts takes about as long as GTK's start: do it
    // meanwhile. The thread ends before the ImGui context exists (the atlas's allocations
    // count in the current context).
    font_job_ = std::async(std::launch::async, [scale = scale_] {
        PreparedFonts prepared;
        prepared.files = std::make_unique<FontFiles>(load_font_files());
        prepared.atlas = IM_NEW(ImFontAtlas)();
        prepared.scale = scale;
        build_font_atlas(*prepared.atlas, *prepared.files, scale);
        release_font_bytes(*prepared.files);
        return prepared;
    });
}

// Taken into the ImGui context before the application is made, so that the font texture
// can be uploaded meanwhile.
void Runner::adopt_prepared_fonts() {
    if (font_files_ || !prepared_fonts_.atlas) return;
    // The context owns its atlas and frees it with IM_DELETE, as it does the one it made.
    ImGuiIO& io = ImGui::GetIO();
    IM_DELETE(io.Fonts);
    io.Fonts = std::exchange(prepared_fonts_.atlas, nullptr);
    font_files_ = std::move(prepared_fonts_.files);
    font_texture_stale_ = true;
    if (prepared_fonts_.scale != scale_) rebuild_fonts();
}

void Runner::install_fonts_and_theme(std::function<void(bool light)> apply_theme) {
    adopt_prepared_fonts();
    base::startup_step("fonts");
    if (!apply_theme_) {
        apply_theme_ = std::move(apply_theme);
        // Following the desktop makes GTK's settings, which load GTK's whole theme (and
        // GTK starts after the first frame): the first frame takes what they will say.
        this->apply_theme(prefers_light(early_desktop_preference(display_)));
        base::startup_step("theme guessed");
    }
}

void Runner::follow_theme() {
    if (theme_ || !apply_theme_) return;
    theme_ = std::make_unique<ThemeFollower>([this](bool light) {
        theme_pending_ = light;
        g_main_context_wakeup(nullptr);
    });
    if (theme_->light() != light_) theme_pending_ = theme_->light();
    base::startup_step("theme followed");
}

void Runner::apply_theme(bool light) {
    light_ = light;
    if (apply_theme_) apply_theme_(light);
    test_hook::theme_changed(light);
}

void Runner::rebuild_fonts() {
    if (!font_files_) return;
    reload_font_bytes(*font_files_);
    build_font_atlas(*ImGui::GetIO().Fonts, *font_files_, scale_);
    release_font_bytes(*font_files_);
    font_texture_stale_ = true;
}

}  // namespace sf::app::platform
