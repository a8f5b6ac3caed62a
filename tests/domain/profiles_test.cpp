/*
 * Tests profile id parsing, list normalization, name validation, slug making and unique id choice,
 * then drive ProfileService through in-memory fakes. FakeRepository and FakeStorage both hold a
 * reference to one FakeFiles. A test can therefore change the stored list or switch on a failure
 * between service calls, as another window writing the file would. The service tests show that
 * create and delete_profile read the stored list before changing it. They also show that a list or
 * folder step that fails leaves the service's list as the order of save and folder calls implies.
 */
#include "sf/domain/profile_service.hpp"
#include "sf/domain/profiles.hpp"

#include <gtest/gtest.h>

#include <set>

namespace sf::domain {
namespace {

using base::RepositoryError;

// Turns a braced list of Profile initializers into a vector, so expected lists compare directly
// with results.
std::vector<Profile> list(std::initializer_list<Profile> p) { return std::vector<Profile>(p); }

TEST(ProfileId, Rules) {
    struct Case {
        std::string_view text;
        bool ok;
    };
    // The accepted ids are 1 to 32 bytes of lowercase ASCII letters, digits and inner hyphens; a
    // leading or trailing hyphen, upper case, underscore, space or any non-ASCII byte fails.
    const Case cases[] = {
        {"default", true},
        {"a", true},
        {"work-2", true},
        {"0", true},
        {std::string_view("abcdefghijklmnopqrstuvwxyz012345"), true},  // 32
        {"abcdefghijklmnopqrstuvwxyz0123456", false},                  // 33
        {"", false},
        {"-a", false},
        {"a-", false},
        {"-", false},
        {"Work", false},
        {"a_b", false},
        {"a b", false},
        {"caf\xc3\xa9", false},
    };
    for (const auto& c : cases) {
        // Streaming the text names the failing case in the test output.
        EXPECT_EQ(parse_profile_id(c.text).has_value(), c.ok) << c.text;
    }
    EXPECT_EQ(default_profile_id(), "default");
}

TEST(NormalizeProfiles, DefaultFirstDuplicatesDroppedColoursMasked) {
    // The expected output keeps the first "work" entry but the later "Home" entry for "default",
    // and moves default to the front. Colours 9 and 12 come out as 1 and 4, the same as keeping
    // their low three bits (9 & 7 = 1, 12 & 7 = 4).
    const auto out = normalize_profiles(list({
        {"work", "Work", 9},
        {"default", "Old", 1},
        {"work", "Second", 2},
        {"default", "Home", 12},
        {"play", "", 3},
    }));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], (Profile{"default", "Home", 4}));
    EXPECT_EQ(out[1], (Profile{"work", "Work", 1}));
    EXPECT_EQ(out[2], (Profile{"play", "", 3}));  // names are not validated here
    // An empty input still yields the default profile, named "Default" with colour 0.
    EXPECT_EQ(normalize_profiles({}), list({{"default", "Default", 0}}));
}

TEST(ValidateProfileName, TrimsAndComparesByUnicodeLowerCase) {
    // Whitespace trimming covers Unicode spaces such as U+3000 and U+0085, not just ASCII. Names
    // compare by Unicode lower case, so the stored "ÉTÉ" blocks "été". The optional third argument
    // is the id being renamed: its own name may return in another case, while another profile's
    // name stays taken.
    const auto profiles = list({{"default", "Default", 0}, {"work", "Work", 1}, {"cafe", "\xc3\x89T\xc3\x89", 2}});
    EXPECT_EQ(validate_profile_name(profiles, "  Play \xe3\x80\x80"), "Play");  // U+3000 trimmed
    EXPECT_EQ(validate_profile_name(profiles, " \t\xc2\x85 ").error(), ProfileError::EmptyName);
    EXPECT_EQ(validate_profile_name(profiles, "work").error(), ProfileError::NameTaken);
    EXPECT_EQ(validate_profile_name(profiles, "\xc3\xa9t\xc3\xa9").error(), ProfileError::NameTaken);
    EXPECT_EQ(validate_profile_name(profiles, "WORK", "work"), "WORK");
    EXPECT_EQ(validate_profile_name(profiles, "default", "work").error(), ProfileError::NameTaken);
}

