// WebKitGTK (with the libsoup functions the program calls), loaded by the program when it
// first calls into it.
//
// Linked at exec, WebKitGTK and the eighty libraries only it needs cost the dynamic loader
// 130-200 ms of symbol lookups before main, all of it before the window can show anything.
// The program links the generated entry points of stubs.cmake instead, so that cost moves
// to the first call, which comes once the chrome has drawn its first frame. The tests link
// the libraries as usual.
#include <cstddef>
#include <mutex>

#include "lazy_library.hpp"
#include "webkit_stub_names.inc"

namespace {

// Only reached if the program calls it, as an older library would otherwise have failed at
// exec.
[[noreturn]] void missing_function() {
    sf::lazy::fail("the installed WebKitGTK lacks a function this build calls",
                              "reinstall libwebkit2gtk-4.1-0");
}

}  // namespace

// The first call of any of the group's entry points: the function it goes on to.
extern "C" void* sf_webkit_load(std::size_t index) {
    static std::once_flag once;
    return sf::lazy::load_and_find(once,
                                   {sonames, function_names, sf_webkit_entries,
                                    reinterpret_cast<void*>(&missing_function), "cannot load WebKitGTK"},
                                   index);
}
