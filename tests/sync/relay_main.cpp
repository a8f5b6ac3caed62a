// sf-test-relay: the tests' sync relay as a program, to try sync by hand on this computer.
//
//   sf-test-relay [--port N] [--delay MS] [--refuse STATUS]
//
// Listens on 127.0.0.1 (port N, else any free one), prints its address on the first line
// of standard output and serves until SIGINT or SIGTERM. Groups live in memory only.
// --delay waits before every answer; --refuse answers every request with that status (to
// see how the browser shows a failing relay).

#include "sync/test_relay.hpp"

#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace {

std::optional<long> number(std::string_view text, long low, long high) {
    if (text.empty()) return std::nullopt;
    std::string copy(text);
    char* end = nullptr;
    const long value = std::strtol(copy.c_str(), &end, 10);
    if (*end != '\0' || value < low || value > high) return std::nullopt;
    return value;
}

int usage() {
    std::fputs("usage: sf-test-relay [--port N] [--delay MS] [--refuse STATUS]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    long port = 0;
    long delay = 0;
    std::optional<long> refuse;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string_view name = arg;
        std::string_view value;
        if (const auto eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        } else if (i + 1 < argc) {
            value = argv[++i];
        }
        std::optional<long> parsed;
        if (name == "--port" && (parsed = number(value, 0, 65535))) port = *parsed;
        else if (name == "--delay" && (parsed = number(value, 0, 600'000))) delay = *parsed;
        else if (name == "--refuse" && (parsed = number(value, 100, 599))) refuse = *parsed;
        else return usage();
    }

    // Every thread the relay starts inherits this mask, so the signals reach sigwait below.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    try {
        sf::test::TestRelay relay(static_cast<std::uint16_t>(port));
        relay.keep_requests(false);
        if (delay > 0) relay.delay(std::chrono::milliseconds(delay));
        if (refuse) relay.refuse(static_cast<int>(*refuse), R"({"error":"refused by sf-test-relay"})");
        std::printf("%s\n", relay.url().c_str());
        std::printf("Start the browser with SF_SYNC_RELAY=%s, then turn sync on. Ctrl-C stops the relay.\n",
                    relay.url().c_str());
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stop, &signal);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sf-test-relay: %s\n", e.what());
        return 1;
    }
    return 0;
}