TEST(ProfileSlug, Table) {
    struct Case {
        std::string_view name;
        std::string_view slug;
    };
    // Expected slugs: ASCII is lowercased and the accented Latin letters shown lose their accents.
    // The sharp s and other bytes become one hyphen per run, and outer hyphens go. An empty result
    // becomes "profile". The cut is at 29 bytes, dropping a hyphen left at the end; 29 bytes plus
    // "-99" is exactly the 32-byte id limit.
    const Case cases[] = {
        {"My Work!", "my-work"},
        {"\xc3\x87" "a \xc3\xa9t\xc3\xa9", "ca-ete"},
        {"---", "profile"},
        {"\xe4\xbb\x95\xe4\xba\x8b", "profile"},  // Japanese script
        {"Default", "default"},
        {"!!Hello  --  World??", "hello-world"},
        {"Stra\xc3\x9f" "e", "stra-e"},  // sharp s is a separator
        {"\xc3\x85se \xc3\x96l \xc3\x9c" "ber \xc3\x91" "and\xc3\xba", "ase-ol-uber-nandu"},
        {"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN", "abcdefghijklmnopqrstuvwxyzabc"},  // 29 bytes
        {"abcdefghijklmnopqrstuvwxyzab cdef", "abcdefghijklmnopqrstuvwxyzab"},           // '-' at byte 29 goes
    };
    for (const auto& c : cases) EXPECT_EQ(profile_slug(c.name), c.slug) << c.name;
}

TEST(UniqueProfileId, NumbersAndLengthLimit) {
    // A free slug is returned unchanged; otherwise "-N" is appended with the first free N from 2
    // up, so "work" skips the taken "work-2" and gets "work-3".
    auto profiles = list({{"default", "Default", 0}, {"work", "Work", 1}, {"work-2", "Work 2", 2}});
    EXPECT_EQ(unique_profile_id(profiles, "play"), "play");
    EXPECT_EQ(unique_profile_id(profiles, "work"), "work-3");
    EXPECT_EQ(unique_profile_id(profiles, "default"), "default-2");

    // A 29-byte slug taken by 99 profiles: the id must stay within 32 bytes and valid.
    const std::string slug = "abcdefghijklmnopqrstuvwxyzabc";
    profiles.push_back({slug, "x", 0});
    // With the bare slug and suffixes 2 to 99 all taken, the first free number is 100.
    for (int n = 2; n <= 99; ++n) profiles.push_back({fmt::format("{}-{}", slug, n), "x", 0});
    // The 29-byte slug plus "-100" would be 33 bytes, so the slug is cut to 28 bytes to give
    // exactly 32.
    const std::string id = unique_profile_id(profiles, slug);
    EXPECT_EQ(id, "abcdefghijklmnopqrstuvwxyzab-100");
    EXPECT_TRUE(is_profile_id(id));

    // Shortening must not leave the id with "--".
    const std::string hyphen_slug = "abcdefghijklmnopqrstuvwxyz0-a";
    profiles.push_back({hyphen_slug, "y", 0});
    for (int n = 2; n <= 99; ++n) profiles.push_back({fmt::format("{}-{}", hyphen_slug, n), "y", 0});
    // Cutting this 29-byte slug to 28 bytes leaves a trailing hyphen, which is dropped too: 27
    // bytes plus "-100" gives 31.
    EXPECT_EQ(unique_profile_id(profiles, hyphen_slug), "abcdefghijklmnopqrstuvwxyz0-100");
}

// In-memory list file and folders with switchable failures and a record of calls.
struct FakeFiles {
    // Starts as just the default profile, as an empty list normalizes to.
    std::vector<Profile> stored = {{"default", "Default", 0}};
    // Each error field, when set, makes the matching fake call fail with that message and do
    // nothing else.
    std::optional<std::string> load_error;
    std::optional<std::string> save_error;
    std::optional<std::string> create_error;
    std::optional<std::string> remove_error;
    // Ids reported as open in another window.
    std::set<std::string> locked;
    // Ids passed to successful create and remove calls, in call order.
    std::vector<std::string> created;
    std::vector<std::string> removed;
    // Counts successful saves only.
    int saves = 0;
};

