// The hub on arbitrary posted texts, through every handler and from every kind of page
// (what a hostile page or a broken script posts): dispatching never crashes, every answer
// is one JSON object, and each text's reply handle is answered once, let go of once, or
// kept (an events request), never two of these.
#include <cstdint>
#include <cstdlib>
#include <map>

#include "sf/base/json.hpp"
#include "sf/extensions/extension_hub.hpp"

namespace {

using namespace sf::extensions;
using sf::webengine::PageOwner;

const std::string kExtension(32, 'a');

class CheckingHost final : public BrowserHost {
public:
    std::map<ReplyId, int> answers;
    std::map<ReplyId, int> releases;
    std::vector<TabInfo> tabs() override { return {}; }
    std::optional<sf::domain::TabId> open_tab(const std::optional<std::string>&, bool) override { return std::nullopt; }
    void update_tab(sf::domain::TabId, const std::optional<std::string>&, bool) override {}
    bool close_tab(sf::domain::TabId) override { return false; }
    void reload_tab(sf::domain::TabId) override {}
    void post_to_page(const PageOwner&, const std::string& json) override { check(json); }
    void run_script(sf::domain::TabId, const std::string&, const sf::webengine::ScriptWorld&, ScriptDone) override {}
    void refresh_extensions() override {}
    void reply(ReplyId reply, const std::string& text) override {
        check(text);
        ++answers[reply];
    }
    void release(ReplyId reply) override { ++releases[reply]; }
    void add_style_fallback(sf::domain::TabId, const std::string&, const std::string&) override {}

    static void check(const std::string& json) {
        auto value = sf::base::json::parse_value(json);
        if (!value || !value->is_object()) std::abort();
    }
};

ExtensionHub& hub() {
    static const auto secrets = [] {
        auto made = std::make_shared<PageSecrets>();
        made->update(std::vector{sf::domain::InstalledExtension{kExtension, "A", "1", "", std::nullopt, std::nullopt, true}},
                     std::vector{sf::domain::UserScript{"us-1", {}, "", true}});
        return made;
    }();
    // A profile folder nothing can be written to: changes answer their write error.
    static ExtensionHub made(std::string(32, '0'), "/proc/self/sf-fuzz-profile", secrets);
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const PageOwner pages[] = {PageOwner::tab(sf::domain::TabId{1}), PageOwner::panel(),
                               PageOwner::background(*sf::domain::ExtensionId::parse(kExtension))};
    const std::string handlers[] = {"ipc", "sf-ext-" + kExtension, "sf-us", "sf-page"};
    CheckingHost host;
    ReplyId reply = 0;
    for (const PageOwner& page : pages) {
        for (const std::string& handler : handlers) {
            ++reply;
            const Disposition d =
                hub().dispatch(PostedMessage{page, handler, "sf-ext://" + kExtension + "/p.html", text, reply}, host);
            const int answered = host.answers[reply];
            const int released = host.releases[reply];
            if (answered > 1 || released > 1 || (answered && released)) std::abort();
            if ((d == Disposition::Answered) != (answered == 1)) std::abort();
            if ((d == Disposition::Dropped) != (released == 1)) std::abort();
        }
    }
    hub().page_gone(pages[0], host);
    hub().page_gone(pages[1], host);
    return 0;
}
