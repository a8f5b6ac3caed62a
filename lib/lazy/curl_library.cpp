// libcurl, loaded by the program when it first calls into it.
//
// Linked at exec, libcurl and the thirty libraries it brings (TLS, Kerberos, LDAP, SSH,
// HTTP/2) cost the dynamic loader a third of the time before main, in front of the first
// frame, which makes no request. The first request comes from a job thread, so the load
// may run on any thread: callers that arrive meanwhile wait for it in the once-call. The
// tests link the library as usual.
#include <cstddef>
#include <mutex>

#include "curl_stub_names.inc"
#include "lazy_library.hpp"

namespace {

// Only reached if the program calls it, as an older library would otherwise have failed at
// exec.
[[noreturn]] void missing_function() {
    sf::lazy::fail("the installed libcurl lacks a function this build calls", "reinstall libcurl4");
}

}  // namespace

// The first call of any of the group's entry points: the function it goes on to.
extern "C" void* sf_curl_load(std::size_t index) {
    static std::once_flag once;
    return sf::lazy::load_and_find(once,
                                   {sonames, function_names, sf_curl_entries,
                                    reinterpret_cast<void*>(&missing_function), "cannot load libcurl"},
                                   index);
}
