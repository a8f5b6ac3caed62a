// WebKitGTK, loaded by the program when it first calls into it.
//
// Linked at exec, WebKitGTK and the eighty libraries only it needs cost the dynamic loader
// 130-200 ms of symbol lookups before main, all of it before the window can show anything.
// The program links the generated entry points of stubs.cmake instead, so that cost moves
// to the first call, which comes once the chrome has drawn its first frame. The tests link
// the libraries as usual.
#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <mutex>

#include "webkit_stub_names.inc"

extern "C" {
// The table the entry points jump through (stubs.cmake's .S), filled once, here.
extern void* sf_webkit_entries[SF_WEBKIT_FUNCTION_COUNT];
[[gnu::visibility("hidden")]] void sf_webkit_load();
}

namespace {

constexpr std::array<const char*, SF_WEBKIT_FUNCTION_COUNT> function_names = {SF_WEBKIT_FUNCTION_NAMES};
constexpr std::array sonames = {SF_WEBKIT_SONAMES};

// Without WebKit nothing can be shown; the loader would have ended the program the same way
// at exec, before this build moved the load.
[[noreturn]] void fail(const char* what, const char* detail) {
    std::fprintf(stderr, "sailing-fireflies: %s: %s\n", what, detail ? detail : "unknown error");
    std::fflush(stderr);
    _exit(127);
}

// Stands in for a function the installed library no longer exports; only reached if the
// program calls it, as an older library would otherwise have failed at exec.
[[noreturn]] void missing_function() {
    fail("the installed WebKitGTK lacks a function this build calls", "reinstall libwebkit2gtk-4.1-0");
}

}  // namespace

extern "C" void sf_webkit_load() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::array<void*, sonames.size()> handles{};
        for (std::size_t i = 0; i < sonames.size(); ++i) {
            // Global, as if linked: modules WebKit and GTK load later resolve against it.
            handles[i] = dlopen(sonames[i], RTLD_NOW | RTLD_GLOBAL);
            if (!handles[i]) fail("cannot load WebKitGTK", dlerror());
        }
        for (std::size_t i = 0; i < function_names.size(); ++i) {
            void* function = nullptr;
            for (void* handle : handles) {
                if ((function = dlsym(handle, function_names[i]))) break;
            }
            sf_webkit_entries[i] = function ? function : reinterpret_cast<void*>(&missing_function);
        }
    });
}