// Stands in for the profile list file, backed by the shared FakeFiles.
class FakeRepository : public ProfileRepository {
public:
    explicit FakeRepository(FakeFiles& f) : f_(f) {}
    std::expected<std::vector<Profile>, RepositoryError> load() override {
        if (f_.load_error) return std::unexpected(RepositoryError(*f_.load_error));
        // Normalizes on every load, so tests may push entries in any order or with out-of-range
        // colours.
        return normalize_profiles(f_.stored);
    }
    std::expected<void, RepositoryError> save(std::span<const Profile> profiles) override {
        // A failed save returns before touching stored, so the list on "disk" is left as it was.
        if (f_.save_error) return std::unexpected(RepositoryError(*f_.save_error));
        ++f_.saves;
        f_.stored.assign(profiles.begin(), profiles.end());
        return {};
    }

private:
    // A reference: the FakeFiles must outlive this object, which each test ensures by keeping it
    // on the stack beside the service.
    FakeFiles& f_;
};

// Stands in for per-profile folders and the in-use check.
class FakeStorage : public ProfileStorage {
public:
    explicit FakeStorage(FakeFiles& f) : f_(f) {}
    std::expected<void, RepositoryError> create(std::string_view id) override {
        if (f_.create_error) return std::unexpected(RepositoryError(*f_.create_error));
        f_.created.emplace_back(id);
        return {};
    }
    std::expected<void, RepositoryError> remove(std::string_view id) override {
        if (f_.remove_error) return std::unexpected(RepositoryError(*f_.remove_error));
        f_.removed.emplace_back(id);
        return {};
    }
    bool is_in_use(std::string_view id) override { return f_.locked.contains(std::string(id)); }

private:
    FakeFiles& f_;
};

ProfileService open_service(FakeFiles& f, std::string current = "default") {
    // Starts the service from the normalized stored list, with "default" as the window's profile
    // unless a test names another.
    auto s = ProfileService::open(normalize_profiles(f.stored), std::move(current),
                                  std::make_unique<FakeRepository>(f), std::make_unique<FakeStorage>(f));
    EXPECT_TRUE(s.has_value());
    return std::move(*s);
}

TEST(ProfileServiceError, DisplayAndDebug) {
    // display() gives the user's text, and fmt formatting uses it too. debug() names the variant
    // and its content.
    const ProfileServiceError profile = ProfileError::NameTaken;
    const ProfileServiceError storage = RepositoryError("/x/profiles.json: boom");
    const ProfileServiceError in_use = ProfileServiceError::InUse{};
    EXPECT_EQ(profile.display(), "another profile has this name");
    EXPECT_EQ(storage.display(), "/x/profiles.json: boom");
    EXPECT_EQ(in_use.display(), "this profile is open in a window: close it first");
    EXPECT_EQ(profile.debug(), "Profile(NameTaken)");
    EXPECT_EQ(storage.debug(), "Storage(RepositoryError(\"/x/profiles.json: boom\"))");
    EXPECT_EQ(in_use.debug(), "InUse");
    EXPECT_EQ(fmt::format("{}", ProfileServiceError(ProfileError::DefaultProfile)),
              "the default profile cannot be removed");
    EXPECT_EQ(display(ProfileError::EmptyName), "a profile needs a name");
    EXPECT_EQ(display(ProfileError::NotFound), "no such profile");
}

TEST(ProfileServiceOpen, AddsAMissingProfileAndSavesOrFails) {
    FakeFiles f;
    f.stored.push_back({"work", "Work", 1});
    // "travel" is not listed, so open appends it with its id as name and the next colour (2 after
    // 0 and 1) and saves once.
    auto s = open_service(f, "travel");
    EXPECT_EQ(s.current(), (Profile{"travel", "travel", 2}));
    EXPECT_EQ(f.saves, 1);
    EXPECT_EQ(f.stored.back().id, "travel");

    FakeFiles g;
    g.save_error = "/d/profiles.json: read-only";
    // If that save fails, open fails with the storage error's message.
    auto failed = ProfileService::open(normalize_profiles(g.stored), "travel", std::make_unique<FakeRepository>(g),
                                       std::make_unique<FakeStorage>(g));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "/d/profiles.json: read-only");

    FakeFiles h;  // a listed profile opens without a save
    auto plain = open_service(h);
    EXPECT_EQ(h.saves, 0);
    EXPECT_EQ(plain.current().name, "Default");
}

