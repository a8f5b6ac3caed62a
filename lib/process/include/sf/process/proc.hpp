#pragma once
// What /proc tells about this process's children: their command names and parents.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace sf::process {

// The command name of a process and its parent, from /proc/<pid>/stat.
struct ProcessEntry {
    std::string command;  // at most 15 bytes
    pid_t parent = 0;
};

// The entry of a process; none when it is gone. The name is in parentheses and may itself
// hold ") ".
std::optional<ProcessEntry> process_entry(pid_t pid);

// This process's children: the kernel lists each thread's own; without those lists, every
// process's parent is looked at.
std::vector<pid_t> child_processes();

}  // namespace sf::process
