// Page messages and the blocker's state file on arbitrary bytes (what a hostile page posts,
// what another program leaves in the blocker folder): reading never crashes, a reply is
// always one JSON object, and the allowlist host of any text is a valid rule domain.
#include <cstdint>
#include <cstdlib>

#include "sf/base/json.hpp"
#include "sf/blocker/blocker_lists.hpp"
#include "sf/blocker/blocker_rules.hpp"
#include "sf/blocker/filters/filter_set.hpp"
#include "sf/extensions/page_messages.hpp"

namespace {

const sf::blocker::Blocker& blocker() {
    static const sf::blocker::Blocker b = [] {
        sf::blocker::Blocker made;
        sf::blocker::filters::FilterSet set;
        set.add_filter_list("example.com##.ad\n##.generic\nexample.com#@#.generic\n");
        made.install(sf::blocker::LoadedBlocker(sf::blocker::filters::Engine::from_filter_set(set), {}));
        return made;
    }();
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sf::webengine;
    using namespace sf::blocker;
    using namespace sf::extensions;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string token(32, '0');
    int replies = 0;
    const PageMessageContext context{token, &blocker(), [&](const PageOwner&, const std::string& json) {
                                         auto value = sf::base::json::parse_value(json);
                                         if (!value || !value->is_object()) std::abort();
                                         ++replies;
                                     }};
    dispatch_page_message(PageOwner::panel(), text, context);
    if (replies > 1) std::abort();
    (void)parse_state(text);
    if (auto host = allowlist_host(text)) {
        if (host->empty()) std::abort();
    }
    (void)blocker().cosmetic_css(text);
    return 0;
}
