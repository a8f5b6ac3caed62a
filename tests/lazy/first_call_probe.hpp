#pragma once

namespace sf::lazy::test {

// Run by the tests' group loader at the start of every first-call path, on the calling thread,
// below the entry point's first-call frame; defined by the test.
void on_first_call();

}  // namespace sf::lazy::test
