// GTK and GDK, loaded by the program when it first calls into them: the window starts GTK
// after its first frame, which then waits neither for GTK's start nor for the loader's work
// on the forty libraries only GTK needs. The tests link the libraries as usual.
#include <cstddef>
#include <mutex>

#include "gtk_stub_names.inc"
#include "lazy_library.hpp"

namespace {

// Only reached if the program calls it, as an older library would otherwise have failed at
// exec.
[[noreturn]] void missing_function() {
    sf::lazy::fail("the installed GTK lacks a function this build calls", "reinstall libgtk-3-0");
}

}  // namespace

// The first call of any of the group's entry points: the function it goes on to.
extern "C" void* sf_gtk_load(std::size_t index) {
    static std::once_flag once;
    return sf::lazy::load_and_find(once,
                                   {sonames, function_names, sf_gtk_entries,
                                    reinterpret_cast<void*>(&missing_function), "cannot load GTK"},
                                   index);
}
