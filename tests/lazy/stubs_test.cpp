// The generated entry points into the library groups the program loads on first use: what
// their objects carry (endbr64, unwind entries, the CET property, the dlopen note naming the
// libraries) for each of the program's groups, and what a first call does, through the tests'
// own group (libsf_lazytest.so).
#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unwind.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "elf_object.hpp"
#include "first_call_probe.hpp"
#include "lazytest.hpp"

namespace sf::lazy::test {
namespace {

using ::testing::Contains;

// The FreeDesktop.org dlopen metadata note.
constexpr std::uint32_t kDlopenNoteType = 0x407c0c0a;

struct StubGroup {
    std::string name;
    std::string object;  // the object file of the generated entry points
    std::set<std::string> sonames;
};

void PrintTo(const StubGroup& group, std::ostream* out) { *out << group.name; }

class GeneratedStubs : public ::testing::TestWithParam<StubGroup> {
protected:
    void SetUp() override {
        auto object = ElfObject::read(GetParam().object);
        ASSERT_TRUE(object) << object.error();
        object_ = std::move(*object);
        const auto symbols = object_->symbols();
        ASSERT_TRUE(symbols) << symbols.error();
        for (const ElfSymbol& symbol : *symbols) {
            if (symbol.type == STT_FUNC) functions_.push_back(symbol);
        }
        ASSERT_GT(functions_.size(), 1u) << "the entry points and the first-call path";
    }

