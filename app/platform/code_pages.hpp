#pragma once
// Giving back the pages of code that a burst of work ran. The software GL driver compiles
// the window's shaders when they are first used: its compiler (libLLVM and the driver's own
// GLSL and NIR passes) is some 16 MiB of code that the window runs at the start and then
// only for a new shader. The program's own start (reading the profile, the stores, the
// blocker and the extensions) runs megabytes of its code once. Those pages stay mapped in
// the window after it ran them, where no other process maps them. Unmapping them leaves
// them in the system's file cache, where they are reclaimed first when memory runs short;
// what the next frame runs faults back in from there.
//
// Only pages that are exactly the file's are given back: mappings that cannot be written
// and hold no page of their own, neither a copy the process wrote nor one swapped out (a
// library's relocated data is read-only too, but its own).
#include <cstddef>
#include <functional>
#include <string_view>

namespace sf::app::platform {

struct CodePagesReleased {
    std::size_t mappings = 0;
    std::size_t bytes = 0;  // resident before, by the kernel's count
};

// The mappings considered are those of this process whose file's path `wanted` accepts.
// What each holds is read from the page map of its range alone: reading every mapping's
// counts (/proc/self/smaps) takes some 13 ms, more than an idle window may use in 10 s.
CodePagesReleased release_code_pages(const std::function<bool(std::string_view)>& wanted);

// The GL driver's shader compiler: the LLVM library and the Mesa driver it compiles for.
bool gl_compiler_library(std::string_view path);

// What the window gives back once it goes quiet: the GL driver's compiler and the
// program's own code (`program`: the path of the running executable).
bool code_run_in_bursts(std::string_view path, std::string_view program);

}  // namespace sf::app::platform
