/*
 * Tests CRX package reading and installing: protobuf varints and fields, CRX3 header parsing,
 * key-to-id lookup and bounded byte reads, then whole installs into a temporary profile through
 * the CrxInstall fixture. The failure tables compare error texts only, through text_of, against
 * packages built by test helpers and then cut, forged or bit-flipped. Most failure tests install
 * version 1.0 first and finish by checking that the profile tree still holds exactly that version,
 * so every refused or failed install must leave no staging folder and no partial replacement. The
 * last test drives replace_installed_version directly to force the restore path.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "package_builder.hpp"
#include "sf/base/codec.hpp"
#include "sf/extensions/crx.hpp"
#include "support/temp_dir.hpp"

namespace sf::extensions {
namespace {

namespace fs = std::filesystem;
using test::make_zip;
using test::read_file;
using test::TempDir;
using test::TestKey;
using test::write_file;

// Test keys are picked by kind and index, so rsa() and rsa(1) are two different RSA keys with
// different ids.
const TestKey& rsa(int i = 0) { return TestKey::get(TestKey::Kind::Rsa, i); }
const TestKey& ec(int i = 0) { return TestKey::get(TestKey::Kind::Ec, i); }
InstallError damaged(std::string text) { return InstallError(InstallErrorKind::Damaged, std::move(text)); }

// The outcome with the error's text alone, which the tables below check.
template <typename T>
std::expected<T, std::string> text_of(std::expected<T, InstallError> outcome) {
    // Only the message is kept, so the tables can compare plain strings and not error kinds.
    if (!outcome) return std::unexpected(outcome.error().message());
    return std::move(*outcome);
}

std::string archive(std::string_view name = "Ext", std::string_view version = "1.0",
                    std::vector<test::ZipEntry> more = {}) {
    // The manifest goes first so that each archive built here has one, with any extra entries
    // after it.
    more.insert(more.begin(), {"manifest.json", test::manifest_json(name, version)});
    return make_zip(more);
}

// Everything under `root`, as relative paths.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    // A missing root yields an empty list instead of an iterator error; sorting makes the list
    // independent of directory order.
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).string());
    std::ranges::sort(out);
    return out;
}

TEST(CrxProtobuf, Varints) {
    struct Case {
        std::string bytes;
        std::expected<std::uint64_t, InstallError> value;
        std::size_t left;
    };
    // Standard protobuf base-128 varints: 0x96 0x01 is 0x16 + 1×128 = 150, and the trailing 0x05
    // stays unread. In the ten-byte case the tenth byte may only add the top bit; 0x81 overflows
    // and is refused as "bad header" even though its continuation bit would otherwise ask for more
    // input.
    const std::vector<Case> cases = {
        {std::string("\x00", 1), 0, 0},
        {"\x96\x01\x05", 150, 1},
        {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01", 0xFFFFFFFFFFFFFFFFull, 0},
        {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x81", std::unexpected(damaged("bad header")), 0},
        {"", std::unexpected(damaged("truncated header")), 0},
        {"\x80\x80", std::unexpected(damaged("truncated header")), 0},
    };
    for (const Case& c : cases) {
        std::string_view range = c.bytes;
        EXPECT_EQ(read_varint(range), c.value) << testing::PrintToString(c.bytes);
        // The remaining length is checked only on success, since a failed read makes no promise
        // about the range.
        if (c.value) {
            EXPECT_EQ(range.size(), c.left);
        }
    }
}

TEST(CrxProtobuf, FieldsOfEveryWireType) {
    std::string_view range;
    // Wire types 0, 1 and 5 are varint, 8-byte and 4-byte fields; only the length-delimited field
    // 10000 carries data, and its two-byte key varint must also decode.
    const std::string bytes = test::proto_key(1, 0) + test::proto_varint(300) + test::proto_key(2, 1) +
                              std::string(8, 'x') + test::proto_key(3, 5) + std::string(4, 'y') +
                              test::proto_bytes(10000, "data");
    range = bytes;
    std::vector<std::pair<std::uint64_t, std::optional<std::string>>> seen;
    for (;;) {
        auto field = read_proto_field(range);
        ASSERT_TRUE(field) << field.error().message();
        if (!*field) break;
        seen.emplace_back((*field)->number, (*field)->data ? std::optional<std::string>(*(*field)->data) : std::nullopt);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint64_t, std::optional<std::string>>>{
                        {1, std::nullopt}, {2, std::nullopt}, {3, std::nullopt}, {10000, "data"}}));

    // Wire types 3, 4, 6 and 7 are refused outright. Fixed-width or length-delimited fields that
    // run past the end are "truncated"; the last case gives a huge nine-byte length that cannot
    // fit the input either.
    for (const auto& [broken, error] : std::vector<std::pair<std::string, std::string>>{
             {test::proto_key(1, 3), "bad header"},
             {test::proto_key(1, 4), "bad header"},
             {test::proto_key(1, 6), "bad header"},
             {test::proto_key(1, 7), "bad header"},
             {test::proto_key(1, 1) + "1234567", "truncated header"},
             {test::proto_key(1, 5) + "123", "truncated header"},
             {test::proto_key(1, 2) + test::proto_varint(5) + "1234", "truncated header"},
             {test::proto_key(1, 2) + "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F", "truncated header"}}) {
        range = broken;
        EXPECT_EQ(read_proto_field(range), std::unexpected(damaged(error))) << testing::PrintToString(broken);
    }
}

TEST(CrxHeaderParsing, KeysOfBothProofKindsInOrderAndTheLastCrxId) {
    // Field 3 holds ECDSA proofs and field 2 RSA proofs. Each length-delimited inner field 1 adds
    // a key in order, unknown field 99 is skipped, and a varint field 1 adds no key and no proof.
    const std::string header = test::proto_bytes(3, test::proto_bytes(1, "ec-key") + test::proto_bytes(2, "sig1")) +
                               test::proto_bytes(99, "skipped") +
                               test::proto_bytes(2, test::proto_bytes(1, "rsa-a") + test::proto_bytes(1, "rsa-b")) +
                               // A public key that is no length-delimited field is no key.
                               test::proto_bytes(2, test::proto_key(1, 0) + test::proto_varint(7)) +
                               test::proto_bytes(10000, test::proto_bytes(1, std::string(16, '\x01'))) +
                               test::proto_bytes(10000, test::proto_bytes(1, std::string(16, '\x02')));
    auto parsed = parse_crx3_header(header);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->keys, (std::vector<std::string>{"ec-key", "rsa-a", "rsa-b"}));
    // Field 10000 is the signed header data, and its inner field 1 is the crx id. The last
    // occurrence wins: sixteen 0x02 bytes give "ac" each, the same nibble-to-letter mapping that
    // turns 0x12 0x34 into "bcde" below.
    EXPECT_EQ(parsed->crx_id, "acacacacacacacacacacacacacacacac");
    ASSERT_EQ(parsed->proofs.size(), 2u);
    EXPECT_EQ(parsed->proofs[0], (CrxKeyProof{CrxKeyProof::Algorithm::EcdsaSha256, "ec-key", "sig1"}));
    // A proof listing two keys keeps the later one, rsa-b, as its public key, while keys lists
    // both.
    EXPECT_EQ(parsed->proofs[1].public_key, "rsa-b");
    EXPECT_EQ(parsed->signed_header_data, test::proto_bytes(1, std::string(16, '\x02')));

    auto short_id = parse_crx3_header(test::proto_bytes(10000, test::proto_bytes(1, "\x12\x34")));
    EXPECT_EQ(short_id->crx_id, "bcde");
    // Errors inside a proof's own fields propagate out of the header parse.
    EXPECT_EQ(parse_crx3_header(test::proto_bytes(2, test::proto_key(5, 3))), std::unexpected(damaged("bad header")));
    EXPECT_EQ(parse_crx3_header(test::proto_bytes(10000, "\x0A\x05x")), std::unexpected(damaged("truncated header")));
}

TEST(CrxPackage, KeyIds) {
    EXPECT_EQ(extension_id_of_key(rsa().public_der()), rsa().id());
    // Entries that are not keys are skipped, and a key listed twice is found once.
    const std::vector<std::string> keys = {"x", rsa().public_der(), rsa(1).public_der(), rsa().public_der()};
    EXPECT_EQ(find_key_for_id(keys, rsa().id()), rsa().public_der());
    EXPECT_EQ(find_key_for_id(keys, rsa(1).id()), rsa(1).public_der());
    EXPECT_EQ(find_key_for_id(keys, "abc"), std::nullopt);
    // Header integers are little-endian: bytes 01 02 03 04 read as 0x04030201.
    EXPECT_EQ(crx_u32_at("Cr24\x01\x02\x03\x04", 4), 0x04030201u);
    EXPECT_EQ(crx_u32_at("Cr24\x01\x02\x03", 4), std::unexpected(damaged("truncated package")));
    EXPECT_EQ(crx_bytes_at("abc", 1, 2), "bc");
    // A length near 2^64 must be refused as "truncated package" and not wrap around into a short
    // read.
    EXPECT_EQ(crx_bytes_at("abc", 2, 0xFFFFFFFFFFFFFFFFull), std::unexpected(damaged("truncated package")));
    // An offset past the end is refused even for a zero-length read.
    EXPECT_EQ(crx_bytes_at("abc", 4, 0), std::unexpected(damaged("truncated package")));
}

class CrxInstall : public testing::Test {
protected:
    TempDir dir;
    // Declared after dir, so dir already exists when this path is built from it.
    fs::path extensions = dir / "profile" / "extensions";

    std::expected<domain::InstalledExtension, std::string> unpack(std::string_view package,
                                                                  std::optional<std::string_view> required = {},
                                                                  const UnpackLimits& limits = {}) {
        // Wraps unpack_crx into the extensions folder with its error reduced to text.
        return text_of(unpack_crx(extensions, package, required, limits));
    }
    // The installed version of rsa(0), version 1.0, with a file that later versions lack.
    void install_first_version() {
        // The old.js entry exists only in this version, so its presence later proves that no
        // replacement happened.
        auto first = unpack(test::make_crx3(rsa(), archive("Ext", "1.0", {{"old.js", "old"}})));
        ASSERT_TRUE(first) << first.error();
    }
    void expect_first_version_intact() {
        const fs::path folder = extensions / rsa().id();
        EXPECT_NE(read_file(folder / "manifest.json").find("\"version\": \"1.0\""), std::string::npos);
        EXPECT_TRUE(fs::exists(folder / "old.js"));
        // The whole tree is compared as well, so leftover staging or aside folders also fail the
        // check.
        EXPECT_EQ(tree(extensions), (std::vector<std::string>{rsa().id(), rsa().id() + "/manifest.json",
                                                              rsa().id() + "/old.js"}));
        EXPECT_EQ(tree(dir / "profile"), (std::vector<std::string>{"extensions", "extensions/" + rsa().id(),
                                                                   "extensions/" + rsa().id() + "/manifest.json",
                                                                   "extensions/" + rsa().id() + "/old.js"}));
    }
};

TEST_F(CrxInstall, Crx3InstallsAndRewritesTheManifestWithItsKey) {
    // The "js/" entry ends in a slash and becomes a directory; the manifest is reformatted as
    // shown below.
    const std::string zip = make_zip({{"manifest.json", R"({"name":"Ext","version":"1.0","z":{"b":1,"a":[]},"e":{}})"},
                                      {"js/", ""},
                                      {"js/bg.js", "code"}});
    auto installed = unpack(test::make_crx3(rsa(), zip), rsa().id());
    ASSERT_TRUE(installed) << installed.error();
    // The required id is given and matches, so the install proceeds.
    EXPECT_EQ(*installed, (domain::InstalledExtension{rsa().id(), "Ext", "1.0", "", std::nullopt, std::nullopt, true}));
    const fs::path folder = extensions / rsa().id();
    EXPECT_EQ(read_file(folder / "js" / "bg.js"), "code");
    // The rewritten manifest gains a "key" field holding the base64 DER public key, with keys
    // sorted at every depth and two-space indentation.
    EXPECT_EQ(read_file(folder / "manifest.json"), "{\n  \"e\": {},\n  \"key\": \"" +
                                                       base::base64_encode(rsa().public_der()) +
                                                       "\",\n  \"name\": \"Ext\",\n  \"version\": \"1.0\",\n  \"z\": "
                                                       "{\n    \"a\": [],\n    \"b\": 1\n  }\n}");
    EXPECT_EQ(tree(extensions), (std::vector<std::string>{rsa().id(), rsa().id() + "/js", rsa().id() + "/js/bg.js",
                                                          rsa().id() + "/manifest.json"}));
}

TEST_F(CrxInstall, Crx3WithEcdsaAndCrx2Install) {
    auto by_ec = unpack(test::make_crx3(ec(), archive("Ec")));
    ASSERT_TRUE(by_ec) << by_ec.error();
    EXPECT_EQ(by_ec->id, ec().id());
    auto crx2 = unpack(test::make_crx2(rsa(1), archive("Two")));
    ASSERT_TRUE(crx2) << crx2.error();
    EXPECT_EQ(crx2->id, rsa(1).id());
    EXPECT_EQ(crx2->name, "Two");
}

TEST_F(CrxInstall, KeyChoiceFollowsTheCrxId) {
    const std::string zip = archive();
    // Two proofs, the crx id names the second key: installed under it, with its key.
    const std::string data = test::signed_header_data_for(rsa(1));
    const std::string message = test::crx3_signed_data(data, zip);
    const std::string header = test::crx3_proof(rsa(), rsa().public_der(), rsa().sign({message})) +
                               test::crx3_proof(rsa(1), rsa(1).public_der(), rsa(1).sign({message})) +
                               test::proto_bytes(10000, data);
    auto second = unpack(test::crx3_file(header, zip));
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->id, rsa(1).id());
    EXPECT_NE(read_file(extensions / rsa(1).id() / "manifest.json").find(base::base64_encode(rsa(1).public_der())),
              std::string::npos);

    // Without a crx id the first key is the package's.
    const std::string no_id_message = test::crx3_signed_data("", zip);
    const std::string no_id = test::crx3_proof(ec(), ec().public_der(), ec().sign({no_id_message})) +
                              test::crx3_proof(rsa(), rsa().public_der(), rsa().sign({no_id_message}));
    auto first = unpack(test::crx3_file(no_id, zip));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->id, ec().id());
}

TEST_F(CrxInstall, MalformedPackagesAreRefusedWithTheirTexts) {
    install_first_version();
    const std::string zip = archive("Ext", "2.0");
    const std::string good = test::make_crx3(rsa(), zip);
    std::string huge_header = good;
    // Offset 8 holds the CRX3 header length; 0x7FFFFFFF runs far past the file.
    huge_header.replace(8, 4, "\xFF\xFF\xFF\x7F");
    std::string crx2_long_key = test::make_crx2(rsa(), zip);
    // In CRX2, offset 8 holds the public key length and the key starts at 16; 0x10000000 runs far
    // past the file.
    crx2_long_key.replace(8, 4, "\x00\x00\x00\x10");
    // Twenty bytes keep the lengths and a few key bytes but cut off the rest of the key and the
    // signature.
    std::string crx2_long_signature = test::make_crx2(rsa(), zip).substr(0, 20);
    // A four-byte "Cr24" magic followed by a complete version field is needed before anything else
    // is read. The inner length 0x20 is 32, but only 5 bytes follow. With no keys, or with a crx
    // id matching none, no key can be chosen.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "not a Chrome extension package (.crx)"},
        {"PK\x03\x04 not a crx", "not a Chrome extension package (.crx)"},
        {"Cr2", "not a Chrome extension package (.crx)"},
        {"Cr24\x03\x00", "truncated package"},
        {"Cr24" + std::string("\x04\x00\x00\x00", 4) + zip, "unsupported package version 4"},
        {huge_header, "truncated package"},
        {good.substr(0, 14), "truncated package"},
        {test::crx3_file(test::proto_bytes(2, "\x0A\x20short"), zip), "truncated header"},
        {test::crx3_file(test::proto_key(7, 3), zip), "bad header"},
        {test::crx3_file("", zip), "no public key matches the package's id"},
        {test::crx3_file(test::proto_bytes(10000, test::proto_bytes(1, "\x01\x02")) +
                             test::crx3_proof(rsa(), rsa().public_der(), "sig"),
                         zip),
         "no public key matches the package's id"},
        {crx2_long_key, "truncated package"},
        {crx2_long_signature, "truncated package"},
    };
    for (const auto& [package, error] : cases) {
        // Only the first 16 bytes are printed, to keep failure output short.
        EXPECT_EQ(unpack(package), std::unexpected(error)) << testing::PrintToString(package.substr(0, 16));
    }
    expect_first_version_intact();
}

TEST_F(CrxInstall, PackagesNotSignedByTheirOwnKeyAreRefused) {
    install_first_version();
    const std::string zip = archive("Evil", "2.0");
    const std::string data = test::signed_header_data_for(rsa());
    const std::string message = test::crx3_signed_data(data, zip);
    // Every package here carries the same signed header data, which names rsa(), so its id is
    // rsa()'s id whatever the proofs say.
    const auto header_of = [&](std::string proofs) { return test::crx3_file(proofs + test::proto_bytes(10000, data), zip); };

    // The victim's public key with a signature made by another key.
    const std::string forged = header_of(test::crx3_proof(rsa(), rsa().public_der(), rsa(2).sign({message})));
    // The victim's key listed before the signer's own key in one proof: the proof verifies,
    // but not by the key of the package's id.
    const std::string two_keys = header_of(test::proto_bytes(
        2, test::proto_bytes(1, rsa().public_der()) + test::proto_bytes(1, rsa(2).public_der()) +
               test::proto_bytes(2, rsa(2).sign({message}))));
    // A second, valid proof does not excuse a bad one.
    const std::string one_bad = header_of(test::crx3_proof(rsa(2), rsa(2).public_der(), rsa(2).sign({message})) +
                                          test::crx3_proof(rsa(), rsa().public_der(), rsa(2).sign({message})));
    // An ECDSA signature in an RSA proof, and a proof without a signature.
    const std::string wrong_kind = header_of(test::proto_bytes(
        2, test::proto_bytes(1, ec().public_der()) + test::proto_bytes(2, ec().sign({message}))));
    const std::string unsigned_proof = header_of(test::proto_bytes(2, test::proto_bytes(1, rsa().public_der())));
    // A good package whose archive was changed after signing.
    std::string tampered = test::make_crx3(rsa(), zip);
    // A bit flipped 30 bytes from the end lands in the archive after signing.
    tampered[tampered.size() - 30] ^= 1;
    // A version 2 package signed by another key, or with the SHA-256 signature.
    const std::string crx2_forged = [&] {
        std::string p = test::make_crx2(rsa(), zip);
        const std::string other = rsa(2).sign({zip}, true);
        // The signature in CRX2 follows the key at offset 16 + key length, so the forged signature
        // overwrites it in place.
        return p.replace(16 + rsa().public_der().size(), other.size(), other);
    }();
    std::string crx2_garbage_key = test::make_crx2(rsa(), zip);
    // Offset 20 lies inside the public key; the test only requires a refusal and does not check
    // its text.
    crx2_garbage_key[20] ^= 0x55;

    const std::vector<std::pair<std::string, std::string>> cases = {
        {forged, "the package's signature is not valid"},
        {two_keys, "the package is not signed with its own key"},
        {one_bad, "the package's signature is not valid"},
        {wrong_kind, "no public key matches the package's id"},
        {unsigned_proof, "the package's signature is not valid"},
        {tampered, "the package's signature is not valid"},
        {crx2_forged, "the package's signature is not valid"},
    };
    // Every proof must verify; one valid proof beside a bad one still fails.
    for (const auto& [package, error] : cases) EXPECT_EQ(unpack(package), std::unexpected(error)) << error;
    EXPECT_FALSE(unpack(crx2_garbage_key));
    expect_first_version_intact();
}

// A package damaged on its way says so, naming the entry where one is known, whether or not
// its signature still holds.
TEST_F(CrxInstall, DamagedPackagesSayWhatIsDamaged) {
    install_first_version();
    // Too short to compress, so the entry's bytes are in the archive as they are.
    constexpr std::string_view kContent = "Xq7Zw3Vb";
    // The archive is damaged before signing, so the signature holds and only the entry's checksum
    // fails.
    std::string damaged_zip = make_zip({{"manifest.json", test::manifest_json("Ext", "2.0")}, {"js/a.js", std::string(kContent)}});
    const std::size_t at = damaged_zip.find(kContent);
    ASSERT_NE(at, std::string::npos);
    // Flipping one bit of the stored content corrupts that entry's data.
    damaged_zip[at] ^= 1;
    const std::string zip = archive("Ext", "2.0");
    const std::string good = test::make_crx3(rsa(), zip);
    const std::string good2 = test::make_crx2(rsa(), zip);
    // A cut-short archive is reported by its archive error, not by the signature failure it also
    // has.
    const std::string cut = "the package is damaged or cut short: its archive cannot be read (Not a zip archive)";
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Signed as it is: the archive's own checksum finds the damage.
        {test::make_crx3(rsa(), damaged_zip), "the package is damaged: js/a.js fails its checksum"},
        {test::make_crx2(rsa(), damaged_zip), "the package is damaged: js/a.js fails its checksum"},
        // Cut short: the signature fails too, but the archive has lost its end.
        {good.substr(0, good.size() - zip.size() / 2), cut},
        {good.substr(0, good.size() - 10), cut},
        {good2.substr(0, good2.size() - 10), cut},
    };
    for (const auto& [package, error] : cases) {
        auto unpacked = unpack(package);
        // A wrong success shows up as "installed" in the comparison instead of failing without a
        // message.
        EXPECT_EQ(unpacked ? std::string("installed") : unpacked.error(), error);
    }
    expect_first_version_intact();
}

TEST_F(CrxInstall, ARequiredIdMustMatch) {
    install_first_version();
    // rsa(1)'s package is refused when rsa()'s id is required, and the text names both ids.
    auto other = unpack(test::make_crx3(rsa(1), archive("Other")), rsa().id());
    EXPECT_EQ(other, std::unexpected("the package is extension " + rsa(1).id() + ", not " + rsa().id()));
    expect_first_version_intact();
}

TEST_F(CrxInstall, EntriesLeavingTheFolderAreSkipped) {
    // Parent steps that leave the folder and absolute paths are skipped. "a/../inside.txt" stays
    // inside and is kept, "b/./c.txt" resolves to b/c.txt, and a backslash is no separator here,
    // so "dir\\" is a literal name.
    const std::string zip = make_zip({{"manifest.json", test::manifest_json("Slip")},
                                      {"../evil.txt", "x"},
                                      {"../../profile-evil.txt", "x"},
                                      {"/tmp/absolute-evil.txt", "x"},
                                      {"a/../../evil2.txt", "x"},
                                      {"a/../inside.txt", "ok"},
                                      {"dir\\", ""},
                                      {"b/./c.txt", "c"}});
    auto installed = unpack(test::make_crx3(rsa(), zip));
    ASSERT_TRUE(installed) << installed.error();
    const std::string id = rsa().id();
    // The tree is taken from the temp root, so anything written beside the profile would show up.
    EXPECT_EQ(tree(dir.path()),
              (std::vector<std::string>{"profile", "profile/extensions", "profile/extensions/" + id,
                                        "profile/extensions/" + id + "/b", "profile/extensions/" + id + "/b/c.txt",
                                        "profile/extensions/" + id + "/dir\\", "profile/extensions/" + id + "/inside.txt",
                                        "profile/extensions/" + id + "/manifest.json"}));
    EXPECT_FALSE(fs::exists("/tmp/absolute-evil.txt"));
}

TEST_F(CrxInstall, BadArchivesFailAndLeaveNoStagingFolder) {
    install_first_version();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not a zip at all", "the package is damaged or cut short: its archive cannot be read (Not a zip archive)"},
        {make_zip({{"readme.txt", "no manifest"}}), "manifest.json: No such file or directory (os error 2)"},
        {make_zip({{"manifest.json", "{\"name\":"}}), "manifest.json: EOF while parsing a value at line 1 column 8"},
        {make_zip({{"manifest.json", "[]"}}), "manifest.json is not an object"},
        {make_zip({{"manifest.json", "{\"version\":\"2\"}"}}), "the manifest has no name"},
        {make_zip({{"manifest.json", "x"}, {"manifest.json/inner", "y"}}), "Not a directory (os error 20)"},
    };
    for (const auto& [zip, error] : cases) {
        EXPECT_EQ(unpack(test::make_crx3(rsa(), zip)), std::unexpected(error)) << error;
        expect_first_version_intact();
    }
}

TEST_F(CrxInstall, ZipBombsAreRefusedBeforeTheyFillTheDisk) {
    install_first_version();
    // One entry of 1 GiB + 1 zero bytes is just over the default limit yet compresses to a few
    // MiB.
    const std::string bomb = test::make_zip_of_zeros((std::uint64_t{1} << 30) + 1, 1);
    ASSERT_LT(bomb.size(), 8u << 20);  // over 1 GiB from a few MiB
    EXPECT_EQ(unpack(test::make_crx3(rsa(), bomb)), std::unexpected("the package unpacks to more than 1 GiB"));
    expect_first_version_intact();

    // Smaller limits: the size of what is written counts across entries.
    const std::string two = make_zip({{"manifest.json", test::manifest_json("Ext")}, {"a", std::string(600, 'a')}});
    // The first limit counts unpacked bytes and the second counts entries; the 600-byte entry
    // alone breaks the 500-byte limit.
    EXPECT_EQ(unpack(test::make_crx3(rsa(), two), {}, UnpackLimits{500, 100}),
              std::unexpected("the package unpacks to more than 500 bytes"));
    expect_first_version_intact();
}

TEST_F(CrxInstall, TooManyEntriesAreRefused) {
    install_first_version();
    // The default limit, and a small one that shows the count is of entries, not files.
    std::vector<test::ZipEntry> entries = {{"manifest.json", test::manifest_json("Many")}};
    // With the manifest this makes 100,001 entries, one over the default; the entries are empty
    // files, not directories.
    for (int i = 0; i < 100'000; ++i) entries.push_back({"d/" + std::to_string(i), ""});
    EXPECT_EQ(unpack(test::make_crx3(rsa(), make_zip(entries))),
              std::unexpected("the package holds more than 100000 entries"));
    expect_first_version_intact();

    // 101 entries against a limit of 100, with the byte limit set high enough not to interfere.
    entries.resize(101);
    EXPECT_EQ(unpack(test::make_crx3(rsa(), make_zip(entries)), {}, UnpackLimits{std::uint64_t{1} << 30, 100}),
              std::unexpected("the package holds more than 100 entries"));
    expect_first_version_intact();
}

TEST_F(CrxInstall, ReinstallReplacesTheFolderCompletely) {
    install_first_version();
    auto second = unpack(test::make_crx3(rsa(), archive("Ext", "2.0", {{"new.js", "new"}})));
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->version, "2.0");
    const std::string id = rsa().id();
    // old.js is gone, so the old folder is replaced whole and not merged with the new one.
    EXPECT_EQ(tree(extensions), (std::vector<std::string>{id, id + "/manifest.json", id + "/new.js"}));
}

TEST_F(CrxInstall, AFailedReplacementPutsTheOldVersionBack) {
    install_first_version();
    const fs::path old_folder = extensions / rsa().id();
    // A staging folder that goes away with the old version when that is moved aside, so
    // that moving it in fails.
    write_file(old_folder / "inner" / "manifest.json", test::manifest_json("Inner", "3.0"));
    // The staging folder sits inside the old one, so moving the old version aside takes the
    // staging folder with it and the move-in fails.
    auto replaced = replace_installed_version(extensions, old_folder / "inner", rsa().id());
    EXPECT_EQ(text_of(replaced), std::unexpected("No such file or directory (os error 2)"));
    EXPECT_NE(read_file(old_folder / "manifest.json").find("\"version\": \"1.0\""), std::string::npos);
    EXPECT_TRUE(fs::exists(old_folder / "old.js"));
    // The old version is moved back, and no aside folder named ".replaced-" plus the id is left
    // behind.
    EXPECT_FALSE(fs::exists(extensions / (".replaced-" + rsa().id())));
}

}  // namespace
}  // namespace sf::extensions
