/*
 * Reads an extension's declarative network request rules and turns them into NetworkRule values.
 * load_extension_rules takes the saved ExtensionState. load_rules then checks that manifest.json
 * parses and takes the rulesets listed under declarative_net_request.rule_resources. It reads each
 * selected ruleset's file as a JSON array and appends the state's dynamic and then session rules.
 * Every rule goes from a value to a RuleDto (rule_dto_from_value) and from a RuleDto to a
 * NetworkRule (rule_from_dto); one that fails either step is counted as left out instead of
 * failing the load. RecordView lets every record come as an object or as an array of its values in
 * member order.
 */
#include "sf/extensions/dnr_rules.hpp"

#include <cerrno>
#include <initializer_list>

#include "extension_files.hpp"
#include "sf/base/log.hpp"
#include "sf/base/text.hpp"
#include "sf/extensions/extension_manifest.hpp"
#include "sf/extensions/extension_state.hpp"

namespace sf::extensions {

namespace fs = std::filesystem;
using base::json::Value;

namespace {

const auto& log() {
    static const auto logger = base::logger("infrastructure::extensions");
    return logger;
}

// The members of one record, read from its object form or from its array form (the values
// in the record's member order).
class RecordView {
public:
    // An array may be shorter than the name list, leaving its last members absent, but not longer:
    // a rule record of three names takes [priority, action] yet refuses a four-value array, as it
    // refuses strings and numbers.
    static std::expected<RecordView, std::string> of(const Value& value, std::initializer_list<std::string_view> names) {
        if (value.is_object()) return RecordView(value, names);
        if (value.is_array() && value.size() <= names.size()) return RecordView(value, names);
        return std::unexpected(std::string("not a record"));
    }

