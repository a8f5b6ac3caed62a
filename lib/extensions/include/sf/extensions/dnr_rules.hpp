#pragma once
// An extension's declarativeNetRequest rules, loaded from the static rulesets its manifest
// lists (those switched on), then its dynamic and then its session rules (its state file),
// each turned into a `NetworkRule` or left out when the browser cannot honour it.
//
// Only reads files; runs on the extension-rules worker and on the main thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sf/base/json.hpp"
#include "sf/domain/extension_network_rules.hpp"
#include "sf/domain/extensions.hpp"

namespace sf::extensions {

// One entry of the manifest's declarative_net_request.rule_resources.
struct Ruleset {
    std::string id;
    bool enabled = false;
    std::string path;  // as the manifest wrote it

    bool operator==(const Ruleset&) const = default;
};

struct RuleAction {
    enum class Kind : std::uint8_t { Block, Allow, AllowAllRequests, UpgradeScheme, Redirect };
    Kind kind = Kind::Block;
    std::string extension_path;  // Redirect only

    bool is_allow() const noexcept { return kind == Kind::Allow || kind == Kind::AllowAllRequests; }
    bool operator==(const RuleAction&) const = default;
};

enum class DomainType : std::uint8_t { Any, FirstParty, ThirdParty };

// One rule as the conversion to WebKit rules uses it.
struct NetworkRule {
    std::vector<std::string> request_domains;  // as the extension wrote them
    std::vector<std::string> excluded_request_domains;
    std::vector<std::string> initiator_domains;
    std::vector<std::string> excluded_initiator_domains;
    std::vector<domain::ResourceType> excluded_resource_types;
    std::vector<std::string> request_methods;  // upper-cased
    std::optional<domain::UrlFilterPattern> url_filter;
    // None: every type; present and empty: none.
    std::optional<std::vector<domain::ResourceType>> resource_types;
    RuleAction action;
    std::uint32_t priority = 1;
    DomainType domain_type = DomainType::Any;

    bool operator==(const NetworkRule&) const = default;
};

// A rule as its JSON gives it, before the browser decides whether it can honour it.
struct RuleDto {
    struct Condition {
        std::optional<std::string> url_filter;
        std::optional<std::string> regex_filter;
        bool is_url_filter_case_sensitive = false;
        std::vector<std::string> request_domains;
        std::vector<std::string> excluded_request_domains;
        std::vector<std::string> initiator_domains;
        std::vector<std::string> excluded_initiator_domains;
        std::optional<std::vector<std::string>> resource_types;
        std::vector<std::string> excluded_resource_types;
        std::optional<std::string> domain_type;
        std::vector<std::string> request_methods;
        bool has_response_headers = false;
        bool has_excluded_response_headers = false;
    };
    std::uint32_t priority = 1;
    std::string action_type;
    std::optional<std::string> redirect_extension_path;
    Condition condition;
};

// The manifest's rulesets in order; any failure (no manifest, a bad entry) gives none.
std::vector<Ruleset> load_rulesets(const std::filesystem::path& extension_folder);

// Reads one rule; the error is only counted by the caller.
std::expected<RuleDto, std::string> rule_dto_from_value(const base::json::Value& value);
// None when the rule was unreadable or cannot be honoured (regexFilter, response headers,
// an unknown action type).
std::optional<NetworkRule> rule_from_dto(const std::optional<RuleDto>& dto);

struct ExtensionRules {
    std::string extension_id;
    std::vector<NetworkRule> rules;
};

// The rules of one enabled extension: static (by ruleset, then file order), dynamic, then
// session rules. None, with the warning "extensions: rules of {name}: {cause}", when the
// manifest or a selected rule file cannot be read or parsed. Without a state folder the
// default state is used.
std::optional<ExtensionRules> load_extension_rules(const std::filesystem::path& extensions_folder,
                                                   const std::optional<std::filesystem::path>& state_folder,
                                                   const domain::InstalledExtension& extension);

}  // namespace sf::extensions
