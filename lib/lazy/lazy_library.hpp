// What the loaders of the program's library groups share: WebKitGTK, GTK and libcurl, each
// loaded when the program first calls into it (see stubs.cmake for the entry points).
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <span>
#include <vector>

namespace sf::lazy {

// Without these libraries nothing can be shown; the loader would have ended the program the
// same way at exec, before the build moved the load.
[[noreturn]] inline void fail(const char* what, const char* detail) {
    std::fprintf(stderr, "sailing-fireflies: %s: %s\n", what, detail ? detail : "unknown error");
    std::fflush(stderr);
    _exit(127);
}

// Loads the libraries and fills the group's table with their functions; `missing` stands
// in for a function the installed libraries no longer export.
inline void load_group(std::span<const char* const> sonames, std::span<const char* const> names, void** entries,
                       void* missing, const char* what) {
    std::vector<void*> handles;
    for (const char* soname : sonames) {
        // Global, as if linked: modules the libraries load later resolve against them.
        void* handle = dlopen(soname, RTLD_NOW | RTLD_GLOBAL);
        if (!handle) fail(what, dlerror());
        handles.push_back(handle);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        void* function = nullptr;
        for (void* handle : handles) {
            if ((function = dlsym(handle, names[i]))) break;
        }
        entries[i] = function ? function : missing;
    }
}

}  // namespace sf::lazy
