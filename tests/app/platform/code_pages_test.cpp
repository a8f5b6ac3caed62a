// Giving back the pages of code the start ran: only pages that are exactly the file's go,
// and what the process reads from them afterwards is still the file's content. A page the
// process wrote (a relocation in a read-only mapping, a writable mapping) is never lost.
#include "platform/code_pages.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sf::app::platform {
namespace {

constexpr std::size_t kPages = 16;

// Resident KiB of the mapping that starts at `at`, as the kernel counts it.
long resident_kib(const void* at) {
    std::ifstream smaps("/proc/self/smaps");
    char start[32];
    std::snprintf(start, sizeof start, "%lx-", reinterpret_cast<unsigned long>(at));
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        if (line.find('-') != std::string::npos && line.find(':') > line.find(' ')) {
            inside = line.starts_with(start);
        } else if (inside && line.starts_with("Rss:")) {
            return std::stol(line.substr(4));
        }
    }
    return -1;
}

class CodePages : public testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        dir_ = std::filesystem::path(tmp ? tmp : "/tmp") / ("code-pages-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        // A space in the name: a path is the rest of its line.
        path_ = dir_ / "lib compiler.so";
        std::ofstream out(path_, std::ios::binary);
        for (std::size_t i = 0; i < kPages * page(); ++i) out.put(static_cast<char>(i * 7 + i / 4096));
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    static std::size_t page() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

    // The file mapped privately with `protection`, every page read.
    unsigned char* map(int protection) {
        const int fd = open(path_.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        void* at = mmap(nullptr, kPages * page(), protection, MAP_PRIVATE, fd, 0);
        close(fd);
        EXPECT_NE(at, MAP_FAILED);
        auto* bytes = static_cast<unsigned char*>(at);
        for (std::size_t i = 0; i < kPages * page(); i += page()) {
            [[maybe_unused]] const volatile unsigned char touched = bytes[i];
        }
        mapped_.push_back(bytes);
        return bytes;
    }

    bool intact(const unsigned char* bytes, std::size_t except = SIZE_MAX) const {
        for (std::size_t i = 0; i < kPages * page(); ++i) {
            if (i != except && bytes[i] != static_cast<unsigned char>(i * 7 + i / 4096)) return false;
        }
        return true;
    }

    CodePagesReleased release() {
        const std::string name = path_.string();
        return release_code_pages([&](std::string_view p) { return p == name; });
    }

    ~CodePages() override {
        for (auto* m : mapped_) munmap(m, kPages * page());
    }

    std::filesystem::path dir_, path_;
    std::vector<unsigned char*> mapped_;
};

TEST_F(CodePages, ACleanReadOnlyMappingIsUnmappedAndStillReadsTheFile) {
    unsigned char* code = map(PROT_READ | PROT_EXEC);
    unsigned char* data = map(PROT_READ);
    ASSERT_GT(resident_kib(code), 0);
    ASSERT_GT(resident_kib(data), 0);

    const CodePagesReleased released = release();

    EXPECT_EQ(released.mappings, 2u);
    EXPECT_GE(released.bytes, 2 * page());
    EXPECT_EQ(resident_kib(code), 0);
    EXPECT_EQ(resident_kib(data), 0);
    EXPECT_TRUE(intact(code));
    EXPECT_TRUE(intact(data));
}

TEST_F(CodePages, OnlyTheWantedFilesAreTouched) {
    unsigned char* code = map(PROT_READ | PROT_EXEC);
    const long before = resident_kib(code);
    ASSERT_GT(before, 0);

    const CodePagesReleased released = release_code_pages([](std::string_view) { return false; });

    EXPECT_EQ(released.mappings, 0u);
    EXPECT_EQ(resident_kib(code), before);
}

TEST_F(CodePages, PagesTheProcessWroteAreKept) {
    // A read-only mapping with a page of its own, as a library's relocated data is after
    // the loader made it read-only again; and a writable mapping.
    unsigned char* relocated = map(PROT_READ);
    ASSERT_EQ(mprotect(relocated, kPages * page(), PROT_READ | PROT_WRITE), 0);
    relocated[5 * page() + 3] = 0xAB;
    ASSERT_EQ(mprotect(relocated, kPages * page(), PROT_READ), 0);
    unsigned char* writable = map(PROT_READ | PROT_WRITE);
    writable[7] = 0xCD;

    const CodePagesReleased released = release();

    EXPECT_EQ(released.mappings, 0u);
    EXPECT_GT(resident_kib(relocated), 0);
    EXPECT_EQ(relocated[5 * page() + 3], 0xAB);
    EXPECT_TRUE(intact(relocated, 5 * page() + 3));
    EXPECT_EQ(writable[7], 0xCD);
    EXPECT_TRUE(intact(writable, 7));
}

TEST(GlCompilerLibrary, NamesTheCompilerAndTheDriver) {
    const struct {
        const char* path;
        bool compiler;
    } cases[] = {
        {"/usr/lib/x86_64-linux-gnu/libLLVM-15.so.1", true},
        {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", true},
        {"/usr/lib/x86_64-linux-gnu/dri/radeonsi_dri.so", true},
        {"/usr/lib/x86_64-linux-gnu/libGLX_mesa.so.0.0.0", false},
        {"/usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0", false},
        {"/home/user/libLLVM-15.so.1.d/notes.txt", false},
    };
    for (const auto& c : cases) EXPECT_EQ(gl_compiler_library(c.path), c.compiler) << c.path;
}

TEST(CodeRunInBursts, IsTheCompilerAndTheProgramItself) {
    const std::string_view program = "/usr/bin/sailing-fireflies";
    EXPECT_TRUE(code_run_in_bursts("/usr/lib/x86_64-linux-gnu/libLLVM-15.so.1", program));
    EXPECT_TRUE(code_run_in_bursts(program, program));
    EXPECT_FALSE(code_run_in_bursts("/usr/lib/x86_64-linux-gnu/libgtk-3.so.0", program));
    // A program whose path could not be read names no file.
    EXPECT_FALSE(code_run_in_bursts("", ""));
}

}  // namespace
}  // namespace sf::app::platform
