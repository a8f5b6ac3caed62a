#include "sf/base/log.hpp"

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "sf/base/text.hpp"

namespace sf::base::log {
namespace {

std::mutex& mutex() {
    static std::mutex m;
    return m;
}

spdlog::sink_ptr& sink() {
    static spdlog::sink_ptr s;
    return s;
}

// Log lines carry names, addresses, file names and error texts that came from manifests,
// servers, pages and packages. Every message goes through `escape_controls` on its way to
// the sinks, so that no such value can forge a log line, drive the terminal or turn the
// text around, whichever call logged it.
class EscapingLogger final : public spdlog::logger {
public:
    using spdlog::logger::logger;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        const std::string_view payload(msg.payload.data(), msg.payload.size());
        std::string escaped = escape_controls(payload);
        if (escaped.size() == payload.size()) {
            spdlog::logger::sink_it_(msg);
            return;
        }
        spdlog::details::log_msg copy = msg;
        copy.payload = spdlog::string_view_t(escaped.data(), escaped.size());
        spdlog::logger::sink_it_(copy);
    }
};

bool& initialised() {
    static bool done = false;
    return done;
}

spdlog::sink_ptr make_sink() {
    const char* style = std::getenv("SF_LOG_STYLE");
    spdlog::color_mode mode = spdlog::color_mode::automatic;
    if (style && std::string_view(style) == "always") mode = spdlog::color_mode::always;
    if (style && std::string_view(style) == "never") mode = spdlog::color_mode::never;
    return std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
}

void init_locked() {
    if (initialised()) return;
    initialised() = true;
    if (!sink()) sink() = make_sink();
    // The registry hands its formatter to every logger it initialises.
    spdlog::set_pattern("[%Y-%m-%dT%H:%M:%SZ %^%-5l%$ %n] %v", spdlog::pattern_time_type::utc);
    spdlog::set_level(spdlog::level::info);
    spdlog::flush_on(spdlog::level::warn);
    const char* levels = std::getenv("SF_LOG");
    if (levels && *levels) spdlog::cfg::helpers::load_levels(levels);
}

}  // namespace

void init_from_env() {
    std::lock_guard lock(mutex());
    init_locked();
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
    std::lock_guard lock(mutex());
    init_locked();
    const std::string name(target);
    if (auto existing = spdlog::get(name)) return existing;
    auto made = std::make_shared<EscapingLogger>(name, sink());
    spdlog::initialize_logger(made);  // applies the SF_LOG level of this name
    return made;
}

void flush_all() {
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
}

}  // namespace sf::base::log
