// The storage areas of extensions and user scripts: answers, files, events, and several
// windows writing one profile's files.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <thread>

#include "sf/extensions/script_storage.hpp"
#include "sf/extensions/data_labels.hpp"
#include "support/damaged_files.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"
#include "support/unreadable.hpp"

namespace sf::extensions {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using test::read_file;
using test::TempDir;
using test::write_file;

const std::string kOwner = "ext:" + std::string(32, 'b');
const std::string kFile = "ext-" + std::string(32, 'b') + ".local.json";

json::Value parse(std::string_view text) { return json::parse_value(text).value(); }

// A request's answer as text: the result's JSON, or "error: " and the text.
std::string text_of(const ScriptStorage::Answer& answer) {
    if (const auto* value = std::get_if<json::Value>(&answer.outcome)) return json::dump(*value);
    return "error: " + std::get<ReplyError>(answer.outcome).text;
}

std::string changes_of(const ScriptStorage::Answer& answer) {
    if (!answer.change) return "none";
    return answer.change->area + " " + json::dump(answer.change->changes);
}

struct Storage {
    TempDir profile;
    ScriptStorage storage{profile / "script-storage"};

    ScriptStorage::Answer get(std::optional<std::string_view> keys, std::optional<std::string> area = {}) {
        return storage.handle(kOwner, "get", area, keys ? std::optional(parse(*keys)) : std::nullopt, std::nullopt);
    }
    ScriptStorage::Answer set(std::optional<std::string_view> items, std::optional<std::string> area = {}) {
        return storage.handle(kOwner, "set", area, std::nullopt, items ? std::optional(parse(*items)) : std::nullopt);
    }
    ScriptStorage::Answer remove(std::optional<std::string_view> keys, std::optional<std::string> area = {}) {
        return storage.handle(kOwner, "remove", area, keys ? std::optional(parse(*keys)) : std::nullopt, std::nullopt);
    }
    ScriptStorage::Answer clear(std::optional<std::string> area = {}) {
        return storage.handle(kOwner, "clear", area, std::nullopt, std::nullopt);
    }
    fs::path file(const std::string& name = kFile) const { return profile / "script-storage" / name; }
};

TEST(ScriptStorage, GetOnAnEmptyAreaWritesNothing) {
    Storage s;
    EXPECT_EQ(text_of(s.get(std::nullopt)), "{}");
    EXPECT_EQ(text_of(s.get(R"({"a":1,"b":2})")), R"({"a":1,"b":2})");
    EXPECT_FALSE(fs::exists(s.profile / "script-storage"));
}

TEST(ScriptStorage, SetWritesAPrivateCompactFileAndReportsTheChange) {
    Storage s;
    auto answer = s.set(R"({"b":[1,{"y":2,"x":1}],"a":"é"})");
    EXPECT_EQ(text_of(answer), "null");
    EXPECT_EQ(changes_of(answer), R"(local {"a":{"newValue":"é"},"b":{"newValue":[1,{"x":1,"y":2}]}})");
    EXPECT_EQ(read_file(s.file()), R"({"a":"é","b":[1,{"x":1,"y":2}]})");
    struct stat st {};
    ASSERT_EQ(::stat(s.file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(text_of(s.get(R"(["a",7,"zz"])")), R"({"a":"é"})");
}

TEST(ScriptStorage, ChangesAndTheirRecords) {
    Storage s;
    s.set(R"({"a":1.0,"b":2})");
    struct Step {
        std::string op;
        std::optional<std::string_view> argument;
        std::string answer;
        std::string changes;
    };
    const Step steps[] = {
        {"set", R"({"b":2})", "null", "none"},  // the same value: no event
        {"set", R"({"a":1})", "null", R"(local {"a":{"newValue":1,"oldValue":1.0}})"},  // 1 is not 1.0
        {"set", "{}", "null", "none"},
        {"set", std::nullopt, "error: nothing to set", "none"},
        {"set", "null", "error: nothing to set", "none"},
        {"remove", R"(["zz"])", "null", "none"},
        {"remove", R"({"a":1})", "error: bad keys", "none"},
        {"remove", std::nullopt, "error: bad keys", "none"},
        {"remove", R"("b")", "null", R"(local {"b":{"oldValue":2}})"},
        {"get", "true", "error: bad keys", "none"},
        {"get", "null", R"({"a":1})", "none"},
    };
    for (const Step& step : steps) {
        ScriptStorage::Answer answer = step.op == "set"      ? s.set(step.argument)
                                       : step.op == "remove" ? s.remove(step.argument)
                                                             : s.get(step.argument);
        EXPECT_EQ(text_of(answer), step.answer) << step.op << " " << step.argument.value_or("-");
        EXPECT_EQ(changes_of(answer), step.changes) << step.op << " " << step.argument.value_or("-");
    }
    s.set(R"({"b":true})");
    auto cleared = s.clear();
    EXPECT_EQ(changes_of(cleared), R"(local {"a":{"oldValue":1},"b":{"oldValue":true}})");
    EXPECT_EQ(read_file(s.file()), "{}");
    EXPECT_EQ(changes_of(s.clear()), "none");
}

TEST(ScriptStorage, UnknownAreasAreRefusedForEveryOperation) {
    Storage s;
    EXPECT_EQ(text_of(s.get(std::nullopt, "managed")), "error: unknown storage area managed");
    EXPECT_EQ(text_of(s.set(R"({"a":1})", "managed")), "error: unknown storage area managed");
    EXPECT_EQ(text_of(s.remove(R"("a")", "Local")), "error: unknown storage area Local");
    EXPECT_EQ(text_of(s.clear("")), "error: unknown storage area ");
    EXPECT_FALSE(fs::exists(s.profile / "script-storage"));
}

TEST(ScriptStorage, SyncIsAFileAndSessionOnlyMemory) {
    Storage s;
    EXPECT_EQ(changes_of(s.set(R"({"k":1})", "sync")), R"(sync {"k":{"newValue":1}})");
    EXPECT_EQ(read_file(s.file("ext-" + std::string(32, 'b') + ".sync.json")), R"({"k":1})");
    EXPECT_EQ(changes_of(s.set(R"({"k":2})", "session")), R"(session {"k":{"newValue":2}})");
    EXPECT_EQ(text_of(s.get(std::nullopt, "session")), R"({"k":2})");
    for (const auto& entry : fs::directory_iterator(s.profile / "script-storage"))
        EXPECT_EQ(entry.path().string().find("session"), std::string::npos) << entry.path();

    // Another window of the profile starts with an empty session area.
    ScriptStorage other(s.profile / "script-storage");
    EXPECT_EQ(text_of(other.handle(kOwner, "get", "session", std::nullopt, std::nullopt)), "{}");
    EXPECT_EQ(text_of(other.handle(kOwner, "get", "sync", std::nullopt, std::nullopt)), R"({"k":1})");
}

TEST(ScriptStorage, WhatIsNotAnObjectReadsAsEmptyAndIsReplaced) {
    for (std::string_view content : {"[1,2]", "not json", "\"text\"", "{\"a\":1", "\xff\xfe"}) {
        Storage s;
        write_file(s.file(), content);
        EXPECT_EQ(text_of(s.get(std::nullopt)), "{}") << content;
        s.set(R"({"a":2})");
        EXPECT_EQ(read_file(s.file()), R"({"a":2})") << content;
        // What was there is kept aside, once.
        std::vector<fs::path> copies;
        for (const auto& entry : fs::directory_iterator(s.file().parent_path())) {
            if (entry.path().filename().string().starts_with(kFile + ".corrupt-")) copies.push_back(entry.path());
        }
        ASSERT_EQ(copies.size(), 1u) << content;
        EXPECT_EQ(read_file(copies[0]), content);
        s.set(R"({"a":3})");
        EXPECT_EQ(read_file(s.file()), R"({"a":3})") << content;
    }
    Storage valid;
    write_file(valid.file(), R"({"a":1})");
    valid.set(R"({"a":2})");
    for (const auto& entry : fs::directory_iterator(valid.file().parent_path())) {
        EXPECT_FALSE(entry.path().filename().string().contains(".corrupt-")) << entry.path();
    }
}

// A failed write answers its error, sends no event, and takes the change back in the
// window's copy too: the script was told it was not stored, so no later "get" answers with
// it, and no later write of another key stores it behind the script's back. (The change
// used to stay in the copy.)
TEST(ScriptStorage, AFailedWriteAnswersItsErrorAndTakesTheChangeBack) {
    Storage s;
    write_file(s.profile / "script-storage", "a file where the folder should be");
    auto answer = s.set(R"({"a":1})");
    ASSERT_TRUE(std::holds_alternative<ReplyError>(answer.outcome));
    EXPECT_EQ(std::get<ReplyError>(answer.outcome).text, "Not a directory (os error 20)");  // the system's text alone
    EXPECT_FALSE(answer.change);
    EXPECT_EQ(text_of(s.get(std::nullopt)), "{}");
}

TEST(ScriptStorage, OnAFullDiskEveryChangeIsRefusedAndNoneIsStoredLater) {
    Storage s;
    auto disk = test::SmallDisk::mount(s.profile.path(), 1 << 20);
    if (!disk) GTEST_SKIP() << "no small file system can be mounted here";
    ASSERT_EQ(text_of(s.set(R"({"a":1,"b":1})")), "null");
    disk->fill();
    const std::string full = "error: " + s.file().string() + ": No space left on device (os error 28)";
    for (const auto& answer : {s.set(R"({"a":2,"c":3})"), s.remove(R"(["b"])"), s.clear()}) {
        EXPECT_EQ(text_of(answer), full);
        EXPECT_FALSE(answer.change);
    }
    EXPECT_EQ(text_of(s.get(std::nullopt)), R"({"a":1,"b":1})");
    disk->make_room();
    ASSERT_EQ(text_of(s.set(R"({"d":4})")), "null");
    EXPECT_EQ(read_file(s.file()), R"({"a":1,"b":1,"d":4})");
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

// Runs `f` while this process can open no further file: every descriptor up to a lowered
// limit is taken, as a browser busy with many views may find it for a moment.
template <typename F>
void without_free_descriptors(F f) {
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 512);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> taken;
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) taken.push_back(fd);
    f();
    for (int fd : taken) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
}

TEST(ScriptStorage, AFileThatCouldNotBeReadIsNeitherShownEmptyNorOverwritten) {
    // The sanitizers' runtime opens a pipe to check a call on a polymorphic object, and with
    // no descriptor free it takes sound calls for bad ones.
    if (kSanitized) GTEST_SKIP() << "needs free descriptors under the sanitizers";
    Storage s;
    s.set(R"({"a":1})");
    // Another window meets the file at a moment it cannot be opened.
    ScriptStorage other(s.profile / "script-storage");
    std::string during;
    without_free_descriptors([&] { during = text_of(other.handle(kOwner, "get", std::nullopt, std::nullopt, std::nullopt)); });
    EXPECT_TRUE(during.starts_with("error: ")) << during;
    // Once it can, it reads the file again and changes what is there.
    EXPECT_EQ(text_of(other.handle(kOwner, "get", std::nullopt, std::nullopt, std::nullopt)), R"({"a":1})");
    other.handle(kOwner, "set", std::nullopt, std::nullopt, parse(R"({"b":2})"));
    EXPECT_EQ(read_file(s.file()), R"({"a":1,"b":2})");

    // A change asked for while the file cannot be read is refused and writes nothing.
    ScriptStorage third(s.profile / "script-storage");
    std::string refused;
    without_free_descriptors(
        [&] { refused = text_of(third.handle(kOwner, "set", std::nullopt, std::nullopt, parse(R"({"c":3})"))); });
    EXPECT_TRUE(refused.starts_with("error: ")) << refused;
    EXPECT_EQ(read_file(s.file()), R"({"a":1,"b":2})");
    third.handle(kOwner, "remove", std::nullopt, parse(R"("b")"), std::nullopt);
    EXPECT_EQ(read_file(s.file()), R"({"a":1})");
}

TEST(ScriptStorage, TwoWindowsWritingDifferentKeysKeepBoth) {
    TempDir profile;
    ScriptStorage first(profile / "script-storage");
    ScriptStorage second(profile / "script-storage");
    // Both have read the area before either writes.
    EXPECT_EQ(text_of(first.handle(kOwner, "get", std::nullopt, std::nullopt, std::nullopt)), "{}");
    EXPECT_EQ(text_of(second.handle(kOwner, "get", std::nullopt, std::nullopt, std::nullopt)), "{}");
    first.handle(kOwner, "set", std::nullopt, std::nullopt, parse(R"({"a":1})"));
    auto answer = second.handle(kOwner, "set", std::nullopt, std::nullopt, parse(R"({"b":2})"));
    // The change record is of the second window's key only.
    EXPECT_EQ(changes_of(answer), R"(local {"b":{"newValue":2}})");
    EXPECT_EQ(read_file(profile / "script-storage" / kFile), R"({"a":1,"b":2})");
    // Each window's reads see the other's writes.
    EXPECT_EQ(text_of(first.handle(kOwner, "get", std::nullopt, std::nullopt, std::nullopt)), R"({"a":1,"b":2})");
    // A remove of one window leaves the other's key alone.
    first.handle(kOwner, "remove", std::nullopt, parse(R"("a")"), std::nullopt);
    EXPECT_EQ(text_of(second.handle(kOwner, "get", std::nullopt, std::nullopt, std::nullopt)), R"({"b":2})");
}

TEST(ScriptStorage, WindowsWritingAtOnceLoseNoKey) {
    TempDir profile;
    constexpr int kWrites = 40;
    auto writer = [&](char prefix) {
        ScriptStorage storage(profile / "script-storage");
        for (int i = 0; i < kWrites; ++i) {
            json::Value items = json::Value::object();
            items[std::string(1, prefix) + std::to_string(i)] = i;
            auto answer = storage.handle(kOwner, "set", std::nullopt, std::nullopt, items);
            EXPECT_EQ(text_of(answer), "null");
        }
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();
    auto stored = parse(read_file(profile / "script-storage" / kFile));
    EXPECT_EQ(stored.size(), 2u * kWrites);
}

TEST(ScriptStorage, ForgettingAnOwnerDeletesItsAreas) {
    Storage s;
    s.set(R"({"a":1})");
    s.set(R"({"a":1})", "sync");
    s.set(R"({"a":1})", "session");
    const std::string other = "us:my-script";
    s.storage.handle(other, "set", std::nullopt, std::nullopt, parse(R"({"x":1})"));
    s.storage.forget(kOwner);
    EXPECT_FALSE(fs::exists(s.file()));
    EXPECT_FALSE(fs::exists(s.file("ext-" + std::string(32, 'b') + ".sync.json")));
    EXPECT_TRUE(fs::exists(s.file("us-my-script.local.json")));
    EXPECT_EQ(text_of(s.get(std::nullopt, "session")), "{}");
    EXPECT_EQ(text_of(s.get(std::nullopt)), "{}");
}

TEST(ScriptStorage, ForgettingAnOwnerLeavesNoneOfItsValuesBehind) {
    Storage s;
    // A damaged area is kept aside when it is replaced; that copy holds the owner's values too.
    write_file(s.file(), R"({"token":"secret")");
    s.set(R"({"a":1})");
    write_file(s.file("ext-" + std::string(32, 'b') + ".sync.json.corrupt-1"), "{");
    const std::string other = "us:my-script";
    s.storage.handle(other, "set", std::nullopt, std::nullopt, parse(R"({"x":1})"));
    write_file(s.file("us-my-script.local.json.corrupt-1"), "{");
    s.storage.forget(kOwner);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(s.profile / "script-storage")) {
        const std::string name = entry.path().filename().string();
        if (name != ".lock") left.push_back(name);
    }
    std::ranges::sort(left);
    EXPECT_EQ(left, (std::vector<std::string>{"us-my-script.local.json", "us-my-script.local.json.corrupt-1"}));
}

}  // namespace
}  // namespace sf::extensions

