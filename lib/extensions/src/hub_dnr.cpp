// The declarativeNetRequest operations: the extension's dynamic and session rules and its
// enabled static rulesets, all kept in its state file. The hub checks only rule ids; the
// rules' content is the loader's business when the engine rebuilds the filter.
#include <algorithm>

#include <fmt/format.h>

#include "hub_common.hpp"
#include "sf/extensions/dnr_rules.hpp"
#include "sf/extensions/extension_hub.hpp"
#include "sf/extensions/extension_state.hpp"

namespace sf::extensions {

namespace json = base::json;

namespace {

// A rule that is not an object, or whose id is not a whole unsigned number, has no id.
std::optional<std::uint64_t> rule_id(const json::Value& rule) {
    if (!rule.is_object()) return std::nullopt;
    return hub::whole_member(rule, "id");
}

// Items that are not whole unsigned numbers are skipped, not rejected.
std::vector<std::uint64_t> id_list(const json::Value& value) {
    std::vector<std::uint64_t> out;
    if (!value.is_array()) return out;
    for (const json::Value& item : value) {
        if (auto id = hub::whole(item)) out.push_back(*id);
    }
    return out;
}

std::vector<std::string> text_list(const json::Value& value) {
    std::vector<std::string> out;
    if (!value.is_array()) return out;
    for (const json::Value& item : value) {
        if (item.is_string()) out.push_back(item.get<std::string>());
    }
    return out;
}

// A rule without an id is never in a list.
bool listed(const std::vector<std::uint64_t>& ids, std::optional<std::uint64_t> id) {
    return id && std::ranges::find(ids, *id) != ids.end();
}

}  // namespace

HubResult ExtensionHub::handle_dnr(const HubRequest& request, BrowserHost& host) {
    const json::Value& raw = request.message->raw;
    const std::string& op = request.message->op;
    // The sender's owner must be "ext:" followed by a valid extension id, because the parsed
    // result is used directly.
    const std::string id = hub::owner_extension(request.sender.owner)->text();

    const std::vector<Ruleset> rulesets = load_rulesets(extensions_dir_ / id);
    ExtensionState state = load_extension_state(state_dir_, id);
    std::vector<std::string> enabled;
    // A stored list wins; otherwise the rulesets marked enabled in the extension's folder count as
    // enabled.
    if (state.enabled_rulesets) {
        enabled = *state.enabled_rulesets;
    } else {
        for (const Ruleset& ruleset : rulesets) {
            if (ruleset.enabled) enabled.push_back(ruleset.id);
        }
    }
    const auto kind = hub::text_member(raw, "kind");
    // Only kind "session" selects session rules; any other kind, or no kind, selects dynamic
    // rules.
    std::vector<json::Value>& target = kind == "session" ? state.session_rules : state.dynamic_rules;

    // On success the host refreshes its extensions and the reply is null. On failure the reply
    // carries the error and no refresh happens.
    const auto write = [&]() {
        if (auto written = write_extension_state(state_dir_, id, state); !written)
            return HubResult::now(ReplyError{written.error().message()});
        host.refresh_extensions();
        return HubResult::now(json::Value(nullptr));
    };

    if (op == "dnr.getRules") {
        const json::Value& ids = hub::member(raw, "ids");
        const std::vector<std::uint64_t> filter = id_list(ids);
        json::Value out = json::Value::array();
        for (const json::Value& rule : target) {
            // Without an "ids" array every rule is returned; with one, rules lacking an id are
            // left out.
            if (!ids.is_array() || listed(filter, rule_id(rule))) out.push_back(rule);
        }
        return HubResult::now(std::move(out));
    }
    if (op == "dnr.getEnabledRulesets") {
        json::Value out = json::Value::array();
        for (const std::string& ruleset : enabled) out.push_back(ruleset);
        return HubResult::now(std::move(out));
    }
    const json::Value& options = hub::member(raw, "options");
    if (op == "dnr.updateRules") {
        const std::vector<std::uint64_t> remove = id_list(hub::member(options, "removeRuleIds"));
        // Removals run before additions, so a call may remove an id and add a rule that reuses it.
        std::erase_if(target, [&](const json::Value& rule) { return listed(remove, rule_id(rule)); });
        const json::Value& add = hub::member(options, "addRules");
        if (add.is_array()) {
            for (const json::Value& rule : add) {
                const auto added = rule_id(rule);
                if (!added) return HubResult::now(ReplyError{"a rule needs an id"});
                // Each added rule is checked against the rules kept so far, earlier additions in
                // the same call included. Any error returns before the write, so nothing is saved.
                if (std::ranges::any_of(target, [&](const json::Value& kept) { return rule_id(kept) == added; }))
                    return HubResult::now(ReplyError{fmt::format("Rule with id {} does not have a unique ID.", *added)});
                target.push_back(rule);
            }
        }
        return write();
    }
    if (op == "dnr.updateEnabledRulesets") {
        // Disabling runs first; ids that are not enabled are ignored.
        for (const std::string& off : text_list(hub::member(options, "disableRulesetIds"))) std::erase(enabled, off);
        for (const std::string& on : text_list(hub::member(options, "enableRulesetIds"))) {
            // One unknown id rejects the whole call before anything is written.
            if (std::ranges::none_of(rulesets, [&](const Ruleset& ruleset) { return ruleset.id == on; }))
                return HubResult::now(ReplyError{fmt::format("Invalid ruleset id: {}.", on)});
            if (std::ranges::find(enabled, on) == enabled.end()) enabled.push_back(on);
        }
        // From now on the stored list is used instead of the rulesets' own enabled flags.
        state.enabled_rulesets = std::move(enabled);
        return write();
    }
    return HubResult::now(ReplyError{fmt::format("{} is not supported", op)});
}

}  // namespace sf::extensions
