/*
 * Measures how long the process has run, in milliseconds, for startup logs. ms_since_exec
 * subtracts the start time in /proc/self/stat from CLOCK_BOOTTIME, giving -1 when the file cannot
 * be read. startup_step logs it at debug level.
 */
#include "sf/base/exec_clock.hpp"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "sf/base/log.hpp"

namespace sf::base {

double ms_since_exec() {
    std::FILE* f = std::fopen("/proc/self/stat", "re");
    if (!f) return -1;
    char buffer[1024] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    // Field 22 (start time in clock ticks since boot) counts from after the ")" of the name.
    std::string_view stat(buffer, n);
    // The last ')' is used because the name before it may itself hold ')' or spaces.
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return -1;
    std::size_t pos = close + 2;
    for (int field = 3; field < 22 && pos < stat.size(); ++field) pos = stat.find(' ', pos) + 1;
    const double start_ticks = std::strtod(stat.data() + pos, nullptr);
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double now_ms = static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
    // Ticks become milliseconds through the clock rate: at 100 ticks per second, a start of 1234
    // ticks is 12340 ms after boot.
    return now_ms - start_ticks * 1000 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void startup_step(std::string_view step) {
    static auto logger = base::logger("sailingFireflies::startup");
    // Skips the /proc read entirely when debug is off.
    if (!logger->should_log(spdlog::level::debug)) return;
    logger->debug("{} {:.0f} ms after exec", step, ms_since_exec());
}

}  // namespace sf::base
