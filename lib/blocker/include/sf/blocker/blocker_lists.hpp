#pragma once
// The ad blocker's filter lists and its engine cache, in the `blocker` folder under the
// data root that every profile and every window shares:
// - `easylist.txt`, `easyprivacy.txt`: the lists as downloaded (UTF-8);
// - `state.json`: {"last_check":N,"updated":N}, Unix seconds of the last list update, and
//   after a failed download {"failures":F,"failed_at":N} beside them, which hold the next
//   try back;
// - `engine.dat`: the filter engine serialised, so that a window does not parse the lists.
// Every write is atomic, so a window reading while another writes sees one whole file.
//
// One list update per window runs at a time as a job of the window: it loads the cached
// engine (or builds one) into the window's `Blocker` and, in a normal window, downloads
// the lists at most once a day and rewrites the cache; after a failed download the next
// try waits, from 5 minutes growing to a day. Private and torn-off tab windows
// never download and never write here.
//
// Log targets: `infrastructure::blocker`, and `sailingFireflies::ui::blocker` for the
// "ad blocker lists: {}" warnings.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sf/base/jobs.hpp"
#include "sf/base/repaint.hpp"
#include "sf/blocker/blocker.hpp"
#include "sf/net/http.hpp"
#include "sf/storage/store_context.hpp"