    std::optional<ElfObject> object_;
    std::vector<ElfSymbol> functions_;
};

TEST_P(GeneratedStubs, EveryEntryPointBeginsWithEndbr64) {
    const auto text = object_->section(".text");
    ASSERT_TRUE(text) << text.error();
    constexpr std::string_view endbr64 = "\xf3\x0f\x1e\xfa";
    int entry_points = 0;
    for (const ElfSymbol& function : functions_) {
        // The first-call path is local and reached by direct jumps only.
        if (function.binding != STB_GLOBAL) continue;
        ++entry_points;
        EXPECT_EQ(text->substr(function.value, endbr64.size()), endbr64) << function.name;
    }
    EXPECT_GT(entry_points, 0);
}

TEST_P(GeneratedStubs, EveryFunctionHasAnUnwindEntryOfItsOwn) {
    const auto starts = object_->unwind_starts();
    ASSERT_TRUE(starts) << starts.error();
    const std::set<SectionOffset> described(starts->begin(), starts->end());
    for (const ElfSymbol& function : functions_) {
        EXPECT_TRUE(described.contains({function.section, function.value})) << function.name;
    }
}

TEST_P(GeneratedStubs, IsMarkedSafeForIndirectBranchTrackingAndShadowStacks) {
    const auto notes = object_->notes(".note.gnu.property");
    ASSERT_TRUE(notes) << notes.error();
    std::uint32_t features = 0;
    for (const ElfNote& note : *notes) {
        if (note.owner != "GNU" || note.type != NT_GNU_PROPERTY_TYPE_0) continue;
        // Properties: type, size, data padded to 8 bytes.
        for (std::size_t at = 0; at + 8 <= note.description.size();) {
            std::uint32_t type = 0;
            std::uint32_t size = 0;
            std::memcpy(&type, note.description.data() + at, 4);
            std::memcpy(&size, note.description.data() + at + 4, 4);
            if (type == GNU_PROPERTY_X86_FEATURE_1_AND && size == 4 && at + 12 <= note.description.size()) {
                std::memcpy(&features, note.description.data() + at + 8, 4);
            }
            at += 8 + (size + 7) / 8 * 8;
        }
    }
    EXPECT_EQ(features, GNU_PROPERTY_X86_FEATURE_1_IBT | GNU_PROPERTY_X86_FEATURE_1_SHSTK);
}

// The sonames a dlopen note of these objects lists, each once, as required by its group.
std::expected<std::multiset<std::string>, std::string> required_sonames(const std::vector<ElfNote>& notes,
                                                                        const std::string& group) {
    std::multiset<std::string> sonames;
    for (const ElfNote& note : notes) {
        if (note.owner != "FDO" || note.type != kDlopenNoteType) continue;
        if (note.description.empty() || note.description.back() != '\0') return std::unexpected("not zero-terminated");
        const auto json = nlohmann::json::parse(note.description.c_str(), nullptr, false);
        if (!json.is_array()) return std::unexpected("not a JSON array: " + note.description);
        for (const auto& dependency : json) {
            if (dependency.value("feature", "") != group) continue;
            if (dependency.value("priority", "") != "required")
                return std::unexpected("not required: " + dependency.dump());
            const auto soname = dependency.find("soname");
            if (soname == dependency.end() || !soname->is_array() || soname->size() != 1 || !(*soname)[0].is_string()) {
                return std::unexpected("not one soname: " + dependency.dump());
            }
            sonames.insert((*soname)[0].get<std::string>());
        }
    }
    return sonames;
}

TEST_P(GeneratedStubs, NamesItsLibrariesAsRequiredDlopenDependencies) {
    const auto notes = object_->notes(".note.dlopen");
    ASSERT_TRUE(notes) << notes.error();
    const auto sonames = required_sonames(*notes, GetParam().name);
    ASSERT_TRUE(sonames) << sonames.error();
    EXPECT_EQ(*sonames, std::multiset<std::string>(GetParam().sonames.begin(), GetParam().sonames.end()));
}

INSTANTIATE_TEST_SUITE_P(Groups, GeneratedStubs,
                         ::testing::Values(StubGroup{"gtk", SF_GTK_STUBS_OBJECT, {"libgtk-3.so.0", "libgdk-3.so.0"}},
                                           StubGroup{"webkit",
                                                     SF_WEBKIT_STUBS_OBJECT,
                                                     {"libwebkit2gtk-4.1.so.0", "libjavascriptcoregtk-4.1.so.0",
                                                      "libsoup-3.0.so.0"}},
                                           StubGroup{"curl", SF_CURL_STUBS_OBJECT, {"libcurl.so.4"}},
                                           StubGroup{"lazytest", SF_LAZYTEST_STUBS_OBJECT, {"libsf_lazytest.so"}}),
                         [](const ::testing::TestParamInfo<StubGroup>& group) { return group.param.name; });

// A program linked with the group (this test) keeps the note, unreferenced as it is, through
// the linker's removal of unused sections.
TEST(LazyGroupLinked, KeepsItsDlopenNote) {
    const auto program = ElfObject::read("/proc/self/exe");
    ASSERT_TRUE(program) << program.error();
    const auto notes = program->notes(".note.dlopen");
    ASSERT_TRUE(notes) << notes.error();
    const auto sonames = required_sonames(*notes, "lazytest");
    ASSERT_TRUE(sonames) << sonames.error();
    EXPECT_EQ(*sonames, std::multiset<std::string>{"libsf_lazytest.so"});
}

// What the tests' group loader saw of the first calls.
struct FirstCalls {
    static constexpr int kCallers = 2;
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    bool all_arrived_before_the_load = true;
    // Per first call, the start of each function an unwinder found on the way out of the loader.
    std::vector<std::vector<std::uintptr_t>> frames;
};

FirstCalls& first_calls() {
    static FirstCalls calls;
    return calls;
}

_Unwind_Reason_Code note_frame(_Unwind_Context* context, void* frames) {
    static_cast<std::vector<std::uintptr_t>*>(frames)->push_back(_Unwind_GetRegionStart(context));
    return _URC_NO_REASON;
}

using Doubles = std::array<double, 10>;

// A caller of the entry point whose frame an unwinder must reach from the loader. Not inlined
// or cloned, so that its address is the start of the function that makes the call; the empty
// statement after the call keeps it a call rather than a jump, which would leave no frame.
[[gnu::noipa]] Doubles copy_through_entry_point(const Doubles& in) {
    Doubles out{};
    lazytest_copy_doubles(out.data(), static_cast<int>(in.size()), in[0], in[1], in[2], in[3], in[4], in[5], in[6],
                          in[7], in[8], in[9]);
    asm volatile("" ::: "memory");
    return out;
}

std::array<std::uint64_t, 10> bits(const Doubles& values) {
    std::array<std::uint64_t, 10> out{};
    std::ranges::transform(values, out.begin(), [](double value) { return std::bit_cast<std::uint64_t>(value); });
    return out;
}

// Two threads make the group's first call at once through the variadic entry point: one loads
// the group while the other waits for it, and each must then reach the library with its own
// arguments: the integer registers, %al (how many vector registers carry arguments) and the
// eight vector registers, which the loader's work overwrites, and the two doubles on the stack.
TEST(LazyFirstCall, TwoThreadsAtOnceKeepTheirArgumentsAndUnwindToTheirCallers) {
    const std::array<Doubles, FirstCalls::kCallers> in = {{
        {1.5, -2.25, 3.0e300, -4.0e-300, 5.125, 6.0, 7.75, 8.5, 0.1, -10.0},
        {-0.0, 1.0 / 3.0, 4.9e-324, -7.0, 9.0e15, 11.0, -13.5, 1.0e-5, 17.25, 19.0},
    }};
    std::array<Doubles, FirstCalls::kCallers> out{};
    {
        std::jthread first([&] { out[0] = copy_through_entry_point(in[0]); });
        std::jthread second([&] { out[1] = copy_through_entry_point(in[1]); });
    }
    for (std::size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(bits(out[i]), bits(in[i])) << "caller " << i;
    }

    FirstCalls& calls = first_calls();
    const std::lock_guard lock(calls.mutex);
    EXPECT_EQ(calls.arrived, FirstCalls::kCallers);
    EXPECT_TRUE(calls.all_arrived_before_the_load);
    ASSERT_EQ(calls.frames.size(), std::size_t{FirstCalls::kCallers});
    for (const auto& frames : calls.frames) {
        EXPECT_THAT(frames, Contains(reinterpret_cast<std::uintptr_t>(&copy_through_entry_point)))
            << "the unwinder stopped short of the caller after " << frames.size() << " frames";
    }
}

}  // namespace

void on_first_call() {
    std::vector<std::uintptr_t> frames;
    _Unwind_Backtrace(&note_frame, &frames);

    FirstCalls& calls = first_calls();
    std::unique_lock lock(calls.mutex);
    calls.frames.push_back(std::move(frames));
    ++calls.arrived;
    calls.changed.notify_all();
    // Every caller waits here until all are on the first-call path, so that none finds the
    // group already loaded. The deadline only keeps a broken entry point from hanging the test.
    if (!calls.changed.wait_for(lock, std::chrono::seconds(60),
                                [&] { return calls.arrived >= FirstCalls::kCallers; })) {
        calls.all_arrived_before_the_load = false;
    }
    lock.unlock();
    // Whatever the caller left in the vector registers is gone from here on: only the first-call
    // path's copy can bring it back.
    asm volatile(
        "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
        "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7" ::
            : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
}

}  // namespace sf::lazy::test
