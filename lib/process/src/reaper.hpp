#pragma once
// Waiting for the children this process starts, so that none stays a zombie: one thread
// of the process waits for all of them (see reaper.cpp for why it is not a window's job).

#include <sys/types.h>

namespace sf::process {

// Reaps `pid`, a child of this process, once it ends. No SIGCHLD handler is involved, and
// only this pid is waited for (GLib waits for WebKit's children by theirs).
void reap_when_done(pid_t pid);

}  // namespace sf::process
