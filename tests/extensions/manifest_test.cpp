/*
 * Tests manifest reading and the helpers built on it. read_manifest loads manifest.json from an
 * extension folder and reports failures under the file's bare name. manifest_str walks a key path
 * to a non-empty string. Localisation replaces whole-text "__MSG_key__" placeholders from the
 * catalogue of the locale that extension_locale picks, and summaries use both.
 * choose_extension_icon ranks entries parsed by parse_icon_entry; extension_file_path and
 * manifest_problem keep file references under the folder and describe unreadable manifests by full
 * path. Each test makes its own TempDir, so no state is shared between tests.
 */
#include <gtest/gtest.h>

#include <optional>

#include "package_builder.hpp"
#include "sf/extensions/extension_manifest.hpp"
#include "support/damaged_files.hpp"
#include "support/temp_dir.hpp"
#include "support/unreadable.hpp"

namespace sf::extensions {
namespace {

using base::json::Value;
using test::TempDir;
using test::write_file;
using test::write_tree;

// The parse result is dereferenced without a check, so every literal passed here must be valid
// JSON.
Manifest parse(std::string_view text) { return *base::json::parse_value(text); }

// The object is preceded by two byte order marks, so reading must skip repeated marks, not only
// the first one.
TEST(ExtensionManifest, ReadsTheObjectAfterAnyNumberOfByteOrderMarks) {
    TempDir dir;
    write_file(dir / "manifest.json", "\xEF\xBB\xBF\xEF\xBB\xBF{\"name\":\"A\"}");
    auto manifest = read_manifest(dir.path());
    // ASSERT ends the test before the dereference below when the read failed, and prints the error
    // message.
    ASSERT_TRUE(manifest) << manifest.error().message();
    EXPECT_EQ(manifest_str(*manifest, {"name"}), "A");
}

// Every failure stage names the file as the bare "manifest.json", never the full path: a missing
// file, JSON that is not an object, truncated JSON and bytes that are not UTF-8.
TEST(ExtensionManifest, ReadErrorsNameTheFile) {
    TempDir dir;
    // Nothing has been written yet, so this is the missing-file case; the message carries the OS
    // error text and number.
    EXPECT_EQ(read_manifest(dir.path()).error().message(), "manifest.json: No such file or directory (os error 2)");
    write_file(dir / "manifest.json", "[1]");
    EXPECT_EQ(read_manifest(dir.path()).error().message(), "manifest.json is not an object");
    write_file(dir / "manifest.json", "{\"name\":");
    // The text "{\"name\":" is eight bytes long, so the parser reaches end of input at column 8.
    EXPECT_EQ(read_manifest(dir.path()).error().message(), "manifest.json: EOF while parsing a value at line 1 column 8");
    write_file(dir / "manifest.json", "{\"name\":\"\xFF\"}");
    // The \xFF byte inside the string value fails UTF-8 decoding, which is reported instead of a
    // JSON syntax error.
    EXPECT_EQ(read_manifest(dir.path()).error().message(), "manifest.json: stream did not contain valid UTF-8");
}

// A value comes back only when each step is an object member and the last one is a non-empty
// string. Empty strings, numbers, stepping into a string and missing keys all give nullopt.
TEST(ExtensionManifest, ManifestStrNeedsANonEmptyStringAtTheEndOfThePath) {
    const Manifest m = parse(R"({"a":{"b":"x","e":"","n":1},"s":"top"})");
    EXPECT_EQ(manifest_str(m, {"a", "b"}), "x");
    EXPECT_EQ(manifest_str(m, {"s"}), "top");
    EXPECT_EQ(manifest_str(m, {"a", "e"}), std::nullopt);
    EXPECT_EQ(manifest_str(m, {"a", "n"}), std::nullopt);
    // "s" is a string, so asking it for member "b" fails rather than yielding "top".
    EXPECT_EQ(manifest_str(m, {"s", "b"}), std::nullopt);
    EXPECT_EQ(manifest_str(m, {"a", "missing"}), std::nullopt);
}

// One localisation case: manifest text, files written into the extension folder, input text and
// expected output. The name doubles as the gtest parameter name, so it must be a unique
// identifier.
struct LocaleCase {
    const char* name;
    const char* manifest;
    std::vector<test::ZipEntry> files;
    const char* text;
    const char* expected;
};
// Lets gtest print a failing case by its name instead of the struct's raw bytes.
void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.name; }

class Localisation : public testing::TestWithParam<LocaleCase> {};

// Each case writes its files into a fresh folder, then localises c.text against the parsed
// manifest.
TEST_P(Localisation, ReplacesWholeTextPlaceholders) {
    const LocaleCase& c = GetParam();
    TempDir dir;
    write_tree(dir.path(), c.files);
    EXPECT_EQ(localize_manifest_string(dir.path(), parse(c.manifest), c.text), c.expected);
}

// A shared English catalogue: one normal message, one empty message and one entry without a
// "message" member.
const std::vector<test::ZipEntry> kEnglish = {
    {"_locales/en/messages.json", R"({"appName":{"message":"Hello"},"empty":{"message":""},"other":{"x":1}})"}};

// Only text that is exactly "__MSG_" + key + "__" is replaced, and keys match without regard to
// case. When the key has no message, no entry or no catalogue, the bare key comes back, e.g.
// "__MSG_nope__" gives "nope". The seven-byte "__MSG__" is left unchanged, while "__MSG___" names
// the empty key. A default_locale that is empty or not one plain name falls back to "en".
INSTANTIATE_TEST_SUITE_P(
    Cases, Localisation,
    testing::Values(
        LocaleCase{"plain", "{}", kEnglish, "plain", "plain"},
        LocaleCase{"exact", "{}", kEnglish, "__MSG_appName__", "Hello"},
        LocaleCase{"case_insensitive", "{}", kEnglish, "__MSG_APPNAME__", "Hello"},
        LocaleCase{"empty_message", "{}", kEnglish, "__MSG_empty__", ""},
        LocaleCase{"no_message_member", "{}", kEnglish, "__MSG_other__", "other"},
        LocaleCase{"unknown_key", "{}", kEnglish, "__MSG_nope__", "nope"},
        LocaleCase{"no_catalogue", "{}", {}, "__MSG_appName__", "appName"},
        LocaleCase{"no_final_underscores", "{}", kEnglish, "__MSG_appName", "__MSG_appName"},
        LocaleCase{"seven_bytes", "{}", kEnglish, "__MSG__", "__MSG__"},
        LocaleCase{"empty_key", "{}", {{"_locales/en/messages.json", R"({"":{"message":"E"}})"}}, "__MSG___", "E"},
        LocaleCase{"bom_in_catalogue", "{}", {{"_locales/en/messages.json", "\xEF\xBB\xBF{\"k\":{\"message\":\"B\"}}"}},
                   "__MSG_k__", "B"},
        LocaleCase{"default_locale", R"({"default_locale":"de"})",
                   {{"_locales/de/messages.json", R"({"k":{"message":"Hallo"}})"}, kEnglish[0]}, "__MSG_k__", "Hallo"},
        LocaleCase{"empty_default_locale_is_en", R"({"default_locale":""})", kEnglish, "__MSG_appName__", "Hello"},
        // The first key in byte order answers, even without a message.
        LocaleCase{"case_twins", "{}", {{"_locales/en/messages.json", R"({"KEY":{"x":1},"key":{"message":"low"}})"}},
                   "__MSG_key__", "key"},
        LocaleCase{"catalogue_not_object", "{}", {{"_locales/en/messages.json", "[]"}}, "__MSG_k__", "k"},
        // A locale that would leave the extension folder counts as none: "en" is read.
        LocaleCase{"locale_leaving_folder", R"({"default_locale":"../../outside"})",
                   {{"outside/messages.json", R"({"k":{"message":"stolen"}})"},
                    {"_locales/en/messages.json", R"({"k":{"message":"safe"}})"}},
                   "__MSG_k__", "safe"},
        LocaleCase{"absolute_locale", R"({"default_locale":"/tmp"})",
                   {{"_locales/en/messages.json", R"({"k":{"message":"safe"}})"}}, "__MSG_k__", "safe"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// extension_locale keeps default_locale only when it is a string that forms one plain path
// component. "a/b", "../x", ".", a name with a space and a non-string all become "en". "en-GB" is
// kept even though no catalogue exists for it.
TEST(ExtensionLocale, OnlyOnePlainComponentNamesTheCatalogue) {
    TempDir dir;
    // "Title" and "title" fold to one key, and the accented upper-case key shows that folding
    // reaches beyond ASCII.
    write_tree(dir.path(), {{"_locales/en/messages.json", R"({"Title":{"message":"Upper"},"title":{"message":"lower"},
                                                                "\u00c9T\u00c9":{"message":"accent"}})"},
                            {"_locales/pt_BR/messages.json", R"({"k":{"message":"br"}})"},
                            {"_locales/a/b/messages.json", R"({"k":{"message":"nested"}})"}});
    // Each pair holds manifest text and the locale expected from it.
    const std::pair<std::string_view, std::string_view> locales[] = {
        {R"({"default_locale":"pt_BR"})", "pt_BR"}, {R"({"default_locale":"en-GB"})", "en-GB"},
        {R"({"default_locale":"a/b"})", "en"},      {R"({"default_locale":"../x"})", "en"},
        {R"({"default_locale":"."})", "en"},        {R"({"default_locale":"de DE"})", "en"},
        {R"({"default_locale":7})", "en"},          {"{}", "en"},
    };
    // The manifest text is streamed on failure so the failing pair can be told apart.
    for (const auto& [manifest, locale] : locales) EXPECT_EQ(extension_locale(parse(manifest)), locale) << manifest;

    // "a/b" is refused, so the en catalogue is loaded. Its keys come back lower-cased, and the
    // folded "title" keeps the message "lower".
    test::write_file(dir / "manifest.json", R"({"name":"n","default_locale":"a/b"})");
    EXPECT_EQ(load_extension_messages(dir.path()),
              parse(R"({"title":{"message":"lower"},"\u00e9t\u00e9":{"message":"accent"}})"));
    test::write_file(dir / "manifest.json", R"({"name":"n","default_locale":"pt_BR"})");
    EXPECT_EQ(load_extension_messages(dir.path()), parse(R"({"k":{"message":"br"}})"));
    // "de" is a valid name with no catalogue, so the result is an empty object; nothing falls back
    // to en here.
    test::write_file(dir / "manifest.json", R"({"name":"n","default_locale":"de"})");
    EXPECT_EQ(load_extension_messages(dir.path()), parse("{}"));
}

// Name and description are localised from the en catalogue. The empty "action" popup gives way to
// browser_action's "pop.html", and options_ui without a page gives way to options_page. The
// expected fields are name, version, description, popup and options page.
TEST(ExtensionManifest, SummaryLocalisesNameAndDescription) {
    TempDir dir;
    write_tree(dir.path(), {{"manifest.json", R"({"name":"__MSG_n__","description":"__MSG_d__","version":"2.1",
        "action":{"default_popup":""},"browser_action":{"default_popup":"pop.html"},
        "options_ui":{"open_in_tab":true},"options_page":"opt.html"})"},
                            {"_locales/en/messages.json", R"({"n":{"message":"Name"},"d":{"message":"Desc"}})"}});
    auto summary = read_manifest_summary(dir.path());
    ASSERT_TRUE(summary) << summary.error().message();
    EXPECT_EQ(*summary, (ManifestSummary{"Name", "2.1", "Desc", "pop.html", "opt.html"}));
}

TEST(ExtensionManifest, SummaryDefaultsAndMissingName) {
    TempDir dir;
    // options_ui.page is taken over options_page. A missing version and description become empty
    // strings, and no popup gives nullopt.
    write_file(dir / "manifest.json", R"({"name":"N","options_ui":{"page":"o.html"},"options_page":"p.html"})");
    EXPECT_EQ(*read_manifest_summary(dir.path()), (ManifestSummary{"N", "", "", std::nullopt, "o.html"}));
    // Empty, non-string and absent names fail alike, so name is the one field the summary
    // requires.
    for (const char* text : {R"({"name":""})", R"({"name":3})", "{}"}) {
        write_file(dir / "manifest.json", text);
        EXPECT_EQ(read_manifest_summary(dir.path()).error().message(), "the manifest has no name") << text;
    }
}

// A key must be decimal digits with at most one leading '+' and must fit in 32 unsigned bits:
// 4294967295 passes and 4294967296 fails. A non-string path also gives nullopt.
TEST(ExtensionManifest, IconEntries) {
    const Value path = "i.png";
    EXPECT_EQ(parse_icon_entry("16", path), (IconCandidate{16, "i.png"}));
    EXPECT_EQ(parse_icon_entry("+48", path), (IconCandidate{48, "i.png"}));
    EXPECT_EQ(parse_icon_entry("4294967295", path), (IconCandidate{4294967295u, "i.png"}));
    for (const char* bad : {"", "+", "-16", " 16", "16px", "4294967296", "++1"}) {
        EXPECT_EQ(parse_icon_entry(bad, path), std::nullopt) << bad;
    }
    EXPECT_EQ(parse_icon_entry("16", Value(16)), std::nullopt);
}

// An expected value of nullopt means no icon is chosen.
struct IconCase {
    const char* name;
    const char* manifest;
    std::optional<std::string> expected;
};
void PrintTo(const IconCase& c, std::ostream* os) { *os << c.name; }

class IconChoice : public testing::TestWithParam<IconCase> {};

TEST_P(IconChoice, PicksThePreferredPath) {
    EXPECT_EQ(choose_extension_icon(parse(GetParam().manifest)), GetParam().expected);
}

// A string action default_icon is used directly, even when empty. An object with no usable entry
// gives way to browser_action, and a non-object action gives way to page_action. Among sizes, 32
// beats all others listed, 38 beats 48 and 128, 19 beats 16, and 128 beats 16. Equal sizes keep
// the first key. Candidates containing ".." are passed over, and leading slashes are stripped.
INSTANTIATE_TEST_SUITE_P(
    Cases, IconChoice,
    testing::Values(
        IconCase{"none", "{}", std::nullopt},
        IconCase{"largest_of_16_128", R"({"icons":{"16":"a","128":"b"}})", "b"},
        IconCase{"19_over_16", R"({"icons":{"16":"a","19":"b"}})", "b"},
        IconCase{"preference_order", R"({"icons":{"16":"16","19":"19","32":"32","38":"38","48":"48","128":"128"}})",
                 "32"},
        IconCase{"38_before_48", R"({"icons":{"48":"48","38":"38","128":"128"}})", "38"},
        IconCase{"equal_rank_keeps_key_order", R"({"icons":{"+32":"plus","32":"plain"}})", "plus"},
        IconCase{"action_string_with_slash", R"({"action":{"default_icon":"/a.png"},"icons":{"32":"b"}})", "a.png"},
        IconCase{"empty_string_yields_itself", R"({"action":{"default_icon":""},"icons":{"32":"b"}})", ""},
        IconCase{"browser_action_object", R"({"action":{"default_icon":{"x":"y"}},"browser_action":{"default_icon":
                 {"16":"ba16"}},"icons":{"32":"i"}})",
                 "ba16"},
        IconCase{"page_action", R"({"action":3,"page_action":{"default_icon":"pa"}})", "pa"},
        IconCase{"no_candidates", R"({"icons":{"a":"x","-1":"y"}})", std::nullopt},
        // Paths that would leave the extension folder are not paths.
        IconCase{"dotdot_string_skipped", R"({"action":{"default_icon":"../../etc/passwd"},"icons":{"32":"ok"}})", "ok"},
        IconCase{"dotdot_candidate_skipped", R"({"icons":{"32":"/../x","16":"in/16.png"}})", "in/16.png"},
        // An absolute path is never given back: its leading '/' name the extension's root.
        IconCase{"absolute_string", R"({"action":{"default_icon":"/etc/passwd"}})", "etc/passwd"},
        IconCase{"absolute_candidate", R"({"icons":{"32":"//etc/shadow","16":"b"}})", "etc/shadow"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// std::filesystem's operator/ would replace the folder if the right-hand side were absolute. Each
// chosen path must therefore be relative, so joining it keeps it under "/ext" however many leading
// slashes it had.
TEST(ExtensionManifest, TheChosenIconJoinsInsideTheFolder) {
    const std::filesystem::path folder = "/ext";
    for (const char* manifest : {R"({"action":{"default_icon":"/etc/passwd"}})",
                                 R"({"browser_action":{"default_icon":{"32":"///etc/passwd"}}})",
                                 R"({"icons":{"128":"/etc/passwd"}})"}) {
        const auto chosen = choose_extension_icon(parse(manifest));
        ASSERT_TRUE(chosen) << manifest;
        EXPECT_FALSE(std::filesystem::path(*chosen).is_absolute()) << manifest;
        EXPECT_EQ(folder / *chosen, std::filesystem::path("/ext/etc/passwd")) << manifest;
    }
}

// Leading slashes are dropped, and "." as well as names that merely contain ".." are kept as
// written. Any ".." component is refused, even "a/.." which would end at the root.
TEST(ExtensionManifest, ExtensionFilePathsStayInside) {
    const std::filesystem::path folder = "/ext";
    EXPECT_EQ(extension_file_path(folder, "//icons/a.png"), std::filesystem::path("/ext/icons/a.png"));
    EXPECT_EQ(extension_file_path(folder, "a/./b..c/d"), std::filesystem::path("/ext/a/./b..c/d"));
    EXPECT_EQ(extension_file_path(folder, "../a"), std::nullopt);
    EXPECT_EQ(extension_file_path(folder, "a/../../b"), std::nullopt);
    EXPECT_EQ(extension_file_path(folder, "a/.."), std::nullopt);
    // The explicit length 3 keeps the embedded NUL that a C string would stop at; such a path is
    // refused.
    EXPECT_EQ(extension_file_path(folder, std::string_view("a\0b", 3)), std::nullopt);
}

}  // namespace
}  // namespace sf::extensions

