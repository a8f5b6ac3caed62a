/*
 * Walks this process's memory maps line by line, keeps private, non-writable mappings of wanted
 * files, and checks each page's pagemap entry so that every resident page still belongs to the
 * file. Ranges that pass are dropped with MADV_DONTNEED, and the number of mappings and resident
 * bytes given back is summed. If either proc file cannot be opened the result is empty, and a
 * mapping that fails any check is skipped, not counted.
 */
#include "platform/code_pages.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

#include "sf/base/unique_fd.hpp"

namespace sf::app::platform {
namespace {

struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
};

// Parses the whole text as base 16; trailing characters or no digits give nothing, so a malformed
// address skips the line.
std::optional<std::uintptr_t> hex(std::string_view text) {
    std::uintptr_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A line of /proc/self/maps, "start-end perms offset dev inode   path", when it maps a
// wanted file privately without the right to write it.
std::optional<Mapping> candidate(std::string_view line, const std::function<bool(std::string_view)>& wanted) {
    const auto dash = line.find('-');
    const auto space = line.find(' ');
    // A dash after the first space means the line does not start with a start-end address pair.
    if (dash == std::string_view::npos || space == std::string_view::npos || dash > space) return std::nullopt;
    const auto start = hex(line.substr(0, dash));
    const auto end = hex(line.substr(dash + 1, space - dash - 1));
    if (!start || !end || *end <= *start) return std::nullopt;
    const std::string_view rest = line.substr(space + 1);
    const std::string_view perms = rest.substr(0, rest.find(' '));
    // Permissions such as r-xp or r--p pass: no write bit and a private mapping; execution is not
    // required, so read-only data of a wanted file qualifies too.
    if (perms.size() != 4 || perms[1] != '-' || perms[3] != 'p') return std::nullopt;
    // Four fields before the path, which may itself hold spaces.
    std::size_t field = 0;
    std::size_t i = 0;
    // Runs of spaces count as one separator. In "r-xp 00000000 08:01 1234   /usr/lib/x.so" the
    // fourth run ends with i on the slash.
    while (i < rest.size() && field < 4) {
        if (rest[i] == ' ') {
            ++field;
            while (i < rest.size() && rest[i] == ' ') ++i;
        } else {
            ++i;
        }
    }
    if (field < 4) return std::nullopt;
    const std::string_view path = rest.substr(i);
    // Only absolute paths count, which drops bracketed pseudo-entries such as the heap; a file
    // deleted since it was mapped is skipped too.
    if (!path.starts_with('/') || path.ends_with(" (deleted)") || !wanted(path)) return std::nullopt;
    return Mapping{*start, *end};
}

// The resident pages of the range when every one is the file's own page; none when the
// process holds a page of its own there (written, so copied, or swapped out).
std::optional<std::size_t> file_pages(int pagemap, const Mapping& m, std::size_t page) {
    // Pagemap entry bits: page present, page swapped, and page file-backed or shared.
    constexpr std::uint64_t kPresent = 1ull << 63;
    constexpr std::uint64_t kSwapped = 1ull << 62;
    constexpr std::uint64_t kFileOrShared = 1ull << 61;
    // Up to 4096 entries (32 KiB) are read per pread, one 64-bit entry per page, at offset page
    // index times 8.
    std::array<std::uint64_t, 4096> entries{};
    std::size_t resident = 0;
    const std::size_t first = m.start / page;
    // With 4 KiB pages, a range from 0x7f0000000000 to 0x7f0000010000 is 16 pages starting at
    // entry 0x7f0000000.
    const std::size_t count = (m.end - m.start) / page;
    for (std::size_t done = 0; done < count;) {
        const std::size_t want = std::min(entries.size(), count - done);
        const ssize_t got = pread(pagemap, entries.data(), want * sizeof(std::uint64_t),
                                  static_cast<off_t>((first + done) * sizeof(std::uint64_t)));
        // An error, end of file or a partial entry abandons the whole mapping rather than counting
        // part of it.
        if (got <= 0 || static_cast<std::size_t>(got) % sizeof(std::uint64_t) != 0) return std::nullopt;
        const std::size_t n = static_cast<std::size_t>(got) / sizeof(std::uint64_t);
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint64_t e = entries[k];
            // A swapped page, or a present page that is not file-backed, is the process's own
            // copy; discarding it would lose its contents, so the mapping is left alone.
            if ((e & kSwapped) || ((e & kPresent) && !(e & kFileOrShared))) return std::nullopt;
            if (e & kPresent) ++resident;
        }
        // Advances by the entries actually read, so a short read continues from there.
        done += n;
    }
    return resident;
}

}  // namespace

CodePagesReleased release_code_pages(const std::function<bool(std::string_view)>& wanted) {
    CodePagesReleased released;
    std::ifstream maps("/proc/self/maps");
    const base::UniqueFd pagemap(open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC));
    if (!maps || !pagemap) return released;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::string line;
    while (std::getline(maps, line)) {
        const auto m = candidate(line, wanted);
        if (!m) continue;
        const auto resident = file_pages(pagemap.get(), *m, page);
        // A mapping with nothing resident has nothing to give back and is not counted.
        if (!resident || *resident == 0) continue;
        if (madvise(reinterpret_cast<void*>(m->start), m->end - m->start, MADV_DONTNEED) != 0) continue;
        ++released.mappings;
        // Bytes are the resident page count from before the release times the page size.
        released.bytes += *resident * page;
    }
    return released;
}

bool gl_compiler_library(std::string_view path) {
    // When there is no slash, rfind's npos plus one wraps to zero, so the whole path is taken as
    // the name.
    const std::string_view name = path.substr(path.rfind('/') + 1);
    return name.starts_with("libLLVM") || name.ends_with("_dri.so");
}

bool code_run_in_bursts(std::string_view path, std::string_view program) {
    // An empty program never matches, so only the compiler libraries count when the executable's
    // path is unknown.
    return gl_compiler_library(path) || (!program.empty() && path == program);
}

}  // namespace sf::app::platform
