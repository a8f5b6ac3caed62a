#include "sf/blocker/blocker_lists.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <span>
#include <system_error>
#include <stop_token>

#include <fmt/format.h>

#include "sf/base/file_errors.hpp"
#include "sf/base/json.hpp"
#include "sf/base/log.hpp"
#include "sf/base/text.hpp"
#include "sf/blocker/filters/filter.hpp"
#include "sf/blocker/filters/filter_set.hpp"
#include "sf/base/files.hpp"
#include "sf/storage/damaged_files.hpp"
#include "sf/storage/profiles.hpp"
#include "sf/url/url.hpp"

namespace sf::blocker {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

auto log() {
    static auto logger = base::logger("infrastructure::blocker");
    return logger;
}

// The warnings about a whole list update, which the user's side of the blocker owns.
auto ui_log() {
    static auto logger = base::logger("sailingFireflies::ui::blocker");
    return logger;
}

constexpr std::string_view kStateFile = "state.json";
constexpr std::string_view kEngineFile = "engine.dat";
constexpr std::uint64_t kDaySeconds = 86'400;
// The wait after a first failed download; it doubles with each failure after it.
constexpr std::uint64_t kFirstRetrySeconds = 300;

// Seconds since the epoch as a point of the wall clock, held to what the clock can show.
Clock::time_point from_unix_seconds(std::uint64_t seconds) {
    using Seconds = std::chrono::seconds;
    const auto max_seconds =
        static_cast<std::uint64_t>(std::chrono::duration_cast<Seconds>(Clock::duration::max()).count());
    const auto held = static_cast<Seconds::rep>(std::min(seconds, max_seconds));
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(Seconds(held)));
}

std::optional<Clock::time_point> modified_at(const fs::path& path) {
    std::error_code ec;
    const auto when = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return std::chrono::time_point_cast<Clock::duration>(std::chrono::file_clock::to_sys(when));
}

}  // namespace

}  // namespace sf::blocker

template <>
struct sf::base::json::Record<sf::blocker::ListState> {
    static constexpr std::string_view name = "State";
    static constexpr auto fields = std::make_tuple(field("last_check", &sf::blocker::ListState::last_check),
                                                   field("updated", &sf::blocker::ListState::updated));
};

// The retry members, read from the same object apart from the two above, so that a
// damaged retry leaves the times of the last update as they are.
template <>
struct sf::base::json::Record<sf::blocker::ListRetry> {
    static constexpr std::string_view name = "Retry";
    static constexpr auto fields = std::make_tuple(field("failures", &sf::blocker::ListRetry::failures),
                                                   field("failed_at", &sf::blocker::ListRetry::failed_at));
};

namespace sf::blocker {
namespace {

// The file as written: every member that is there, in this order.
struct StateFile {
    std::optional<std::uint64_t> last_check;
    std::optional<std::uint64_t> updated;
    std::optional<std::uint32_t> failures = std::nullopt;
    std::optional<std::uint64_t> failed_at = std::nullopt;
};

}  // namespace
}  // namespace sf::blocker

template <>
struct sf::base::json::Record<sf::blocker::StateFile> {
    static constexpr std::string_view name = "State";
    static constexpr auto fields =
        std::make_tuple(field("last_check", &sf::blocker::StateFile::last_check, SkipIfEmpty),
                        field("updated", &sf::blocker::StateFile::updated, SkipIfEmpty),
                        field("failures", &sf::blocker::StateFile::failures, SkipIfEmpty),
                        field("failed_at", &sf::blocker::StateFile::failed_at, SkipIfEmpty));
};

