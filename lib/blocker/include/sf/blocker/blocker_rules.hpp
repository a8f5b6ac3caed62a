#pragma once
// The ad blocker's WebKit content-blocker rules: the network filters of the cached list
// files converted by the filter engine, capped, and followed by one rule per allowlisted
// site that cancels every earlier rule on that site. A job of the window builds them and hands
// them to the blocker's content-filter slot ("sf-blocker"), which compiles and applies
// them; with the blocker off (or nothing to build from) it asks the slot to remove the
// filter instead. Log target `infrastructure::blocker`.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sf/base/channel.hpp"
#include "sf/base/jobs.hpp"
#include "sf/base/repaint.hpp"
#include "sf/blocker/blocker.hpp"
#include "sf/blocker/blocker_lists.hpp"
#include "sf/webengine/content_filter.hpp"

namespace sf::blocker {

// WebKit refuses a rule list longer than this.
inline constexpr std::size_t kMaxContentRules = 150'000;

// The host an allowlist entry stands for in a WebKit rule: trimmed, trailing dots
// removed, ASCII lower-cased, one leading "www." removed. None for an entry that is then
// empty, or that is neither a host name (dot-separated labels of a-z, 0-9, "-" and "_",
// each 1 to 63 bytes, 253 bytes in all) nor an IPv4 or a bracketed IPv6 literal: WebKit
// refuses the whole list for one bad domain, so such an entry (logged as a warning) gets
// no rule. The settings keep the entry as it is.
std::optional<std::string> allowlist_host(std::string_view entry);

// The warning logged when the converted rules exceed their allowance.
std::string cap_message(std::size_t rules, std::size_t allowed);

// How many list rules fit beside `hosts` allowlist rules: 150,000 less the hosts, 0 when
// there are more hosts than that.
std::size_t list_rule_allowance(std::size_t hosts);

// The rule list of the blocker: none (remove the filter) without a folder, with the
// blocker off, or when no list file can be read; otherwise a compact JSON array, "[]"
// when nothing is left.
std::optional<std::string> blocker_rules_json(const BlockerSettings& settings,
                                              const std::optional<std::filesystem::path>& folder,
                                              const std::vector<FilterList>& lists);

// What the frame loop hands a rules worker.
struct BlockerRulesJob {
    base::Sender<webengine::RuleSetRequest> sender;
    BlockerSettings settings;
    std::optional<std::filesystem::path> folder;
    base::RepaintHook hook;
    std::uint64_t generation = 0;
    std::vector<FilterList> lists = filter_lists();
};

// One run on the calling thread: builds the rules, sends them with the job's generation
// (a slot that is gone is no error) and wakes the frame loop.
void compile_blocker_rules(BlockerRulesJob job);
// The same as a job on `jobs`.
void start_blocker_rules(BlockerRulesJob job, base::JobStarter& jobs);

}  // namespace sf::blocker
