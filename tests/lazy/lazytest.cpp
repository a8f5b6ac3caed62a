#include "lazytest.hpp"

#include <cstdarg>

// On 256 bytes, so that the low byte of its address is zero: a first-call path that let the
// loader's result (this address) stand in %rax would tell the callee that no vector registers
// carry arguments, and it would read the doubles from registers it never saved.
extern "C" [[gnu::aligned(256)]] void lazytest_copy_doubles(double* out, int count, ...) {
    va_list args;
    va_start(args, count);
    for (int i = 0; i < count; ++i) out[i] = va_arg(args, double);
    va_end(args);
}