    // None when the member is absent.
    const Value* get(std::string_view name) const {
        if (value_->is_object()) {
            const auto it = value_->find(std::string(name));
            return it == value_->end() ? nullptr : &*it;
        }
        // Array form: a member's place in the name list is its index, and a name not in the list
        // gives names_.size(), which the size check in of() keeps out of range; e.g. names {"id",
        // "enabled", "path"} and ["a", true] give get("path") index 2 against size 2, so it is
        // absent.
        std::size_t index = 0;
        for (const std::string_view n : names_) {
            if (n == name) break;
            ++index;
        }
        return index < value_->size() ? &(*value_)[index] : nullptr;
    }

private:
    RecordView(const Value& value, std::initializer_list<std::string_view> names) : value_(&value), names_(names) {}
    const Value* value_;
    std::vector<std::string_view> names_;  // the list's own array ends with the call that made it
};

std::expected<std::string, std::string> text_of(const Value& value) {
    if (!value.is_string()) return std::unexpected(std::string("expected a string"));
    return value.get<std::string>();
}

// Absent or null: none.
std::expected<std::optional<std::string>, std::string> optional_text(const Value* value) {
    if (!value || value->is_null()) return std::optional<std::string>();
    auto text = text_of(*value);
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
}

// Every item must be a string, and the first one that is not fails the whole list, so no partial
// list comes back; an empty array gives an empty list.
std::expected<std::vector<std::string>, std::string> text_list(const Value& value) {
    if (!value.is_array()) return std::unexpected(std::string("expected a sequence"));
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const Value& item : value) {
        auto text = text_of(item);
        if (!text) return std::unexpected(text.error());
        out.push_back(std::move(*text));
    }
    return out;
}

// Absent: empty; null is a type error.
std::expected<std::vector<std::string>, std::string> text_list_or_empty(const Value* value) {
    if (!value) return std::vector<std::string>();
    return text_list(*value);
}

// Absent takes the caller's default; a present value must be a JSON boolean, so 0 or "true" is an
// error.
std::expected<bool, std::string> flag_or(const Value* value, bool otherwise) {
    if (!value) return otherwise;
    if (!value->is_boolean()) return std::unexpected(std::string("expected a boolean"));
    return value->get<bool>();
}

// An absent priority is 1. A non-negative integer up to 4294967295 is kept; 4294967296, a negative
// number, a fraction such as 1.5 or a non-number is an error.
std::expected<std::uint32_t, std::string> priority_of(const Value* value) {
    if (!value) return 1u;
    if (value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        if (n <= 0xFFFFFFFFull) return static_cast<std::uint32_t>(n);
    } else if (value->is_number_integer() && value->get<std::int64_t>() == 0) {
        return 0u;  // "-0"
    }
    return std::unexpected(std::string("expected an integer from 0 to 4294967295"));
}

// Unwraps an expected inside a function that itself returns an expected: on error it returns that
// error at once, otherwise it moves the value into target. The do/while makes it one statement, so
// it can follow an if without braces, as in ruleset_from_value.
#define SF_TRY(target, expression)                           \
    do {                                                     \
        auto result_ = (expression);                         \
        if (!result_) return std::unexpected(result_.error()); \
        target = std::move(*result_);                        \
    } while (false)

// The first member of the wrong type fails the whole condition, and with it the rule; absent list
// members become empty lists and absent text members empty optionals.
std::expected<RuleDto::Condition, std::string> condition_from_value(const Value& value) {
    auto view = RecordView::of(value, {"urlFilter", "regexFilter", "isUrlFilterCaseSensitive", "requestDomains",
                                       "excludedRequestDomains", "initiatorDomains", "excludedInitiatorDomains",
                                       "resourceTypes", "excludedResourceTypes", "domainType", "requestMethods",
                                       "responseHeaders", "excludedResponseHeaders"});
    if (!view) return std::unexpected(view.error());
    RuleDto::Condition c;
    SF_TRY(c.url_filter, optional_text(view->get("urlFilter")));
    SF_TRY(c.regex_filter, optional_text(view->get("regexFilter")));
    SF_TRY(c.is_url_filter_case_sensitive, flag_or(view->get("isUrlFilterCaseSensitive"), false));
    SF_TRY(c.request_domains, text_list_or_empty(view->get("requestDomains")));
    SF_TRY(c.excluded_request_domains, text_list_or_empty(view->get("excludedRequestDomains")));
    SF_TRY(c.initiator_domains, text_list_or_empty(view->get("initiatorDomains")));
    SF_TRY(c.excluded_initiator_domains, text_list_or_empty(view->get("excludedInitiatorDomains")));
    // Absent or null leaves resource_types unset, which differs from an empty array: rule_from_dto
    // copies the list only when it is set.
    if (const Value* types = view->get("resourceTypes"); types && !types->is_null()) {
        SF_TRY(c.resource_types, text_list(*types));
    }
    SF_TRY(c.excluded_resource_types, text_list_or_empty(view->get("excludedResourceTypes")));
    SF_TRY(c.domain_type, optional_text(view->get("domainType")));
    SF_TRY(c.request_methods, text_list_or_empty(view->get("requestMethods")));
    // Response header conditions are only noted as present, not read; rule_from_dto leaves out any
    // rule that has them, as it does rules with a regexFilter.
    const Value* headers = view->get("responseHeaders");
    c.has_response_headers = headers && !headers->is_null();
    const Value* excluded_headers = view->get("excludedResponseHeaders");
    c.has_excluded_response_headers = excluded_headers && !excluded_headers->is_null();
    return c;
}

// Names parse_resource_type does not know are skipped without error, so ["script", "unknown"]
// gives just Script and a list of only unknown names gives an empty list.
std::vector<domain::ResourceType> resource_types_of(const std::vector<std::string>& names) {
    std::vector<domain::ResourceType> out;
    out.reserve(names.size());
    for (const std::string& name : names) {
        if (auto type = domain::parse_resource_type(name)) out.push_back(*type);
    }
    return out;
}

std::expected<Ruleset, std::string> ruleset_from_value(const Value& value) {
    auto view = RecordView::of(value, {"id", "enabled", "path"});
    if (!view) return std::unexpected(view.error());
    Ruleset ruleset;
    if (const Value* id = view->get("id")) SF_TRY(ruleset.id, text_of(*id));
    SF_TRY(ruleset.enabled, flag_or(view->get("enabled"), false));
    const Value* path = view->get("path");
    if (!path) return std::unexpected(std::string("missing field `path`"));
    SF_TRY(ruleset.path, text_of(*path));
    return ruleset;
}

// Appends what converts and counts what does not.
void add_rules(const std::vector<Value>& values, std::vector<NetworkRule>& rules, std::size_t& left_out) {
    for (const Value& value : values) {
        auto dto = rule_dto_from_value(value);
        // A value that cannot become a RuleDto reaches rule_from_dto as nullopt, so both kinds of
        // failure end in the same count.
        auto rule = rule_from_dto(dto ? std::optional<RuleDto>(std::move(*dto)) : std::nullopt);
        if (rule) rules.push_back(std::move(*rule));
        else ++left_out;
    }
}

// The file must hold a JSON array of rule values, and every error is prefixed with the ruleset
// path, as in "rules.json: message".
std::expected<std::vector<Value>, std::string> read_rule_file(const fs::path& extension_folder,
                                                              const std::string& path) {
    const auto file = extension_file_path(extension_folder, path);
    // A path that would leave the extension folder is no file of the extension.
    if (!file) return std::unexpected(fmt::format("{}: {}", path, base::os_error_text(ENOENT)));
    auto text = detail::read_file_text(*file);
    if (!text) return std::unexpected(fmt::format("{}: {}", path, text.error()));
    auto document = base::json::parse(*text);
    if (!document) return std::unexpected(fmt::format("{}: {}", path, document.error().message));
    auto values = base::json::read<std::vector<Value>>(*document);
    if (!values) return std::unexpected(fmt::format("{}: {}", path, values.error().message));
    return std::move(*values);
}

std::expected<std::vector<NetworkRule>, std::string> load_rules(const fs::path& extension_folder,
                                                                 const ExtensionState& state, std::size_t& left_out) {
    auto manifest_text = detail::read_file_text(extension_folder / "manifest.json");
    if (!manifest_text) return std::unexpected("manifest.json: " + manifest_text.error().message());
    // The manifest is parsed here only to fail with its error: load_rulesets reads it again and
    // gives an empty list, not an error, for any problem.
    if (auto manifest = base::json::parse(detail::strip_leading_boms(*manifest_text)); !manifest) {
        return std::unexpected("manifest.json: " + manifest.error().message);
    }
    std::vector<NetworkRule> rules;
    for (const Ruleset& ruleset : load_rulesets(extension_folder)) {
        // A saved list of enabled ids decides alone: with ["b"] only the ruleset of id "b" is
        // read, even if the manifest enables "a" and not "b". Without a saved list, each ruleset's
        // own enabled flag decides.
        const bool selected = state.enabled_rulesets ? std::ranges::find(*state.enabled_rulesets, ruleset.id) !=
                                                           state.enabled_rulesets->end()
                                                     : ruleset.enabled;
        if (!selected) continue;
        auto values = read_rule_file(extension_folder, ruleset.path);
        // One unreadable selected file fails the whole load, unlike single rules that do not
        // convert.
        if (!values) return std::unexpected(std::move(values.error()));
        add_rules(*values, rules, left_out);
    }
    add_rules(state.dynamic_rules, rules, left_out);
    add_rules(state.session_rules, rules, left_out);
    return rules;
}

}  // namespace

