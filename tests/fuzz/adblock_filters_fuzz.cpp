// The filter parser, the engine and the WebKit conversion on arbitrary list text: nothing
// crashes, a built engine loads back from its own bytes, and every converted rule passes
// the check and is written as JSON that parses.
#include <sf/blocker/filters/content_rules.hpp>
#include <sf/blocker/filters/hiding_engine.hpp>
#include <sf/base/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sf::blocker::filters;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Each line on its own, as the list check does.
    std::size_t start = 0;
    std::string_view first_line;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        if (start == 0) first_line = line;
        (void)parse_filter(line);
        start = end + 1;
    }

    FilterSet set(true);
    set.add_filter_list(text);
    const Engine engine = Engine::from_filter_set(set);
    const auto bytes = engine.serialize();
    auto loaded = Engine::deserialize(bytes);
    if (!loaded || loaded->serialize() != bytes) std::abort();
    for (std::string_view page : {std::string_view("https://www.example.com/ads/page.html"),
                                  std::string_view("http://sub.google.co.uk/"), first_line}) {
        const auto a = engine.hide_selectors(page);
        const auto b = loaded->hide_selectors(page);
        if (a.selectors != b.selectors || a.generic != b.generic || a.generic_exceptions != b.generic_exceptions) {
            std::abort();
        }
    }

    ContentRulesJson json;
    convert_to_content_rules(set, [&](const ContentRule& rule) {
        if (check_content_rule(rule) || !json.add(rule)) std::abort();
    });
    if (!sf::base::json::parse_value(std::move(json).finish())) std::abort();
    return 0;
}