TEST(ProfileServiceCreate, IdsColoursAndFolders) {
    FakeFiles f;
    auto s = open_service(f);
    EXPECT_EQ(s.create("  My Work!  "), "my-work");
    EXPECT_EQ(s.create("Default"), std::unexpected(ProfileServiceError(ProfileError::NameTaken)));
    // "Default 2" is a free name; its slug "default-2" is free too.
    EXPECT_EQ(s.create("Default 2"), "default-2");
    EXPECT_EQ(s.create("MY WORK!"), std::unexpected(ProfileServiceError(ProfileError::NameTaken)));
    // "My-Work" is a different name from "My Work!", but its slug collides, so the id gets "-2".
    EXPECT_EQ(s.create("My-Work"), "my-work-2");
    EXPECT_EQ(s.create(" \t "), std::unexpected(ProfileServiceError(ProfileError::EmptyName)));
    ASSERT_EQ(s.profiles().size(), 4u);
    // The new colours here equal the profile's index in the list: 1, 2 and 3.
    EXPECT_EQ(s.profiles()[1], (Profile{"my-work", "My Work!", 1}));
    EXPECT_EQ(s.profiles()[2].color, 2);
    EXPECT_EQ(s.profiles()[3], (Profile{"my-work-2", "My-Work", 3}));
    EXPECT_EQ(f.created, (std::vector<std::string>{"my-work", "default-2", "my-work-2"}));
    EXPECT_EQ(f.stored, s.profiles());
}

TEST(ProfileServiceCreate, ColoursCycleThroughThePalette) {
    FakeFiles f;
    auto s = open_service(f);
    // Nine creates bring the list to ten; the expected colours wrap from 7 back to 0 and 1, so
    // they cycle through eight values.
    for (int i = 1; i <= 9; ++i) ASSERT_TRUE(s.create(fmt::format("P{}", i)));
    EXPECT_EQ(s.profiles()[7].color, 7);
    EXPECT_EQ(s.profiles()[8].color, 0);
    EXPECT_EQ(s.profiles()[9].color, 1);
}

TEST(ProfileServiceCreate, SeesOtherWindowsChangesAndKeepsListOnFailedSave) {
    FakeFiles f;
    auto s = open_service(f);
    f.stored.push_back({"work", "Work", 1});  // another window made it
    // create reads the list first, so the entry another window saved makes "work" taken and shows
    // up in profiles().
    EXPECT_EQ(s.create("work"), std::unexpected(ProfileServiceError(ProfileError::NameTaken)));
    EXPECT_EQ(s.profiles().size(), 2u);

    f.save_error = "disk full";
    // The list is saved before the folder is made: when the save fails, nothing is listed and no
    // folder is created.
    EXPECT_EQ(s.create("Play"), std::unexpected(ProfileServiceError(RepositoryError("disk full"))));
    EXPECT_EQ(s.profiles().size(), 2u);
    EXPECT_TRUE(f.created.empty());

    f.save_error.reset();
    f.create_error = "/d/profiles/play: denied";
    // When folder creation fails after a good save, the profile stays both in the service and in
    // the stored list.
    EXPECT_EQ(s.create("Play"), std::unexpected(ProfileServiceError(RepositoryError("/d/profiles/play: denied"))));
    EXPECT_NE(find_profile(s.profiles(), "play"), nullptr);  // listed all the same
    EXPECT_NE(find_profile(f.stored, "play"), nullptr);

    f.load_error = "/d/profiles.json: bad";
    EXPECT_EQ(s.create("Other"), std::unexpected(ProfileServiceError(RepositoryError("/d/profiles.json: bad"))));
}

