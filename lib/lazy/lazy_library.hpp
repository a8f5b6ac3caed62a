// What the loaders of the program's library groups share: WebKitGTK, GTK and libcurl, each
// loaded when the program first calls into it (see stubs.cmake for the entry points).
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <span>
#include <vector>

namespace sf::lazy {

// The entry points read a table entry with a plain 64-bit load and jump through it; that load
// pairs with the release stores below only if an atomic of this size is a plain aligned word
// (on x86-64 an aligned load is an acquire load) and not a lock beside the value.
static_assert(std::atomic_ref<void*>::is_always_lock_free);
static_assert(std::atomic_ref<void*>::required_alignment == alignof(void*));

// Without these libraries nothing can be shown; the loader would have ended the program the
// same way at exec, before the build moved the load.
[[noreturn]] inline void fail(const char* what, const char* detail) {
    std::fprintf(stderr, "sailing-fireflies: %s: %s\n", what, detail ? detail : "unknown error");
    std::fflush(stderr);
    _exit(127);
}

// One group of libraries: what the generated .inc lists, the table its entry points jump
// through, the function standing in for one the installed libraries no longer export, and
// the words that begin the message when a library cannot be loaded.
struct Group {
    std::span<const char* const> sonames;
    std::span<const char* const> names;
    void** entries;
    void* missing;
    const char* what;
};

// Loads the libraries and fills the group's table with their functions.
inline void load_group(const Group& group) {
    std::vector<void*> handles;
    for (const char* soname : group.sonames) {
        // Global, as if linked: modules the libraries load later resolve against them.
        void* handle = dlopen(soname, RTLD_NOW | RTLD_GLOBAL);
        if (!handle) fail(group.what, dlerror());
        handles.push_back(handle);
    }
    for (std::size_t i = 0; i < group.names.size(); ++i) {
        void* function = nullptr;
        for (void* handle : handles) {
            if ((function = dlsym(handle, group.names[i]))) break;
        }
        // Other threads read the entry without taking any lock (the entry points' fast path),
        // so it is published with a release store: whoever sees the pointer also sees the
        // libraries loaded and their constructors run, which happened before it here.
        std::atomic_ref<void*>(group.entries[i]).store(function ? function : group.missing,
                                                       std::memory_order_release);
    }
}

// The first-call path of the group's entry points: loads the group once, whichever thread
// comes first (the others wait in the once-call), and gives the function to go on to.
inline void* load_and_find(std::once_flag& once, const Group& group, std::size_t index) {
    std::call_once(once, [&] { load_group(group); });
    // The once-call already orders the load before this read; reading with acquire as the
    // entry points do keeps the pairing with load_group's release stores from resting on
    // the once-call alone.
    return std::atomic_ref<void*>(group.entries[index]).load(std::memory_order_acquire);
}

}  // namespace sf::lazy
