#include "sf/domain/page_owner.hpp"

#include <fmt/format.h>

namespace sf::domain {

// Gives one debug form per owner kind: a tab with its numeric id, a background page with its id's
// own debug form, or the bare word Panel.
std::string PageOwner::debug() const {
    struct {
        std::string operator()(const Tab& t) const { return fmt::format("Tab(TabId({}))", t.id.value); }
        std::string operator()(const Background& b) const { return fmt::format("Background({})", b.id.debug()); }
        std::string operator()(const Panel&) const { return "Panel"; }
    } visitor;
    return std::visit(visitor, value);
}

}  // namespace sf::domain
