#pragma once
// Which page a message, a reply or the developer tools are about: a tab's page, an
// extension's background page, or the extension pop-up panel.

#include <string>
#include <variant>

#include "sf/domain/extensions.hpp"
#include "sf/domain/session.hpp"

namespace sf::domain {

// The page of a view: a tab's, an extension's background page, or the pop-up panel.
struct PageOwner {
    struct Tab {
        TabId id;
        bool operator==(const Tab&) const = default;
    };
    struct Background {
        ExtensionId id;
        bool operator==(const Background&) const = default;
    };
    struct Panel {
        bool operator==(const Panel&) const = default;
    };

    std::variant<Tab, Background, Panel> value;

    static PageOwner tab(TabId id) { return PageOwner{Tab{id}}; }
    static PageOwner background(ExtensionId id) { return PageOwner{Background{std::move(id)}}; }
    static PageOwner panel() { return PageOwner{Panel{}}; }

    // Tab(TabId(3)), Background(ExtensionId("abc…")), Panel.
    std::string debug() const;
    bool operator==(const PageOwner&) const = default;
};

}  // namespace sf::domain
