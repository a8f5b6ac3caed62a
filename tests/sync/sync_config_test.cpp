// Pairing codes and device identifiers.
#include "sf/sync/sync_config.hpp"

#include "sf/base/codec.hpp"
#include "sf/sync/sync_state.hpp"
#include "support/damaged_files.hpp"
#include "support/temp_dir.hpp"
#include "support/unreadable.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <numeric>

using namespace sf::sync;

namespace {

// Bytes 0, 1, 2, … in order: a key whose pairing code is fixed and easy to check.
SyncKey counting_key() {
    SyncKey key{};
    std::iota(key.begin(), key.end(), std::uint8_t{0});
    return key;
}

// The code of counting_key, as the first test asserts. It has 13 groups of 4 symbols and 12
// dashes, 64 characters in all.
constexpr std::string_view kCountingCode = "AAAQ-EAYE-AUDA-OCAJ-BIFQ-YDIO-B4IB-CEQT-CQKR-MFYY-DENB-WHA5-DYPQ";

}  // namespace

// A 48-symbol code holds 30 bytes and a 56-symbol one holds 35 (5 bits per symbol), so these 52
// symbols hold 260 bits: the 32-byte key and 4 spare bits. For the all-0xFF key, the last symbol
// is one key bit followed by four zero bits, which is 16, written Q.
TEST(PairingCode, FormatsThirteenGroupsOfFour) {
    EXPECT_EQ(format_pairing_code(counting_key()), kCountingCode);
    SyncKey ones{};
    ones.fill(0xFF);
    EXPECT_EQ(format_pairing_code(ones), "7777-7777-7777-7777-7777-7777-7777-7777-7777-7777-7777-7777-777Q");
    EXPECT_EQ(pairing_qr_payload(counting_key()), "sailingfireflies-sync:" + std::string(kCountingCode));
}

// Because the last symbol carries one key bit and four zero bits, it can only be A (0) or Q (16).
// Both the bare code and the QR payload must parse back to the same key.
TEST(PairingCode, RoundTripsRandomKeys) {
    for (int i = 0; i < 200; ++i) {
        SyncKey key{};
        sf::base::random_fill(key.data(), key.size());
        const std::string code = format_pairing_code(key);
        ASSERT_EQ(code.size(), 64u);
        ASSERT_TRUE(code.back() == 'A' || code.back() == 'Q') << code;
        EXPECT_EQ(parse_pairing_code(code), key) << code;
        EXPECT_EQ(parse_pairing_code(pairing_qr_payload(key)), key) << code;
    }
}

// Lowercase, spaces or no separators, no-break and ideographic spaces, a line separator inside a
// group, stray dashes, surrounding whitespace and the prefix all parse to the counting key.
TEST(PairingCode, ReadsTheFormsPeopleTypePasteOrScan) {
    const std::string code(kCountingCode);
    std::string lower;
    // Only ASCII letters are lowered, so the result does not depend on the locale.
    for (char c : code) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    std::string spaced = code;
    std::replace(spaced.begin(), spaced.end(), '-', ' ');
    std::string bare;
    for (char c : code) {
        if (c != '-') bare += c;
    }
    // Puts U+00A0 before symbols 8, 16, 24… and U+3000 before symbols 4, 12, 20…, so the groups
    // are separated by non-ASCII spaces.
    std::string exotic_space;  // no-break space and ideographic space between groups
    for (std::size_t i = 0; i < bare.size(); ++i) {
        if (i > 0 && i % 8 == 0) exotic_space += "\u00A0";
        if (i > 0 && i % 8 == 4) exotic_space += "\u3000";
        exotic_space += bare[i];
    }
    const std::string cases[] = {
        code,
        "sailingfireflies-sync:" + code + "\n",
        "  \t" + code + "\r\n",
        lower,
        spaced,
        bare,
        exotic_space,
        "sailingfireflies-sync:" + lower,
        code.substr(0, 20) + "\u2028" + code.substr(20),
        "-" + code + "--",
    };
    for (const std::string& text : cases) EXPECT_EQ(parse_pairing_code(text), counting_key()) << text;
}

