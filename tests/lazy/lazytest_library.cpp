// The loader of the tests' group, as the program's loaders are, with a probe the test runs on
// every first-call path before the group is loaded.
#include <cstddef>
#include <mutex>

#include "first_call_probe.hpp"
#include "lazy_library.hpp"
#include "lazytest_stub_names.inc"

namespace {

[[noreturn]] void missing_function() {
    sf::lazy::fail("the test library lacks a function the test calls", "rebuild it");
}

}  // namespace

extern "C" void* sf_lazytest_load(std::size_t index) {
    sf::lazy::test::on_first_call();
    static std::once_flag once;
    return sf::lazy::load_and_find(once,
                                   {sonames, function_names, sf_lazytest_entries,
                                    reinterpret_cast<void*>(&missing_function), "cannot load the test library"},
                                   index);
}
