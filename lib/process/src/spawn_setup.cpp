#include "spawn_setup.hpp"

#include <csignal>

namespace sf::process::detail {

Argv::Argv(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    strings_.reserve(arguments.size() + 1);
    strings_.push_back(program.string());
    strings_.insert(strings_.end(), arguments.begin(), arguments.end());
    pointers_.reserve(strings_.size() + 1);
    for (std::string& a : strings_) pointers_.push_back(a.data());
    pointers_.push_back(nullptr);
}

SpawnSetup::SpawnSetup() {
    error_ = posix_spawn_file_actions_init(&actions_);
    has_actions_ = error_ == 0;
    if (error_ != 0) return;
    error_ = posix_spawnattr_init(&attributes_);
    has_attributes_ = error_ == 0;
    if (error_ != 0) return;
    // The browser ignores SIGPIPE and may block signals on some threads; a child starts
    // from the defaults like any program.
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s = 1; s < NSIG; ++s) {
        if (s != SIGKILL && s != SIGSTOP) sigaddset(&defaults, s);
    }
    step(posix_spawnattr_setsigmask(&attributes_, &empty));
    step(posix_spawnattr_setsigdefault(&attributes_, &defaults));
    step(posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
}

SpawnSetup::~SpawnSetup() {
    if (has_actions_) posix_spawn_file_actions_destroy(&actions_);
    if (has_attributes_) posix_spawnattr_destroy(&attributes_);
}

void SpawnSetup::close_the_rest(int from) noexcept {
    // A descriptor opened without close-on-exec somewhere in a library (or a lock file)
    // must not live on in the child.
    if (error_ == 0) error_ = posix_spawn_file_actions_addclosefrom_np(&actions_, from);
}

}  // namespace sf::process::detail