TEST(PairingCode, RefusesWhatIsNotExactlyAKey) {
    const std::string code(kCountingCode);
    std::string last_b = code;
    // B is 1, so one spare bit is set. The parser must refuse it rather than drop the bit.
    last_b.back() = 'B';  // spare bits not zero
    const std::string cases[] = {
        "",
        "   ",
        "sailingfireflies-sync:",
        "- - -- -",
        "SAILINGFIREFLIES-SYNC:" + code,  // the prefix is only removed in its exact case
        "Sailingfireflies-sync:" + code,
        last_b,
        code + "AAAA",                    // 56 symbols: 35 bytes
        code.substr(0, code.size() - 5),  // 48 symbols: 30 bytes
        code + "=",
        code.substr(0, 10) + "1" + code.substr(11),  // 1 is not base32
        code.substr(0, 10) + "\u00C9" + code.substr(11),
        "sailingfireflies-sync:sailingfireflies-sync:" + code,
        code + "_",
    };
    // Empty or separator-only text, the prefix alone or doubled, or in another letter case, wrong
    // lengths, padding, and characters outside base32 all give no key.
    for (const std::string& text : cases) EXPECT_EQ(parse_pairing_code(text), std::nullopt) << text;
}

// The cases accept 1 to 64 ASCII letters, digits, '-' and '_', and refuse anything else, including
// look-alike letters and an embedded NUL. A parsed identifier's text() must equal the input
// exactly.
TEST(DeviceId, AcceptsOnlyShortAsciiIdentifiers) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"", false},
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
        {"-_", true},
        {"Abc-123_xyz", true},
        {"a.b", false},
        {"a b", false},
        {"caf\u00E9", false},
        {"\u0430bc", false},  // Cyrillic a
        {"a/b", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        const auto id = DeviceId::parse(c.text);
        EXPECT_EQ(id.has_value(), c.valid) << c.text;
        if (id) {
            EXPECT_EQ(id->text(), c.text);
        }
    }
}

// Two generated identifiers must differ, be 16 lowercase hex characters, and pass DeviceId::parse.
TEST(DeviceId, GeneratedIdentifiersAreSixteenHexCharacters) {
    const auto a = DeviceId::generate();
    const auto b = DeviceId::generate();
    EXPECT_NE(a, b);
    for (const DeviceId& id : {a, b}) {
        ASSERT_EQ(id.text().size(), 16u);
        EXPECT_EQ(id.text().find_first_not_of("0123456789abcdef"), std::string::npos) << id.text();
        EXPECT_TRUE(DeviceId::parse(id.text()));
    }
}

// Keys appear in alphabetical order with two-space indents and no trailing newline. The key is
// written only as its pairing code, and the quotes in the device name are escaped.
TEST(SyncConfigFile, IsIndentedByTwoSpacesWithTheKeyOnlyAsItsCode) {
    SyncKey key{};
    std::iota(key.begin(), key.end(), std::uint8_t{0});
    const SyncConfig config{*DeviceId::parse("0123456789abcdef"), "Kitchen \"PC\"", "https://relay.example/", key};
    EXPECT_EQ(sync_config_text(config),
              "{\n"
              "  \"code\": \"AAAQ-EAYE-AUDA-OCAJ-BIFQ-YDIO-B4IB-CEQT-CQKR-MFYY-DENB-WHA5-DYPQ\",\n"
              "  \"device\": \"0123456789abcdef\",\n"
              "  \"device_name\": \"Kitchen \\\"PC\\\"\",\n"
              "  \"relay_url\": \"https://relay.example/\"\n"
              "}");
}

// Removing a file that does not exist counts as success. A folder at the path gives the OS error
// and is left in place.
TEST(SyncConfigFile, RemovingAMissingFileSucceedsAndAFolderInItsPlaceFails) {
    const sf::test::TempDir dir;
    const auto path = dir / "sync.json";
    EXPECT_TRUE(remove_sync_config(path));
    sf::test::write_file(path, "{}");
    EXPECT_TRUE(remove_sync_config(path));
    EXPECT_FALSE(std::filesystem::exists(path));
    std::filesystem::create_directory(path);
    const auto removed = remove_sync_config(path);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message(), "Is a directory (os error 21)");
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

