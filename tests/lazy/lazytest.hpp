#pragma once
// The tests' own library group (libsf_lazytest.so): the tests reach it only through entry
// points generated as the program's are, so a test sees the group's first call.

extern "C" {

// Writes the `count` doubles that follow into `out`: all eight vector argument registers and
// the stack when count is above eight, with %al telling the callee how many registers hold
// them.
void lazytest_copy_doubles(double* out, int count, ...);
}
