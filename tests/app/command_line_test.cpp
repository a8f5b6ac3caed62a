// The command line of a window process: every option, repeats, and the geometry value.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "command_line.hpp"

namespace sf::app {
namespace {

// The vector overload reads every element as an argument; only the argc/argv overload drops a
// program name.
CommandLine parse(std::vector<std::string_view> args) { return parse_command_line(args); }

// An empty expected value means the geometry string is rejected as a whole.
struct GeometryCase {
    std::string value;
    std::optional<application::WindowGeometry> expected;
};

// A value is rejected if it is not finite after reading as a float: 1e39 is past a float's largest
// value and becomes infinite. Finite values are clamped to plus or minus 32767, so -1e9 turns into
// -32767. Width and height must stay positive, so 1e-50 rounds to zero and is accepted as x but
// rejected as a width.
TEST(ParseGeometry, AcceptsFourFiniteNumbersWithPositiveSize) {
    const std::vector<GeometryCase> cases = {
        {"10,20,800,600", application::WindowGeometry{10, 20, 800, 600}},
        {"-50.5, 0, 640 ,480", application::WindowGeometry{-50.5f, 0, 640, 480}},
        {"+5,6,7,8", application::WindowGeometry{5, 6, 7, 8}},
        {"1e2,2E1,3.,.5", application::WindowGeometry{100, 20, 3, 0.5f}},
        {"\u00a010\u3000,20,800,600", application::WindowGeometry{10, 20, 800, 600}},  // Unicode white space
        {"10,20,0,600", std::nullopt},
        {"10,20,800,-1", std::nullopt},
        {"1,2,3", std::nullopt},
        {"1,2,3,4,", std::nullopt},  // a fifth, empty piece
        {"1,2,3,4,5", std::nullopt},
        {"", std::nullopt},
        {"1,,3,4", std::nullopt},
        {"a,2,3,4", std::nullopt},
        {"0x10,2,3,4", std::nullopt},  // decimal only
        {"1 2,2,3,4", std::nullopt},
        {"++1,2,3,4", std::nullopt},
        {"+-1,2,3,4", std::nullopt},
        // Not finite: ignored like any invalid value.
        {"inf,0,800,600", std::nullopt},
        {"0,-infinity,800,600", std::nullopt},
        {"0,0,NaN,600", std::nullopt},
        {"nan,0,800,600", std::nullopt},
        {"0,0,800,inf", std::nullopt},
        {"nan(1),0,800,600", std::nullopt},
        {"1e39,0,800,600", std::nullopt},  // beyond a float: infinite
        {"1e400,0,800,600", std::nullopt},
        // Finite values are clamped to what the window system can hold.
        {"-1e9,50000,800,600", application::WindowGeometry{-32767, 32767, 800, 600}},
        {"0,0,1e6,99999.5", application::WindowGeometry{0, 0, 32767, 32767}},
        // Tiny magnitudes read as zero, as a correctly rounding parser gives them.
        {"1e-50,0,800,600", application::WindowGeometry{0, 0, 800, 600}},
        {"0,0,1e-50,600", std::nullopt},
        // Beyond even a double's range the digits alone say whether it is tiny or huge.
        {"0." + std::string(400, '0') + "1,0,800,600", application::WindowGeometry{0, 0, 800, 600}},
        {"-0." + std::string(400, '0') + "1,0,800,600", application::WindowGeometry{0, 0, 800, 600}},
        {std::string(400, '1') + "e-10,0,800,600", std::nullopt},
        {"0,0,800," + std::string(400, '1') + "e-10", std::nullopt},
        {"0." + std::string(400, '0') + "1e+5,0,800,600", application::WindowGeometry{0, 0, 800, 600}},
    };
    // The geometry string goes into the failure message, so the failing case can be told apart.
    for (const auto& c : cases) {
        EXPECT_EQ(parse_geometry(c.value), c.expected) << c.value;
    }
}

TEST(ParseCommandLine, ReadsEveryOption) {
    struct Case {
        std::vector<std::string_view> args;
        CommandLine expected;
    };
    // Builds an expected CommandLine from the five fields the cases vary; ready_fd stays at its
    // default.
    auto line = [](std::optional<std::string> profile, bool private_window, bool tab_window,
                   std::optional<application::WindowGeometry> geometry, std::optional<std::string> start) {
        CommandLine l;
        l.profile = std::move(profile);
        l.private_window = private_window;
        l.tab_window = tab_window;
        l.geometry = geometry;
        l.start = std::move(start);
        return l;
    };
    const auto none = std::nullopt;
    const application::WindowGeometry g{10, 20, 800, 600};
    // From these cases: the first non-option argument is the start and later ones are ignored; a
    // later --geometry replaces an earlier one, and an invalid one clears it; a repeated --private
    // changes nothing.
    const std::vector<Case> cases = {
        {{}, {}},
        {{"--profile", "work"}, line("work", false, false, none, none)},
        {{"--profile=work"}, line("work", false, false, none, none)},
        {{"--profile="}, line("", false, false, none, none)},
        // The next argument is the id, whatever it is.
        {{"--profile", "--private"}, line("--private", false, false, none, none)},
        // A bare --profile at the end forgets an earlier one.
        {{"--profile=a", "--profile"}, {}},
        {{"--profile=a", "--profile", "b"}, line("b", false, false, none, none)},
        {{"--private"}, line(none, true, false, none, none)},
        {{"--tab-window"}, line(none, false, true, none, none)},
        {{"--private", "--tab-window"}, line(none, true, true, none, none)},
        {{"--geometry=10,20,800,600"}, line(none, false, false, g, none)},
        {{"--geometry=10,20,800,600", "--geometry=1,2,3"}, {}},
        {{"--geometry=1,2,3", "--geometry=10,20,800,600"}, line(none, false, false, g, none)},
        {{"--geometry=inf,20,800,600"}, {}},
        // Without "=" it is the start argument; the value after it is ignored.
        {{"--geometry", "1,2,3,4"}, line(none, false, false, none, "--geometry")},
        {{"a", "b"}, line(none, false, false, none, "a")},
        {{"--foo", "example.com"}, line(none, false, false, none, "--foo")},
        {{"example.com", "--private", "--profile=w"}, line("w", true, false, none, "example.com")},
        {{"--private", "--private"}, line(none, true, false, none, none)},
    };
    for (const auto& c : cases) {
        std::string shown;
        // Joins the arguments into one line for the failure message.
        for (auto a : c.args) shown += std::string(a) + " ";
        EXPECT_EQ(parse(c.args), c.expected) << shown;
    }
}

// The descriptor must be a whole decimal number of at least 3, so the standard streams 0 to 2 are
// rejected. Negative, empty, trailing-junk and overflowing values are rejected the same way.
TEST(ParseCommandLine, TheReadyDescriptorIsANumberFromThreeUp) {
    const std::pair<std::string_view, std::optional<int>> cases[] = {
        {"--ready-fd=3", 3},  {"--ready-fd=17", 17}, {"--ready-fd=2", std::nullopt}, {"--ready-fd=0", std::nullopt},
        {"--ready-fd=-4", std::nullopt}, {"--ready-fd=", std::nullopt}, {"--ready-fd=3x", std::nullopt},
        {"--ready-fd=99999999999", std::nullopt},
    };
    for (const auto& [arg, fd] : cases) {
        // The URL after the option is still read as the start, which shows that --ready-fd= takes
        // no separate argument.
        const std::vector<std::string_view> args{"--tab-window", arg, "https://a.test/"};
        const CommandLine line = parse(args);
        EXPECT_EQ(line.ready_fd, fd) << arg;
        EXPECT_EQ(line.start, std::optional<std::string>("https://a.test/")) << arg;
    }
}

TEST(ParseCommandLine, ReadsTextThatIsNotUtf8Lossily) {
    // A lone 0xff byte and a lead byte 0xc3 with no continuation are both invalid UTF-8.
    const CommandLine line = parse({"--profile=w\xff", "a\xc3"});
    // Each invalid sequence becomes the UTF-8 encoding of U+FFFD, the replacement character.
    EXPECT_EQ(line.profile, "w\xef\xbf\xbd");
    EXPECT_EQ(line.start, "a\xef\xbf\xbd");
}

TEST(ParseCommandLine, SkipsTheProgramName) {
    const char* argv[] = {"sailing-fireflies", "--private", "x"};
    // The argc/argv overload drops argv[0], so "--private" and "x" are read as the arguments.
    const CommandLine line = parse_command_line(3, argv);
    EXPECT_TRUE(line.private_window);
    EXPECT_EQ(line.start, "x");
}

}  // namespace
}  // namespace sf::app
