/*
 * Exercises the element-hiding engine: a fixture filter list goes through FilterSet into Engine,
 * and each page address is checked for its site selectors, whether generic hiding stays on, and
 * which generic selectors that site turns off. The same page table is run against an engine loaded
 * back from its serialised bytes, so built and loaded engines must give the same answers. The test
 * rebuilds the serialised header itself (mark, version text, payload digest, length). It then
 * damages each part, and the payload behind a valid header, and expects a specific LoadError for
 * each.
 */
#include <sf/blocker/filters/hiding_engine.hpp>

#include <sf/base/codec.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace sf::blocker::filters {
namespace {

using Strings = std::vector<std::string>;

// Each line covers one rule form the page table relies on. There are generic ## filters, ~
// exclusions, site and subdomain filters, and #@# exceptions with and without sites. There are
// wildcard-suffix entities, an internationalised host and a procedural :has-text filter. There are
// @@ network exceptions carrying generichide, elemhide, document or specifichide, including one
// cancelled by badfilter and ones limited by domain= or third-party.
constexpr std::string_view kFixture = R"(! element hiding fixture
##.generic-ad
##.shared
~quiet.example##.loud-ad
~quiet.example##.twice
~loud.example##.twice
example.com##.site-ad
example.com,~sub.example.com##.not-on-sub
sub.example.com##.shared
example.com#@#.generic-ad
other.org#@#.site-ad
google.*##.entity-ad
bücher.example##.idn-ad
##.killed
example.com##.killed
#@#.killed
x.com##.ad:has-text(Sponsored)
@@||nogeneric.example^$generichide
nogeneric.example##.still-specific
@@||nothing.example^$elemhide
nothing.example##.never
@@||whole.example^$document
whole.example##.never-either
@@||nospecific.example^$specifichide
nospecific.example##.gone
@@|https://path.example/private/$elemhide
path.example##.path-ad
@@||cancelled.example^$generichide
@@||cancelled.example^$generichide,badfilter
@@||scoped.example^$generichide,domain=in.scoped.example
@@||ads.example^$generichide,third-party
@@$generichide,domain=listed.example|yahoo.*
)";

// Builds a fresh engine on each call. Tests that need the same answers from a loaded engine
// serialise this one.
Engine fixture_engine() {
    FilterSet set;
    set.add_filter_list(kFixture);
    return Engine::from_filter_set(set);
}

// Turns a list of views into owned strings, so results compare with EXPECT_EQ against the expected
// lists and print on failure.
Strings strings(const std::vector<std::string_view>& v) { return Strings(v.begin(), v.end()); }

// One expected answer of hide_selectors: the site-specific selectors, whether generic hiding
// applies, and the generic selectors the site excepts.
struct PageCase {
    std::string_view url;
    Strings selectors;
    bool generic;
    Strings generic_exceptions;
};