TEST(ProfileServiceReload, IgnoresAListWithoutTheCurrentProfile) {
    FakeFiles f;
    f.stored.push_back({"work", "Work", 1});
    auto s = open_service(f, "work");
    f.stored = {{"default", "Default", 0}, {"play", "Play", 2}};
    // reload still succeeds when the read list lacks the window's profile, and the current profile
    // stays "work".
    ASSERT_TRUE(s.reload());
    EXPECT_EQ(s.profiles().size(), 2u);
    EXPECT_EQ(s.current().id, "work");

    // Once "work" is listed again, its stored name "Job" replaces the old one.
    f.stored.push_back({"work", "Job", 1});
    ASSERT_TRUE(s.reload());
    EXPECT_EQ(s.profiles().size(), 3u);
    EXPECT_EQ(s.current().name, "Job");

    f.load_error = "bad";
    // A failed reload returns the error and leaves the list as it was.
    EXPECT_EQ(s.reload(), std::unexpected(ProfileServiceError(RepositoryError("bad"))));
    EXPECT_EQ(s.profiles().size(), 3u);
}

TEST(ProfileServiceRename, OwnNameInOtherCaseAndErrors) {
    FakeFiles f;
    f.stored.push_back({"work", "Work", 1});
    f.stored.push_back({"play", "Play", 2});
    auto s = open_service(f);
    // The name is trimmed before it is stored, and the profile's own name in another case is
    // allowed.
    EXPECT_TRUE(s.rename("work", " WORK "));
    EXPECT_EQ(find_profile(f.stored, "work")->name, "WORK");
    EXPECT_EQ(s.rename("work", "play"), std::unexpected(ProfileServiceError(ProfileError::NameTaken)));
    EXPECT_EQ(s.rename("nope", "Fresh"), std::unexpected(ProfileServiceError(ProfileError::NotFound)));
    EXPECT_EQ(s.rename("work", ""), std::unexpected(ProfileServiceError(ProfileError::EmptyName)));
    // Renaming the window's own profile is reflected by current().
    EXPECT_TRUE(s.rename("default", "Home"));
    EXPECT_EQ(s.current().name, "Home");
}

TEST(ProfileServiceSetColor, MasksAndAlwaysSaves) {
    FakeFiles f;
    f.stored.push_back({"work", "Work", 1});
    auto s = open_service(f);
    // Colour 9 is stored as 1.
    EXPECT_TRUE(s.set_color("work", 9));
    EXPECT_EQ(find_profile(s.profiles(), "work")->color, 1);
    const int saves = f.saves;
    // Setting the same colour still saves.
    EXPECT_TRUE(s.set_color("work", 1));
    EXPECT_EQ(f.saves, saves + 1);
    EXPECT_EQ(s.set_color("nope", 1), std::unexpected(ProfileServiceError(ProfileError::NotFound)));
}

TEST(ProfileServiceDelete, ChecksInOrder) {
    FakeFiles f;
    f.stored.push_back({"work", "Work", 1});
    f.stored.push_back({"play", "Play", 2});
    f.stored.push_back({"busy", "Busy", 3});
    f.locked = {"busy"};
    auto s = open_service(f, "work");

    const ProfileServiceError in_use = ProfileServiceError::InUse{};
    // The window's own profile is refused as in use before any other check.
    EXPECT_EQ(s.delete_profile("work"), std::unexpected(in_use));  // own window, before anything else
    EXPECT_EQ(s.delete_profile("busy"), std::unexpected(in_use));  // another window's lock
    // The default profile is refused after the in-use checks. The last case below shows the
    // default's own window gets InUse instead.
    EXPECT_EQ(s.delete_profile("default"), std::unexpected(ProfileServiceError(ProfileError::DefaultProfile)));
    EXPECT_EQ(s.delete_profile("nope"), std::unexpected(ProfileServiceError(ProfileError::NotFound)));

    f.remove_error = "/d/profiles/play: busy";
    // When folder removal fails after the list is saved, the profile is still gone from both
    // lists.
    EXPECT_EQ(s.delete_profile("play"), std::unexpected(ProfileServiceError(RepositoryError("/d/profiles/play: busy"))));
    EXPECT_EQ(find_profile(s.profiles(), "play"), nullptr);  // gone from the list all the same
    EXPECT_EQ(find_profile(f.stored, "play"), nullptr);

    f.remove_error.reset();
    f.stored.push_back({"old", "Old", 4});
    // "old" was added to the stored list after open; delete finds it because it reads the list
    // first.
    EXPECT_TRUE(s.delete_profile("old"));
    EXPECT_EQ(f.removed, (std::vector<std::string>{"old"}));

    FakeFiles g;  // the default profile's own window
    auto d = open_service(g);
    EXPECT_EQ(d.delete_profile("default"), std::unexpected(in_use));
}