namespace {

// A random key and a generated identifier, so each call gives a different config.
SyncConfig sample_config() {
    SyncKey key{};
    sf::base::random_fill(key.data(), key.size());
    return SyncConfig{DeviceId::generate(), "Laptop", "https://relay.example", key};
}

bool same(const SyncConfig& a, const SyncConfig& b) {
    return a.device == b.device && a.device_name == b.device_name && a.relay_url == b.relay_url && a.key == b.key;
}

// Captures standard error, where the sync code writes its warnings, so the tests can check what
// was logged.
std::string captured_stderr_of(const std::function<void()>& run) {
    testing::internal::CaptureStderr();
    run();
    return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(SyncConfigFile, SavesOwnerOnlyAndLoadsBack) {
    const sf::test::TempDir dir;
    // The profile folder does not exist yet, so saving must create it.
    const auto path = dir / "profile" / "sync.json";
    const SyncConfig config = sample_config();
    ASSERT_TRUE(save_sync_config(path, config));
    EXPECT_EQ(sf::test::read_file(path), sync_config_text(config));
    // Only the owner's read and write bits may be set, that is 0600.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const auto loaded = load_sync_config(path);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(same(*loaded, config));

    // A file that an older version left readable by everyone is replaced by an owner-only one.
    std::filesystem::permissions(path, std::filesystem::perms::all);
    // Saving over a file with every permission bit set must bring it back to 0600.
    ASSERT_TRUE(save_sync_config(path, sample_config()));
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(SyncConfigFile, SaveFailuresNameThePath) {
    const sf::test::TempDir dir;
    sf::test::write_file(dir / "file", "x");
    // The parent path is a regular file, so the save cannot create its folder. The error message
    // must start with the full path and ": ".
    const auto saved = save_sync_config(dir / "file" / "sync.json", sample_config());
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().message().starts_with((dir / "file" / "sync.json").string() + ": ")) << saved.error().message();
}

TEST(SyncConfigFile, ReadsWhatIsValidAndTurnsSyncOffOtherwise) {
    const sf::test::TempDir dir;
    const auto path = dir / "sync.json";
    const std::string code(kCountingCode);
    // Each case gives the file's content, whether it loads, and a warning expected in the log.
    const struct {
        std::string file;  // empty: no file at all
        bool loads;
        std::string warning;  // expected in the log; empty: nothing logged
    } cases[] = {
        {"", false, ""},
        {R"({"code":")" + code + R"(","device":"dev-1","device_name":" Pad ","relay_url":" x ","extra":[1]})", true, ""},
        {R"({"relay_url":"","device_name":"","device":"d","code":")" + code + R"("})", true, ""},
        {R"([")" + code + R"(","d","n","u"])", true, ""},
        {R"({"code":")" + code + R"(","device":"d","device_name":"n"})", false,
         "sync settings: missing field `relay_url` at line 1 column 106"},
        {R"({"code":")" + code + R"(","code":")" + code + R"(","device":"d","device_name":"n","relay_url":"u"})", false,
         "sync settings: duplicate field `code` at line 1 column 81"},
        {R"({"code":")" + code.substr(4) + R"(","device":"d","device_name":"n","relay_url":"u"})", false, ""},
        {R"({"code":")" + code + R"(","device":"d.e","device_name":"n","relay_url":"u"})", false, ""},
        {R"({"code":")" + code + R"(","device":"","device_name":"n","relay_url":"u"})", false, ""},
        {"\"" + code + "\"", false, "sync settings: invalid type: string, expected struct ConfigDto at line 1 column 66"},
        {"{", false, "sync settings: EOF while parsing an object at line 1 column 1"},
        {"\xff", false, "sync settings: " + path.string() + ": stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(path);
        if (!c.file.empty()) sf::test::write_file(path, c.file);
        std::optional<SyncConfig> loaded;
        const std::string log = captured_stderr_of([&] { loaded = load_sync_config(path); });
        EXPECT_EQ(loaded.has_value(), c.loads) << c.file;
        if (c.warning.empty()) {
            EXPECT_EQ(log, "") << c.file;
        } else {
            EXPECT_NE(log.find(c.warning), std::string::npos) << log << "\nwanted: " << c.warning;
            EXPECT_NE(log.find("sync::config"), std::string::npos) << log;
        }
        // Symbols 5 to 24 of the code must never appear in the log, whatever the case.
        EXPECT_EQ(log.find(code.substr(5, 20)), std::string::npos) << log;
    }
    // The valid file loads its fields unchanged, and the code decodes to the counting key.
    const std::string valid = R"({"code":")" + code + R"(","device":"dev-1","device_name":" Pad ","relay_url":" x "})";
    sf::test::write_file(path, valid);
    const auto loaded = load_sync_config(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->device.text(), "dev-1");
    EXPECT_EQ(loaded->device_name, " Pad ");
    EXPECT_EQ(loaded->relay_url, " x ");
    SyncKey key{};
    std::iota(key.begin(), key.end(), std::uint8_t{0});
    EXPECT_EQ(loaded->key, key);

    // A folder at the path fails to load, and the log names the path and the OS error.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    const std::string log = captured_stderr_of([&] { EXPECT_FALSE(load_sync_config(path)); });
    EXPECT_NE(log.find("sync settings: " + path.string() + ": Is a directory (os error 21)"), std::string::npos) << log;
}

namespace {

// A fixed time, so a set-aside copy is named sync.json.corrupt-1700000000.
class FixedClock final : public sf::application::Clock {
public:
    std::uint64_t now() const override { return 1'700'000'000; }
};

}  // namespace

// Turning sync on over a file that holds no usable settings keeps that file aside, owner-only
// (it may hold a group's code), with a notice; a valid file is replaced without a copy.
TEST(SyncConfigFile, SavingOverADamagedFileKeepsItAside) {
    const std::string code(kCountingCode);
    const struct {
        std::string file;
        bool damaged;
    } cases[] = {
        {"{", true},
        {"\xff", true},
        {"\"" + code + "\"", true},
        {R"({"code":")" + code.substr(4) + R"(","device":"d","device_name":"n","relay_url":"u"})", true},
        {R"({"code":")" + code + R"(","device":"","device_name":"n","relay_url":"u"})", true},
        {R"({"code":")" + code + R"(","device":"d","device_name":"n","relay_url":"u"})", false},
    };
    // Each case gets its own folder, so a copy from one case cannot satisfy the next.
    for (const auto& c : cases) {
        const sf::test::TempDir dir;
        const auto path = dir / "sync.json";
        const auto copy = dir / "sync.json.corrupt-1700000000";
        sf::test::write_file(path, c.file);
        // This context does not set files aside at load, so any setting aside happens during the
        // save.
        const sf::storage::StoreContext context{std::make_shared<sf::application::StoreNotices>(),
                                                std::make_shared<FixedClock>()};
        const SyncConfig config = sample_config();
        std::expected<void, sf::base::RepositoryError> saved;
        const std::string log = captured_stderr_of([&] { saved = save_sync_config(path, config, context); });
        ASSERT_TRUE(saved) << saved.error().message();
        EXPECT_EQ(sf::test::read_file(path), sync_config_text(config)) << c.file;
        const auto notices = context.notices->take();
        // A damaged file is copied aside with its original bytes at 0600. One notice names the
        // copy, and the log says "kept as".
        if (c.damaged) {
            ASSERT_TRUE(std::filesystem::exists(copy)) << c.file;
            EXPECT_EQ(sf::test::read_file(copy), c.file);
            EXPECT_EQ(std::filesystem::status(copy).permissions() & std::filesystem::perms::all,
                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
            ASSERT_EQ(notices.size(), 1u) << c.file;
            EXPECT_NE(notices[0].find("sync.json.corrupt-1700000000"), std::string::npos) << notices[0];
            EXPECT_NE(log.find("kept as"), std::string::npos) << log;
        } else {
            // A valid file is simply replaced, with no copy and no notice.
            EXPECT_FALSE(std::filesystem::exists(copy)) << c.file;
            EXPECT_TRUE(notices.empty()) << c.file;
        }
        // Neither the log nor the notice shows the code.
        EXPECT_EQ(log.find(code.substr(5, 20)), std::string::npos) << log;
        // The notices must not show the code either.
        for (const std::string& notice : notices) EXPECT_EQ(notice.find(code.substr(5, 20)), std::string::npos);
    }
}

// A damaged sync.json may hold the only copy of a group's code. A window that writes the
// profile sets it aside at start and says so, whatever the damage; one that cannot be read
// is told and left as it is, and turning sync on does not replace it.
TEST(SyncConfigFile, ADamagedFileIsSetAsideAtStartAndTold) {
    const std::string code(kCountingCode);
    const std::string good = R"({"code":")" + code + R"(","device":"d","device_name":"n","relay_url":"u"})";
    // sf::test::every_damage builds each kind of damage from a cut-off start of the file and the
    // good text.
    const std::vector<sf::test::Damage> kinds = sf::test::every_damage(R"({"code":")" + code.substr(0, 20), good);
    for (const sf::test::Damage& d : kinds) {
        SCOPED_TRACE(d.name);
        const sf::test::TempDir dir;
        const auto path = dir / "sync.json";
        const auto copy = dir / "sync.json.corrupt-1700000000";
        sf::test::damage(path, d);
        const sf::storage::StoreContext context{std::make_shared<sf::application::StoreNotices>(),
                                                std::make_shared<FixedClock>(), /*set_aside_on_load=*/true};
        std::optional<sf::test::NoFileOverride> no_override;
        // Unreadable kinds need NoFileOverride in place. Where a mode 000 file can still be read,
        // the test cannot run, so it is skipped.
        if (d.unreadable) {
            no_override.emplace();
            if (!sf::test::NoFileOverride::works(path)) GTEST_SKIP() << "a mode 000 file is read anyway here";
        }
        std::optional<SyncConfig> loaded;
        const std::string log = captured_stderr_of([&] { loaded = SyncState::load(path, SyncClock::now(), context).config; });
        EXPECT_FALSE(loaded);
        const auto notices = context.notices->take();
        ASSERT_EQ(notices.size(), 1u);
        // The notice says the file cannot be read, is a folder, or is damaged, depending on the
        // kind of damage.
        EXPECT_TRUE(notices[0].starts_with("Sync settings: " + path.string() +
                                           (d.unreadable ? " cannot be read (" : d.folder ? " is a folder" : " is damaged (")))
            << notices[0];
        EXPECT_EQ(log.find(code.substr(5, 10)), std::string::npos) << log;
        EXPECT_EQ(notices[0].find(code.substr(5, 10)), std::string::npos) << notices[0];
        // An unreadable file is neither copied nor overwritten. After chmod 0600 it still holds
        // the good text.
        if (d.unreadable) {
            EXPECT_FALSE(std::filesystem::exists(copy));
            // Turning sync on refuses to write over what it cannot read.
            EXPECT_FALSE(save_sync_config(path, sample_config(), context));
            ::chmod(path.c_str(), 0600);
            EXPECT_EQ(sf::test::read_file(path), good);
            continue;
        }
        // Every other kind is moved to the copy's name, and a folder keeps what was inside it.
        EXPECT_FALSE(std::filesystem::exists(path));
        if (d.folder) {
            EXPECT_EQ(sf::test::read_file(copy / "inside"), "kept");
        } else {
            EXPECT_EQ(sf::test::read_file(copy), d.bytes);
            EXPECT_EQ(std::filesystem::status(copy).permissions() & std::filesystem::perms::all,
                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        }
        // Turning sync on now writes the new settings beside the copy, which stays.
        ASSERT_TRUE(save_sync_config(path, sample_config(), context));
        EXPECT_TRUE(std::filesystem::exists(copy));
        EXPECT_TRUE(context.notices->take().empty());
    }
}