// Worked cases: sub.example.com gets .shared from its own filter and .site-ad from example.com,
// but not .not-on-sub, which excludes it. example.com's #@#.generic-ad holds there too. No site
// gets .killed, since the site-less #@# removes it everywhere. On quiet.example one of the two
// .twice filters is excluded, so .twice stays generic and only .loud-ad is excepted.
// cancelled.example keeps generic hiding because badfilter cancels its exception.
const std::vector<PageCase>& page_cases() {
    static const std::vector<PageCase> cases{
        {"https://example.com/", {".not-on-sub", ".site-ad"}, true, {".generic-ad"}},
        {"https://EXAMPLE.com/page?x=1", {".not-on-sub", ".site-ad"}, true, {".generic-ad"}},
        {"https://example.com./", {".not-on-sub", ".site-ad"}, true, {".generic-ad"}},
        // Subdomains inherit their parents' filters and exceptions, less those excluded.
        {"https://sub.example.com/x", {".shared", ".site-ad"}, true, {".generic-ad"}},
        {"https://badexample.com/", {}, true, {}},
        {"https://www.google.co.uk/", {".entity-ad"}, true, {}},
        {"https://google.com/", {".entity-ad"}, true, {}},
        {"https://google.evil.com/", {}, true, {}},
        {"https://bücher.example/", {".idn-ad"}, true, {}},
        {"https://xn--bcher-kva.example/", {".idn-ad"}, true, {}},
        // ".twice" has two generic filters; it stays on where only one is excluded.
        {"https://quiet.example/", {}, true, {".loud-ad"}},
        {"https://loud.example/", {}, true, {}},
        {"https://nogeneric.example/", {".still-specific"}, false, {}},
        {"https://user:pw@nogeneric.example/", {".still-specific"}, false, {}},
        {"https://nogeneric.example@ads.example/", {}, true, {}},
        {"https://nothing.example/", {}, false, {}},
        {"https://whole.example/a", {}, false, {}},
        {"https://nospecific.example/", {}, true, {}},
        {"https://path.example/private/page", {}, false, {}},
        {"https://path.example/public", {".path-ad"}, true, {}},
        {"https://cancelled.example/", {}, true, {}},
        {"https://in.scoped.example/", {}, false, {}},
        {"https://out.scoped.example/", {}, true, {}},
        {"https://www.listed.example/", {}, false, {}},
        {"https://yahoo.co.jp/", {}, false, {}},
        {"https://unlisted.example/", {}, true, {}},
        // A page is never third-party to itself.
        {"https://ads.example/", {}, true, {}},
        {"file:///tmp/page.html", {}, true, {}},
        {"not an address", {}, true, {}},
        {"", {}, true, {}},
    };
    // Static, so the table is built once and shared by the built-engine and loaded-engine tests.
    return cases;
}

// Runs every page case against the given engine, tagging each failure with its address so the
// failing row can be found.
void expect_pages(const Engine& engine) {
    for (const auto& c : page_cases()) {
        const auto h = engine.hide_selectors(c.url);
        EXPECT_EQ(strings(h.selectors), c.selectors) << c.url;
        EXPECT_EQ(h.generic, c.generic) << c.url;
        EXPECT_EQ(strings(h.generic_exceptions), c.generic_exceptions) << c.url;
    }
}

TEST(Engine, HideSelectorsOfPages) { expect_pages(fixture_engine()); }

// An exception does not apply on the sites it excludes, and one for every site but some
// applies everywhere else.
TEST(Engine, ElementHidingExceptionsHonourTheirExcludedSites) {
    FilterSet set;
    // .ad is excepted on example.com and www, but not on sub.example.com, which the exception
    // excludes; deep.sub.example.com's own exception removes it again there. .both is excepted on
    // example.com by one rule and on sub.example.com by the other, so it shows nowhere.
    // ~example.com#@#.plain applies everywhere except example.com, so other.org loses .plain.
    // ~google.*#@#.g takes .g off other.org but not off google.com.
    set.add_filter_list(R"(example.com##.ad
example.com##.both
example.com##.plain
example.com,~sub.example.com#@#.ad
example.com,~sub.example.com#@#.both
deep.sub.example.com#@#.ad
sub.example.com#@#.both
~example.com#@#.plain
other.org##.plain
other.org##.g
~google.*#@#.g
google.com##.g
)");
    const struct {
        std::string_view url;
        Strings selectors;
    } cases[] = {
        {"https://example.com/", {".plain"}},
        {"https://www.example.com/", {".plain"}},
        {"https://sub.example.com/", {".ad", ".plain"}},
        {"https://x.sub.example.com/", {".ad", ".plain"}},
        {"https://deep.sub.example.com/", {".plain"}},
        {"https://other.org/", {}},
        {"https://google.com/", {".g"}},
    };
    // Every case runs against both this engine and one loaded from its bytes, so exceptions with
    // excluded sites must survive serialisation.
    const Engine built = Engine::from_filter_set(set);
    auto loaded = Engine::deserialize(built.serialize());
    ASSERT_TRUE(loaded.has_value()) << to_string(loaded.error());
    // The cast gives both pointers the type const Engine*, so the braced list deduces one element
    // type.
    for (const Engine* engine : {&built, static_cast<const Engine*>(&*loaded)}) {
        for (const auto& c : cases) EXPECT_EQ(strings(engine->hide_selectors(c.url).selectors), c.selectors) << c.url;
    }
}

