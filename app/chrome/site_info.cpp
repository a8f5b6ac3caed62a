/*
 * Draws the site-information pop-up: a header with a lock glyph, the host and a connection
 * sentence plus a close button, then a certificate line for https URLs. The close button clears a
 * local flag that site_info_popup returns, so the caller learns each frame whether to keep the
 * pop-up. The glyph and the warning colour follow the caller's secure verdict, while the
 * certificate line follows the URL's scheme alone.
 */
#include "chrome/site_info.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include "chrome/blocker_popup.hpp"
#include "platform/fonts.hpp"
#include "chrome/style.hpp"
#include "platform/test_hook.hpp"

namespace sf::app::chrome {

namespace {

constexpr char32_t kLockGlyph = 0xE308;
constexpr char32_t kOpenLockGlyph = 0xE30A;

// The host, glyph first, the connection sentence, and the close button.
void site_info_header(const application::SiteInfo& info, bool secure, bool& open) {
    // A URL with no host, or an empty one, shows its full text in the title instead.
    const std::string_view host = info.url.host().value_or(std::string_view());
    const std::string title = platform::glyph(secure ? kLockGlyph : kOpenLockGlyph) + " " +
                              std::string(host.empty() ? std::string_view(info.url.text()) : host);
    ImGui::AlignTextToFramePadding();
    platform::note_text(title);
    ImGui::TextUnformatted(title.c_str());
    ImGui::SameLine(0, 12);
    const std::string_view sentence = site_info_sentence(secure);
    if (secure) {
        ImGui::TextUnformatted(sentence.data(), sentence.data() + sentence.size());
    } else {
        ImGui::PushStyleColor(ImGuiCol_Text, current_visuals().warn_text.to_imvec4());
        ImGui::TextUnformatted(sentence.data(), sentence.data() + sentence.size());
        ImGui::PopStyleColor();
    }
    platform::test_hook::label("site info connection", sentence);
    popup_close_button(open);
}

}  // namespace

std::string_view site_info_sentence(bool secure) {
    return secure ? "Connection is secure (HTTPS)."
                  : "Connection is not secure: what you send or see can be read on the way.";
}

bool site_info_popup(const application::SiteInfo& info, bool secure) {
    bool open = true;
    // Only the scheme is checked, so an https page that the caller judged not secure still gets
    // the certificate line.
    const bool https = domain::is_https_url(info.url);
    site_info_header(info, secure, open);
    if (https) {
        const std::string line = fmt::format("Certificate not available: {}", info.certificate.text);
        platform::note_text(line);
        ImGui::TextUnformatted(line.c_str());
    }
    return open;
}

}  // namespace sf::app::chrome