namespace sf::blocker {

// One filter list: its name, its file in the blocker folder and where it is downloaded.
struct FilterList {
    std::string name;
    std::string file;
    std::string url;
    bool operator==(const FilterList&) const = default;
};

// The EasyList project's download host.
inline constexpr std::string_view kFilterListHost = "https://easylist.to";

// Where the lists come from: `SF_FILTER_LISTS` when it holds an https address, or an http
// one of this computer (tests serve the lists locally), as scheme, host and port; else
// kFilterListHost. Another value is logged and ignored.
std::string filter_list_origin();
std::string filter_list_origin(const char* configured);

// EasyList then EasyPrivacy (the order of download and of reading), under `origin`
// (scheme and host, no trailing slash), which is kFilterListHost but for tests.
std::vector<FilterList> filter_lists(std::string_view origin = kFilterListHost);

// The data root's `blocker` folder; none without a data root.
std::optional<std::filesystem::path> blocker_dir();

// After a try in which no list could be downloaded: how many tries in a row failed, and
// when the last one did (seconds since the Unix epoch). The next try waits
// `retry_delay(failures)`.
struct ListRetry {
    std::uint32_t failures = 0;
    std::uint64_t failed_at = 0;
    bool operator==(const ListRetry&) const = default;
};

// `state.json`: seconds since the Unix epoch.
struct ListState {
    std::optional<std::uint64_t> last_check;
    std::optional<std::uint64_t> updated;
    // Since the last failed try, until the next update succeeds; none in files written
    // after a success, and in those of versions that knew no back-off.
    std::optional<ListRetry> retry = std::nullopt;
    bool operator==(const ListState&) const = default;
};

// Reads `state.json`: a key that is missing or null is absent; a file that is missing,
// unreadable, not JSON, not an object, with a key given twice or a value that is not a
// whole number from 0 to 2^64-1 reads as both absent. Other keys are ignored. The retry
// members `failures` and `failed_at` are read apart: when either is missing or not such a
// number (`failures` at most 2^32-1), there is no retry, and the rest reads as before.
ListState read_state(const std::filesystem::path& folder);
ListState parse_state(std::string_view text);
// {"last_check":N,"updated":N}: a successful update, which ends any back-off.
std::string state_text(std::uint64_t now);
// The whole state, members in the order last_check, updated, failures, failed_at, absent
// ones left out, then every other member of `kept` (the file's text before, when it is a
// JSON object) as it was. Older readers take the first two and ignore the rest.
std::string state_text(const ListState& state, std::string_view kept = {});

// How long to wait after `failures` failed tries in a row before the next one: none
// before any failure, 5 minutes after the first, doubling with each further failure, and
// never more than a day.
std::uint64_t retry_delay(std::uint32_t failures);
// The state after a failed try at `now`: one failure more (held at the largest count), at
// `now`; the last check and update times stay as they were.
ListState after_failure(ListState state, std::uint64_t now);

// Why the bytes of `state.json` (at `path`) are no state at all, or none when they are one:
// empty, not UTF-8, not JSON or not a JSON object. Such a file is set aside before anything
// replaces it; odd values inside an object are only read as absent.
std::optional<std::string> state_problem(const std::filesystem::path& path, std::string_view bytes);

// Whether the lists are due for a download: no `last_check`, or one at least a day
// (86,400 s) before `now`; a `last_check` in the future counts as now. Not due when the
// clock reads before the epoch (`now` none). After a failed try, not due either until its
// back-off (`retry_delay`) has passed since `failed_at` (a `failed_at` in the future
// counts as now). Never while `state.json` is there but cannot be read: no update could be
// recorded without writing over it.
bool lists_due(const std::filesystem::path& folder);
bool lists_due(const ListState& state, std::optional<std::uint64_t> now);

// The wall clock in whole seconds since the epoch; none before it.
std::optional<std::uint64_t> unix_now();

// The texts of the lists' files that could be read as UTF-8, in list order.
std::vector<std::string> read_lists(const std::filesystem::path& folder, const std::vector<FilterList>& lists);

// Whether the text holds at least one line the filter parser takes as a filter.
bool has_rules(std::string_view text);

// The engine of the list files (with every kind of filter); none when no file holds a
// rule. Its update time is now.
std::optional<LoadedBlocker> build_engine(const std::filesystem::path& folder, const std::vector<FilterList>& lists);
// `engine.dat` when the engine's loader takes it, else the lists built again (and with
// `rewrite`, the cache written anew). Its update time: `updated` of `state.json`, else the
// modification time of `engine.dat`, else the epoch.
std::optional<LoadedBlocker> load_engine(const std::filesystem::path& folder, const std::vector<FilterList>& lists,
                                         bool rewrite);
// Writes `engine.dat`; a failure is only logged ("blocker: {}").
void save_engine(const std::filesystem::path& folder, const filters::Engine& engine);

// What a list update works on: the blocker folder, the lists and the download function.
struct ListJob {
    std::filesystem::path folder;
    std::vector<FilterList> lists;
    net::HttpFetch fetch;
    // Where a damaged or unreadable `state.json` is told; with `set_aside_on_load` (a window
    // that downloads) the update sets a damaged one aside when it starts.
    storage::StoreContext context = {};
};

// What starts the window's list updates.
struct ListUpdater {
    base::RepaintHook hook;
    Blocker blocker;
    // None without a blocker folder (no data root): nothing ever runs.
    std::shared_ptr<const ListJob> job;
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
    // The window's focus in the previous frame.
    bool was_focused = true;
    // A normal window; private and torn-off tab windows never download.
    bool may_download = false;
};

// Starts `update_lists` as a job on `jobs` unless one of this window runs already (or
// there is no job). True when it started. Without `download`, the job only loads the cache.
bool start_list_update(ListUpdater& updater, bool load_cached, base::JobStarter& jobs, bool download = true);

// The frame's check when the window's focus is `focused`: a normal window that has just
// gained the focus starts a list update (without the cache load) when the lists are due,
// and so, after a failed try, not before its back-off has passed. True when one started.
bool check_lists_on_focus(ListUpdater& updater, bool focused, base::JobStarter& jobs);

// The job's body: with `load_cached`, installs the cached (or rebuilt) engine and, in a
// window that may download, sets a damaged `state.json` aside (a folder in its place
// too) and tells of one that cannot be read, which stays as it is; then, when
// the download is asked for, the window may download, the lists are due and no stop was
// asked for, downloads each list, writes those that hold a rule, rebuilds and installs the
// engine, writes `engine.dat` and `state.json`. A try in which no list could be downloaded
// keeps the installed engine and records the failure in `state.json` (`after_failure`), so
// that the next try waits for its back-off; a try the stop token ended records nothing.
// `state.json` is written only over a file that could be read: a damaged one is set aside
// first, and one that cannot be read (or whose copy cannot be written) is left as it is.
// Clears `running` at the end, whichever way it ends.
void update_lists(base::RepaintHook hook, Blocker blocker, std::shared_ptr<const ListJob> job,
                  std::shared_ptr<std::atomic<bool>> running, bool load_cached, bool may_download,
                  std::stop_token stop = {}, bool download = true);

}  // namespace sf::blocker