TEST(ProfileServiceDelete, FailedSaveKeepsListAndFolder) {
    FakeFiles f;
    f.stored.push_back({"work", "Work", 1});
    auto s = open_service(f);
    f.save_error = "disk full";
    // The list is saved before the folder is removed: a failed save keeps the profile listed and
    // its folder untouched.
    EXPECT_EQ(s.delete_profile("work"), std::unexpected(ProfileServiceError(RepositoryError("disk full"))));
    EXPECT_NE(find_profile(s.profiles(), "work"), nullptr);
    EXPECT_TRUE(f.removed.empty());
}

// A start that could not read the list: the window's own profile is listed beside the
// default one, and nothing the window does reads or writes the list again, not even when
// the file reads again meanwhile (it may be another window's new list, which lacks this one).
TEST(ProfileServiceOpenUnread, ListsItsOwnProfileAndNeverWritesTheList) {
    FakeFiles f;
    f.stored.push_back({"work", "Work", 1});
    f.load_error = "/d/profiles.json: Permission denied (os error 13)";
    auto s = ProfileService::open_unread("travel", *f.load_error, std::make_unique<FakeRepository>(f),
                                         std::make_unique<FakeStorage>(f));
    // Without a readable list, the window's profile is listed after the default one with colour 1.
    EXPECT_EQ(s.profiles(), list({{"default", "Default", 0}, {"travel", "travel", 1}}));
    EXPECT_EQ(s.current().id, "travel");
    EXPECT_EQ(s.unread(), f.load_error);

    const std::string refusal =
        "Not changed: the list of profiles could not be read at start (/d/profiles.json: Permission denied (os error "
        "13)), and it is not written over until a window starts with it readable.";
    EXPECT_EQ(s.refusal(), refusal);
    // A refusal is a storage error of kind Refused whose message is the refusal text.
    const auto refused = [&](const auto& result) {
        return !result && result.error().storage() && result.error().storage()->message() == refusal &&
               result.error().storage()->kind() == base::ErrorKind::Refused;
    };
    f.load_error.reset();
    // reload succeeds even though the file now reads, yet the list stays as built at start, as
    // checked further down.
    EXPECT_TRUE(s.reload());
    EXPECT_TRUE(refused(s.create("Home")));
    EXPECT_TRUE(refused(s.rename("default", "Home")));
    EXPECT_TRUE(refused(s.set_color("travel", 3)));
    EXPECT_TRUE(refused(s.delete_profile("work")));
    // Deleting the window's own profile still reports InUse rather than the refusal.
    EXPECT_EQ(s.delete_profile("travel"), std::unexpected(ProfileServiceError(ProfileServiceError::InUse{})));
    EXPECT_EQ(f.saves, 0);
    EXPECT_TRUE(f.created.empty());
    EXPECT_TRUE(f.removed.empty());
    EXPECT_EQ(s.profiles(), list({{"default", "Default", 0}, {"travel", "travel", 1}}));

    FakeFiles g;  // the default profile's window lists it alone
    // When the window's profile is the default one, the list holds only it.
    auto d = ProfileService::open_unread("default", "boom", std::make_unique<FakeRepository>(g),
                                         std::make_unique<FakeStorage>(g));
    EXPECT_EQ(d.profiles(), list({{"default", "Default", 0}}));
}

}  // namespace
}  // namespace sf::domain