namespace sf::extensions {
namespace {

// The storage areas of an extension and of a user script, each of every damage, at a
// window's start: a damaged one set aside and told, by the name of its extension or script;
// one that cannot be read told and left, and no change of its area writes over it; the
// other areas untouched.
TEST(ScriptStorageAtStart, EveryDamagedAreaIsSetAsideAndTold) {
    const std::string us_file = "us-hello-1.local.json";
    const std::map<std::string, std::string> labels = {{kFile, "Stored data of the extension Dark Reader"},
                                                       {us_file, "Stored data of the user script Hello"}};
    for (const test::Damage& d : test::every_damage(R"({"a":)", R"({"a":1})")) {
        SCOPED_TRACE(d.name);
        Storage s;
        const auto notices = std::make_shared<application::StoreNotices>();
        storage::StoreContext context{notices, nullptr, /*set_aside_on_load=*/true};
        context.label = data_labels({{std::string(32, 'b'), "Dark Reader"}}, {{"hello-1", "Hello"}});
        const fs::path dir = s.profile / "script-storage";
        test::damage(dir / kFile, d);
        test::damage(dir / us_file, d);
        const std::string other = "ext-" + std::string(32, 'c') + ".sync.json";
        write_file(dir / other, R"({"kept":true})");
        std::optional<test::NoFileOverride> no_override;
        if (d.unreadable) {
            no_override.emplace();
            if (!test::NoFileOverride::works(dir / kFile)) GTEST_SKIP() << "a mode 000 file is read anyway here";
        }
        check_storage_files(dir, context);
        const auto told = notices->take();
        ASSERT_EQ(told.size(), 2u);
        for (const std::string& name : {kFile, us_file}) {
            const fs::path path = dir / name;
            const std::string said = labels.at(name) + ": " + path.string() +
                                     (d.unreadable ? " cannot be read (" : d.folder ? " is a folder" : " is damaged (");
            EXPECT_EQ(std::ranges::count_if(told, [&](const std::string& t) { return t.starts_with(said); }), 1)
                << name << "\n" << told[0] << "\n" << told[1];
            std::vector<fs::path> copies;
            for (const auto& e : fs::directory_iterator(dir)) {
                if (e.path().filename().string().starts_with(name + ".corrupt-")) copies.push_back(e.path());
            }
            if (d.unreadable) {
                EXPECT_TRUE(copies.empty());
                continue;
            }
            EXPECT_FALSE(fs::exists(path)) << name;
            ASSERT_EQ(copies.size(), 1u) << name;
            EXPECT_EQ(d.folder ? read_file(copies[0] / "inside") : read_file(copies[0]), d.folder ? "kept" : d.bytes);
        }
        EXPECT_EQ(read_file(dir / other), R"({"kept":true})");
        if (d.unreadable) {
            // A change of the area is refused: taken as empty, it would replace every value.
            s.storage.set_store_context(context);
            EXPECT_TRUE(text_of(s.set(R"({"b":2})")).starts_with("error: ")) << text_of(s.set(R"({"b":2})"));
            EXPECT_TRUE(text_of(s.storage.handle("us:hello-1", "set", std::nullopt, std::nullopt, parse(R"({"b":2})")))
                            .starts_with("error: "));
            for (const std::string& name : {kFile, us_file}) {
                ::chmod((dir / name).c_str(), 0600);
                EXPECT_EQ(read_file(dir / name), d.bytes) << name;
            }
        }
    }
}

// A damaged area found by a request rather than at start (a window that started before the
// file was damaged) is set aside by the change that replaces it, and told too, for an
// extension's area as for a user script's.
TEST(ScriptStorage, ADamagedAreaReplacedByAChangeIsTold) {
    for (const std::string& owner : {kOwner, std::string("us:hello-1")}) {
        SCOPED_TRACE(owner);
        Storage s;
        const auto notices = std::make_shared<application::StoreNotices>();
        s.storage.set_store_context(storage::StoreContext{notices, nullptr, true});
        std::string name = owner;
        std::ranges::replace(name, ':', '-');
        name += ".local.json";
        write_file(s.file(name), R"({"kept":)");
        EXPECT_EQ(text_of(s.storage.handle(owner, "set", std::nullopt, std::nullopt, parse(R"({"a":1})"))), "null");
        EXPECT_EQ(read_file(s.file(name)), R"({"a":1})");
        const auto told = notices->take();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_TRUE(told[0].starts_with("Data of the profile: " + s.file(name).string() + " is damaged (")) << told[0];
        const std::string copy_text = told[0].substr(told[0].rfind(' ') + 1);
        const fs::path copy = copy_text.substr(0, copy_text.size() - 1);  // before the full stop
        EXPECT_EQ(read_file(copy), R"({"kept":)");
    }
}

}  // namespace
}  // namespace sf::extensions