// Any missing or malformed step gives an empty list rather than an error, and one bad
// rule_resources entry empties the whole list instead of being skipped.
std::vector<Ruleset> load_rulesets(const fs::path& extension_folder) {
    auto text = detail::read_file_text(extension_folder / "manifest.json");
    if (!text) return {};
    auto manifest = base::json::parse_value(detail::strip_leading_boms(*text));
    if (!manifest || !manifest->is_object()) return {};
    const auto dnr = manifest->find("declarative_net_request");
    if (dnr == manifest->end() || !dnr->is_object()) return {};
    const auto resources = dnr->find("rule_resources");
    if (resources == dnr->end() || !resources->is_array()) return {};
    std::vector<Ruleset> rulesets;
    rulesets.reserve(resources->size());
    for (const Value& entry : *resources) {
        auto ruleset = ruleset_from_value(entry);
        if (!ruleset) return {};
        rulesets.push_back(std::move(*ruleset));
    }
    return rulesets;
}

// Only priority, action and condition are read, so in array form [5, {"type": "block"}] is a block
// rule of priority 5. The action and its type are required, and an absent condition leaves the
// default one.
std::expected<RuleDto, std::string> rule_dto_from_value(const Value& value) {
    auto view = RecordView::of(value, {"priority", "action", "condition"});
    if (!view) return std::unexpected(view.error());
    RuleDto dto;
    SF_TRY(dto.priority, priority_of(view->get("priority")));

    const Value* action_value = view->get("action");
    if (!action_value) return std::unexpected(std::string("missing field `action`"));
    auto action = RecordView::of(*action_value, {"type", "redirect"});
    if (!action) return std::unexpected(action.error());
    const Value* type = action->get("type");
    if (!type) return std::unexpected(std::string("missing field `type`"));
    SF_TRY(dto.action_type, text_of(*type));
    // An absent or null redirect is ignored; otherwise it must be a record, and only its
    // extensionPath is read.
    if (const Value* redirect_value = action->get("redirect"); redirect_value && !redirect_value->is_null()) {
        auto redirect = RecordView::of(*redirect_value, {"extensionPath"});
        if (!redirect) return std::unexpected(redirect.error());
        SF_TRY(dto.redirect_extension_path, optional_text(redirect->get("extensionPath")));
    }

    if (const Value* condition = view->get("condition")) SF_TRY(dto.condition, condition_from_value(*condition));
    return dto;
}