TEST(Engine, AHostLongerThanDnsAllowsGetsNoSiteFilters) {
    std::string host;
    // 50000 repetitions of "a." make a host of over 100000 characters, far past DNS's 253. Such a
    // host is expected to get no site filters, while generic hiding stays on.
    for (int i = 0; i < 50000; ++i) host += "a.";
    const auto h = fixture_engine().hide_selectors("https://" + host + "example.com/");
    EXPECT_TRUE(h.selectors.empty());
    EXPECT_TRUE(h.generic);
}

TEST(Engine, GenericSelectors) {
    const Engine engine = fixture_engine();
    const auto generic = engine.generic_selectors();
    // The generic list is expected in this order. It holds neither .killed, which is excepted for
    // every site, nor the procedural filter. .loud-ad and .twice remain because their exclusions
    // name only certain sites.
    EXPECT_EQ(Strings(generic.begin(), generic.end()), (Strings{".generic-ad", ".loud-ad", ".shared", ".twice"}));
    EXPECT_TRUE(engine.is_generic_selector(".shared"));
    EXPECT_FALSE(engine.is_generic_selector(".site-ad"));
    EXPECT_FALSE(engine.is_generic_selector(".killed")) << "#@# without sites removes a selector everywhere";
    EXPECT_FALSE(engine.is_generic_selector(".ad:has-text(Sponsored)")) << "procedural filters are set aside";
}

TEST(Engine, EmptyEngine) {
    const Engine engine;
    // A default-constructed engine answers as one built from no filters, and its serialised form
    // must still load.
    const auto h = engine.hide_selectors("https://example.com/");
    EXPECT_TRUE(h.selectors.empty());
    EXPECT_TRUE(h.generic);
    EXPECT_TRUE(engine.generic_selectors().empty());
    auto loaded = Engine::deserialize(engine.serialize());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->selector_count(), 0u);
}

TEST(Engine, SerialisedEngineAnswersTheSame) {
    const Engine built = fixture_engine();
    const auto bytes = built.serialize();
    auto loaded = Engine::deserialize(bytes);
    ASSERT_TRUE(loaded.has_value()) << to_string(loaded.error());
    expect_pages(*loaded);
    // Serialising the loaded engine must reproduce the exact bytes, so the output depends only on
    // the engine's contents.
    EXPECT_EQ(loaded->serialize(), bytes) << "serialising is deterministic";
    const auto generic = loaded->generic_selectors();
    EXPECT_EQ(generic.size(), built.generic_selectors().size());
}

// The serialised header: mark, version text, SHA-256 of the payload, payload length.
std::vector<std::uint8_t> with_header(std::string_view version, const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> out;
    // The eight mark bytes are written without a terminator, followed by a single length byte for
    // the version text.
    for (char c : std::string_view("SFADBENG")) out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(static_cast<std::uint8_t>(version.size()));
    out.insert(out.end(), version.begin(), version.end());
    // The digest covers only the payload, not the header in front of it.
    const auto digest = base::sha256(payload);
    out.insert(out.end(), digest.begin(), digest.end());
    // The length goes out low byte first: a payload of 300 bytes gives 0x2C, 0x01 and six zero
    // bytes.
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(payload.size() >> (8 * i)));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<std::uint8_t> payload_of(const std::vector<std::uint8_t>& bytes) {
    // 8 mark bytes, 1 version-length byte, the version text, a 32-byte SHA-256 digest and 8 length
    // bytes. This only holds for data written with kEngineVersion.
    const std::size_t header = 8 + 1 + kEngineVersion.size() + 32 + 8;
    return {bytes.begin() + static_cast<std::ptrdiff_t>(header), bytes.end()};
}