namespace sf::blocker {

std::string filter_list_origin(const char* configured) {
    if (!configured || !*configured) return std::string(kFilterListHost);
    auto parsed = url::Url::parse(configured);
    const std::string_view host = parsed ? parsed->host().value_or("") : std::string_view();
    if (!parsed || host.empty() ||
        !(parsed->scheme() == "https" || (parsed->scheme() == "http" && url::is_loopback_host(host)))) {
        log()->warn("SF_FILTER_LISTS {}: not an https address, the lists come from {}", base::json::quote(configured),
                    kFilterListHost);
        return std::string(kFilterListHost);
    }
    std::string origin = fmt::format("{}://{}", parsed->scheme(), host);
    if (auto port = parsed->port()) origin += fmt::format(":{}", *port);
    return origin;
}

std::string filter_list_origin() { return filter_list_origin(std::getenv("SF_FILTER_LISTS")); }

std::vector<FilterList> filter_lists(std::string_view origin) {
    return {
        FilterList{"EasyList", "easylist.txt", fmt::format("{}/easylist/easylist.txt", origin)},
        FilterList{"EasyPrivacy", "easyprivacy.txt", fmt::format("{}/easylist/easyprivacy.txt", origin)},
    };
}

std::optional<fs::path> blocker_dir() {
    auto root = storage::resolve_data_root();
    if (!root) return std::nullopt;
    return *root / "blocker";
}

// ---------------------------------------------------------------------------------------
// State

ListState parse_state(std::string_view text) {
    auto doc = base::json::parse(text);
    if (!doc || doc->kind != base::json::Kind::Object) return {};
    ListState state;
    if (auto times = base::json::read<ListState>(*doc)) state = *times;
    if (auto retry = base::json::read<ListRetry>(*doc)) state.retry = *retry;
    return state;
}

ListState read_state(const fs::path& folder) {
    auto text = base::read_text_if_exists(folder / kStateFile);
    if (!text || !*text) return {};
    return parse_state(**text);
}

std::string state_text(std::uint64_t now) { return base::json::to_text(ListState{now, now}); }

std::string state_text(const ListState& state, std::string_view kept) {
    StateFile file{state.last_check, state.updated};
    if (state.retry) {
        file.failures = state.retry->failures;
        file.failed_at = state.retry->failed_at;
    }
    std::string out = base::json::to_text(file);
    // Members a later version may add: this one does not know them, but keeps them.
    auto before = base::json::parse_value(kept);
    if (!before || !before->is_object()) return out;
    std::string others;
    for (const auto& [key, value] : before->items()) {
        if (key == "last_check" || key == "updated" || key == "failures" || key == "failed_at") continue;
        others += ',' + base::json::quote(key) + ':' + base::json::dump(value);
    }
    if (others.empty()) return out;
    out.insert(out.size() - 1, out == "{}" ? others.substr(1) : others);
    return out;
}

std::uint64_t retry_delay(std::uint32_t failures) {
    if (failures == 0) return 0;
    std::uint64_t delay = kFirstRetrySeconds;
    for (std::uint32_t n = 1; n < failures && delay < kDaySeconds; ++n) delay *= 2;
    return std::min(delay, kDaySeconds);
}

ListState after_failure(ListState state, std::uint64_t now) {
    const std::uint32_t before = state.retry ? state.retry->failures : 0;
    const std::uint32_t failures = before == std::numeric_limits<std::uint32_t>::max() ? before : before + 1;
    state.retry = ListRetry{failures, now};
    return state;
}

std::optional<std::uint64_t> unix_now() {
    const auto since = Clock::now().time_since_epoch();
    if (since.count() < 0) return std::nullopt;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

bool lists_due(const ListState& state, std::optional<std::uint64_t> now) {
    if (state.retry && state.retry->failures > 0) {
        if (!now) return false;
        const std::uint64_t since = *now > state.retry->failed_at ? *now - state.retry->failed_at : 0;
        if (since < retry_delay(state.retry->failures)) return false;
    }
    if (!state.last_check) return true;
    if (!now) return false;
    const std::uint64_t elapsed = *now > *state.last_check ? *now - *state.last_check : 0;
    return elapsed >= kDaySeconds;
}

std::optional<std::string> state_problem(const fs::path& path, std::string_view bytes) {
    if (bytes.find_first_not_of(" \t\r\n") == std::string_view::npos) return base::format_io_error(path, "the file is empty");
    if (!base::is_valid_utf8(bytes)) return base::format_io_error(path, base::kInvalidUtf8Message);
    auto doc = base::json::parse(bytes);
    if (!doc) return base::format_json_error(path, doc.error());
    if (doc->kind != base::json::Kind::Object) return base::format_io_error(path, "not a JSON object");
    return std::nullopt;
}

bool lists_due(const fs::path& folder) {
    auto bytes = base::read_bytes_if_exists(folder / kStateFile);
    if (!bytes) return false;
    const ListState state =
        bytes->has_value() && base::is_valid_utf8(**bytes) ? parse_state(**bytes) : ListState{};
    return lists_due(state, unix_now());
}

// ---------------------------------------------------------------------------------------
// Lists and the engine

std::vector<std::string> read_lists(const fs::path& folder, const std::vector<FilterList>& lists) {
    std::vector<std::string> texts;
    for (const FilterList& list : lists) {
        auto text = base::read_text_if_exists(folder / list.file);
        if (text && *text) texts.push_back(std::move(**text));
    }
    return texts;
}

namespace {

// A page served in a list's place (a network's sign-in page, an error page sent as a
// success) has lines the parser takes for filters, as almost any text does; no list is an
// HTML document.
bool is_html_document(std::string_view text) {
    if (base::starts_with(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return false;
    text.remove_prefix(first);
    for (std::string_view opening : {std::string_view("<!doctype html"), std::string_view("<html")}) {
        if (text.size() < opening.size() || !base::ascii_iequals(text.substr(0, opening.size()), opening)) continue;
        // The tag's name must end there: "<html-ads.example^" is a filter.
        if (text.size() == opening.size() || std::string_view(" \t\r\n>").find(text[opening.size()]) != std::string_view::npos)
            return true;
    }
    return false;
}

}  // namespace

bool has_rules(std::string_view text) {
    if (is_html_document(text)) return false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (filters::parse_filter(line)) return true;
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return false;
}

std::optional<LoadedBlocker> build_engine(const fs::path& folder, const std::vector<FilterList>& lists) {
    const std::vector<std::string> texts = read_lists(folder, lists);
    if (std::ranges::none_of(texts, [](const std::string& t) { return has_rules(t); })) return std::nullopt;
    filters::FilterSet set(/*keep_source=*/false);
    for (const std::string& text : texts) set.add_filter_list(text);
    return LoadedBlocker(filters::Engine::from_filter_set(set), Clock::now());
}

void save_engine(const fs::path& folder, const filters::Engine& engine) {
    const std::vector<std::uint8_t> bytes = engine.serialize();
    auto written = base::write_atomically(folder / kEngineFile,
                                    std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!written) log()->warn("blocker: {}", written.error());
}

std::optional<LoadedBlocker> load_engine(const fs::path& folder, const std::vector<FilterList>& lists, bool rewrite) {
    std::optional<LoadedBlocker> loaded;
    if (auto bytes = base::read_bytes_if_exists(folder / kEngineFile); bytes && *bytes) {
        const std::string& data = **bytes;
        auto engine = filters::Engine::deserialize(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
        if (engine) {
            loaded.emplace(std::move(*engine), Clock::time_point{});
        } else {
            log()->debug("blocker: {} refused: {}", base::path_text(folder / kEngineFile), filters::to_string(engine.error()));
        }
    }
    if (!loaded) {
        loaded = build_engine(folder, lists);
        if (!loaded) return std::nullopt;
        if (rewrite) save_engine(folder, loaded->engine());
    }
    if (auto updated = read_state(folder).updated) {
        loaded->updated = from_unix_seconds(*updated);
    } else {
        loaded->updated = modified_at(folder / kEngineFile).value_or(Clock::time_point{});
    }
    return loaded;
}

// ---------------------------------------------------------------------------------------
// The list update

bool start_list_update(ListUpdater& updater, bool load_cached, base::JobStarter& jobs, bool download) {
    if (!updater.job) return false;
    if (updater.running->exchange(true)) return false;
    const bool started = jobs.start(base::JobKind::Download, [hook = updater.hook, blocker = updater.blocker, job = updater.job,
                                     running = updater.running, load_cached,
                                     may_download = updater.may_download, download](std::stop_token stop) mutable {
        update_lists(std::move(hook), std::move(blocker), std::move(job), std::move(running), load_cached,
                     may_download, std::move(stop), download);
    });
    if (!started) updater.running->store(false);
    return started;
}

bool check_lists_on_focus(ListUpdater& updater, bool focused, base::JobStarter& jobs) {
    const bool gained = focused && !updater.was_focused;
    updater.was_focused = focused;
    if (!gained || !updater.may_download || !updater.job || !lists_due(updater.job->folder)) return false;
    return start_list_update(updater, /*load_cached=*/false, jobs);
}

namespace {

// The job's context, with the name the notices give the state file.
storage::StoreContext state_context(const ListJob& job) {
    storage::StoreContext context = job.context;
    context.label = [](const fs::path&) { return std::optional<std::string>("Ad blocker's list update times"); };
    return context;
}

// A window that downloads finds `state.json` at start: a damaged one (or a folder in its
// place) is set aside and the lists are then due; one that cannot be read is told and stays.
void check_state_file(const base::RepaintHook& hook, const ListJob& job) {
    if (!job.context.set_aside_on_load) return;
    const fs::path path = job.folder / kStateFile;
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return;
    const storage::StoreContext context = state_context(job);
    auto bytes = storage::read_for_load(path, context);
    if (bytes && bytes->has_value()) {
        if (auto problem = state_problem(path, **bytes)) (void)storage::set_aside_on_load(path, **bytes, context, *problem);
    }
    // The window shows what it was told.
    if (hook) hook();
}

// Whether `state.json` may be replaced now: never one that cannot be read, and a damaged one
// only once its copy is kept (another window may have written it since the start).
bool may_replace_state(const ListJob& job) {
    const fs::path path = job.folder / kStateFile;
    const auto problem = [&](std::string_view bytes) { return state_problem(path, bytes); };
    if (auto kept = storage::set_aside_if_damaged(path, problem, state_context(job)); !kept) {
        log()->warn("blocker: {}: not written over", kept.error().message());
        return false;
    }
    return true;
}

// A try that installed nothing: the next one waits for its back-off. Read again rather
// than remembered, as another window may have written the file since this try began.
void record_failure(const ListJob& job) {
    const fs::path& folder = job.folder;
    const auto now = unix_now();
    if (!now) return;
    if (!may_replace_state(job)) return;
    auto text = base::read_text_if_exists(folder / kStateFile);
    const std::string before = text && *text ? std::move(**text) : std::string();
    const ListState state = after_failure(parse_state(before), *now);
    if (auto saved = base::write_atomically(folder / kStateFile, state_text(state, before)); !saved) {
        log()->warn("blocker: {}", saved.error());
        return;
    }
    log()->info("blocker: the filter lists are tried again in {} minutes", retry_delay(state.retry->failures) / 60);
}

// Downloads the due lists and installs the engine rebuilt from them; false when no list
// could be downloaded (a list that cannot be written, or an engine that cannot be built,
// is no fault of the list server, and leaves the state file as it is).
bool download_lists(const base::RepaintHook& hook, Blocker& blocker, const ListJob& job) {
    std::size_t written = 0;
    for (const FilterList& list : job.lists) {
        auto fetched = job.fetch(list.url);
        if (!fetched) {
            log()->warn("blocker: {}: {}", list.url, fetched.error().message);
            continue;
        }
        if (!base::is_valid_utf8(*fetched)) {
            log()->warn("blocker: {}: {}", list.url, base::kInvalidUtf8Message);
            continue;
        }
        if (!has_rules(*fetched)) {
            log()->warn("blocker: {} has no rule, the cached copy is kept", list.url);
            continue;
        }
        if (auto saved = base::write_atomically(job.folder / list.file, *fetched); !saved) {
            // A full disk or a folder that cannot be written: stop here, and keep what
            // the cache says rather than build from half of an update.
            ui_log()->warn("ad blocker lists: {}", saved.error());
            return true;
        }
        ++written;
    }
    if (written == 0) {
        ui_log()->warn("ad blocker lists: {}", "no list could be downloaded");
        return false;
    }
    const Clock::time_point now = Clock::now();
    auto built = build_engine(job.folder, job.lists);
    if (!built) {
        ui_log()->warn("ad blocker lists: {}", "no list");
        return true;
    }
    built->updated = now;
    save_engine(job.folder, built->engine());
    const auto since = now.time_since_epoch();
    const std::uint64_t seconds =
        since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
    // A success ends the back-off; members of later versions stay.
    if (may_replace_state(job)) {
        auto before = base::read_text_if_exists(job.folder / kStateFile);
        const std::string kept = before && *before ? std::move(**before) : std::string();
        if (auto saved = base::write_atomically(job.folder / kStateFile, state_text(ListState{seconds, seconds}, kept)); !saved)
            log()->warn("blocker: {}", saved.error());
    }
    blocker.install(std::move(*built));
    hook();
    return true;
}

}  // namespace

void update_lists(base::RepaintHook hook, Blocker blocker, std::shared_ptr<const ListJob> job,
                  std::shared_ptr<std::atomic<bool>> running, bool load_cached, bool may_download,
                  std::stop_token stop, bool download) {
    struct ClearRunning {
        std::atomic<bool>& flag;
        ~ClearRunning() { flag.store(false); }
    } clear{*running};
    if (!job) return;
    if (load_cached && may_download) check_state_file(hook, *job);
    if (load_cached) {
        if (auto loaded = load_engine(job->folder, job->lists, /*rewrite=*/may_download)) {
            blocker.install(std::move(*loaded));
            hook();
        }
    }
    if (!download || !may_download || stop.stop_requested() || !lists_due(job->folder)) return;
    // A window that closes ends its downloads early: that says nothing of the list server.
    if (!download_lists(hook, blocker, *job) && !stop.stop_requested()) record_failure(*job);
}

}  // namespace sf::blocker