#undef SF_TRY

std::optional<NetworkRule> rule_from_dto(const std::optional<RuleDto>& dto) {
    if (!dto) return std::nullopt;
    const RuleDto::Condition& c = dto->condition;
    // Rules with a regex filter or a response header condition are not converted at all.
    if (c.regex_filter || c.has_response_headers || c.has_excluded_response_headers) return std::nullopt;

    NetworkRule rule;
    using Kind = RuleAction::Kind;
    if (dto->action_type == "block") rule.action.kind = Kind::Block;
    else if (dto->action_type == "allow") rule.action.kind = Kind::Allow;
    else if (dto->action_type == "allowAllRequests") rule.action.kind = Kind::AllowAllRequests;
    else if (dto->action_type == "upgradeScheme") rule.action.kind = Kind::UpgradeScheme;
    else if (dto->action_type == "redirect") {
        // A redirect without an extensionPath is kept as a block rule.
        if (dto->redirect_extension_path) rule.action = {Kind::Redirect, *dto->redirect_extension_path};
        else rule.action.kind = Kind::Block;
    } else {
        return std::nullopt;
    }

    rule.request_domains = c.request_domains;
    rule.excluded_request_domains = c.excluded_request_domains;
    rule.initiator_domains = c.initiator_domains;
    rule.excluded_initiator_domains = c.excluded_initiator_domains;
    rule.excluded_resource_types = resource_types_of(c.excluded_resource_types);
    rule.request_methods.reserve(c.request_methods.size());
    for (const std::string& method : c.request_methods) rule.request_methods.push_back(base::ascii_upper(method));
    if (c.url_filter) rule.url_filter = domain::UrlFilterPattern::parse(*c.url_filter, c.is_url_filter_case_sensitive);
    if (c.resource_types) rule.resource_types = resource_types_of(*c.resource_types);
    rule.priority = dto->priority;
    if (c.domain_type == "firstParty") rule.domain_type = DomainType::FirstParty;
    else if (c.domain_type == "thirdParty") rule.domain_type = DomainType::ThirdParty;
    return rule;
}

// Without a state folder an empty state is used: no saved enabled list, so the manifest flags
// decide, and no dynamic or session rules. A failed load is logged as a warning and gives nullopt.
std::optional<ExtensionRules> load_extension_rules(const fs::path& extensions_folder,
                                                   const std::optional<fs::path>& state_folder,
                                                   const domain::InstalledExtension& extension) {
    const ExtensionState state = state_folder ? load_extension_state(*state_folder, extension.id) : ExtensionState{};
    std::size_t left_out = 0;
    auto rules = load_rules(extensions_folder / extension.id, state, left_out);
    if (!rules) {
        log()->warn("extensions: rules of {}: {}", extension.name, rules.error());
        return std::nullopt;
    }
    log()->info("extensions: {} network rules from {} ({} left out)", rules->size(), extension.name, left_out);
    return ExtensionRules{extension.id, std::move(*rules)};
}

}  // namespace sf::extensions