namespace sf::extensions {
namespace {

// An installed extension whose manifest does not read cannot run: what is wrong names the
// manifest's full path, for the user to find, whatever the damage.
TEST(ManifestProblem, NamesTheInstalledManifestForEveryDamage) {
    // The damage kinds come from test::every_damage, given a cut-off prefix of good and good
    // itself. A non-object array is added by hand.
    const std::string good = R"({"name":"A","version":"1","manifest_version":3})";
    std::vector<test::Damage> kinds = test::every_damage(R"({"name":"A","vers)", good);
    kinds.push_back({"not an object", "[1]"});
    // Each kind gets a fresh folder, and SCOPED_TRACE attaches the kind's name to any failure.
    for (const test::Damage& d : kinds) {
        SCOPED_TRACE(d.name);
        TempDir dir;
        const auto manifest = dir / "manifest.json";
        test::damage(manifest, d);
        std::optional<test::NoFileOverride> no_override;
        // NoFileOverride is held for the iteration of an unreadable kind. If the file still reads,
        // GTEST_SKIP ends the whole test, including the missing and fine checks below.
        if (d.unreadable) {
            no_override.emplace();
            if (!test::NoFileOverride::works(manifest)) GTEST_SKIP() << "a mode 000 file is read anyway here";
        }
        const auto problem = manifest_problem(dir.path());
        ASSERT_TRUE(problem);
        // Unlike read_manifest's bare file name, the message must begin with the manifest's full
        // path followed by ": " or " is".
        EXPECT_TRUE(problem->starts_with(manifest.string() + ": ") || problem->starts_with(manifest.string() + " is"))
            << *problem;
    }
    TempDir missing;
    // The missing-file case uses the full path with the OS error text.
    EXPECT_EQ(manifest_problem(missing.path()), (missing / "manifest.json").string() + ": No such file or directory (os error 2)");
    TempDir fine;
    write_file(fine / "manifest.json", good);
    // A readable object manifest yields no problem at all.
    EXPECT_EQ(manifest_problem(fine.path()), std::nullopt);
}

}  // namespace
}  // namespace sf::extensions