TEST(Engine, DamagedDataIsRefused) {
    const auto bytes = fixture_engine().serialize();
    // Matching a real serialisation proves with_header follows the format, so each forged input
    // below differs from real data only where intended.
    ASSERT_EQ(with_header(kEngineVersion, payload_of(bytes)), bytes) << "the test knows the header";

    // Yields the LoadError, or nothing when the bytes load.
    auto refused = [](const std::vector<std::uint8_t>& b) {
        auto e = Engine::deserialize(b);
        return e.has_value() ? std::optional<LoadError>() : std::optional<LoadError>(e.error());
    };
    EXPECT_EQ(refused({}), LoadError::Truncated);
    EXPECT_EQ(refused({'S', 'F'}), LoadError::Truncated);
    // 100 zero bytes are long enough for a header but do not begin with the mark.
    EXPECT_EQ(refused(std::vector<std::uint8_t>(100, 0)), LoadError::NotAnEngine);
    // The digest and length are correct here, so only the version text can cause the refusal.
    EXPECT_EQ(refused(with_header("0.13.4", payload_of(bytes))), LoadError::OtherVersion);

    auto flipped = bytes;
    // Flipping bit 5 of a middle byte is expected to land in the payload, so the stored digest no
    // longer matches.
    flipped[flipped.size() / 2] ^= 0x20;
    EXPECT_EQ(refused(flipped), LoadError::BadChecksum);

    auto longer = bytes;
    longer.push_back(0);
    EXPECT_EQ(refused(longer), LoadError::Malformed) << "bytes after the declared payload";

    // Every cut of the data is refused, never read.
    for (std::size_t n = 0; n < bytes.size(); n += (n < 200 ? 1 : 97)) {
        // Every length below 200 is tried, covering every cut inside the header; beyond that,
        // every 97th length samples the payload.
        const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_TRUE(refused(cut).has_value()) << n;
    }
}

TEST(Engine, PayloadsWithAValidChecksumAreStillChecked) {
    const auto payload = payload_of(fixture_engine().serialize());
    auto refused = [](const std::vector<std::uint8_t>& p) {
        // Each forged payload gets a correct header and digest, so only the loader's own structure
        // checks can refuse it.
        auto e = Engine::deserialize(with_header(kEngineVersion, p));
        return !e.has_value() && e.error() == LoadError::Malformed;
    };
    EXPECT_TRUE(refused({}));
    EXPECT_TRUE(refused({0xff, 0xff, 0xff, 0xff}));  // a blob longer than the data
    // Dropping the last four bytes leaves tables that end early.
    EXPECT_TRUE(refused(std::vector<std::uint8_t>(payload.begin(), payload.end() - 4)));

    // The first table after the blob is the selectors' (offset, length) pairs: point one
    // past the blob, then break their order.
    std::uint32_t blob = 0;
    // The payload begins with the blob's 4-byte length in host byte order; memcpy reads it without
    // relying on alignment.
    std::memcpy(&blob, payload.data(), 4);
    // The selectors' table starts right after the blob: a 4-byte count, then pairs of a 4-byte
    // offset and a 4-byte length.
    const std::size_t selectors = 4 + blob;
    auto out_of_blob = payload;
    const std::uint32_t far = blob + 1;
    // selectors + 4 is the first pair's offset; setting it to blob + 1 makes it point past the
    // blob's end.
    std::memcpy(out_of_blob.data() + selectors + 4, &far, 4);
    EXPECT_TRUE(refused(out_of_blob));

    auto unordered = payload;
    // Copies the second pair over the first, so the first two entries are equal and no longer rise
    // in order.
    std::memcpy(unordered.data() + selectors + 4, payload.data() + selectors + 4 + 8, 8);
    EXPECT_TRUE(refused(unordered));

    // A forged count never makes the loader reserve memory it cannot fill.
    auto huge = payload;
    const std::uint32_t count = 0x7fffffff;
    // 0x7fffffff claims over two billion pairs, far more than the remaining bytes could hold.
    std::memcpy(huge.data() + selectors, &count, 4);
    EXPECT_TRUE(refused(huge));
}

}  // namespace
}  // namespace sf::blocker::filters
