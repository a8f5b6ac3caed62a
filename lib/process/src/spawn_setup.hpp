#pragma once
// What every child this process starts shares: posix_spawn's file actions and attributes
// held together, with the signal mask emptied and every signal back at its default (an
// ignored SIGPIPE would otherwise stay ignored across exec), and descriptors from 3 up
// closed in the child.

#include <spawn.h>

#include <filesystem>
#include <string>
#include <vector>

namespace sf::process::detail {

// The program followed by its arguments, as posix_spawn's NULL-terminated argv; the
// pointers point into `strings`, which must outlive the spawn.
class Argv {
public:
    Argv(const std::filesystem::path& program, const std::vector<std::string>& arguments);
    Argv(const Argv&) = delete;
    Argv& operator=(const Argv&) = delete;
    char* const* data() noexcept { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

class SpawnSetup {
public:
    SpawnSetup();
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup();

    // The first error number met while setting up, 0 when none.
    int error() const noexcept { return error_; }
    // Keeps the first error of a further step.
    void step(int result) noexcept {
        if (error_ == 0) error_ = result;
    }
    // Closes every descriptor from `from` (3 unless one is passed on) up in the child; the
    // last file action to add.
    void close_the_rest(int from = 3) noexcept;

    posix_spawn_file_actions_t* actions() noexcept { return &actions_; }
    const posix_spawnattr_t* attributes() const noexcept { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
    bool has_actions_ = false;
    bool has_attributes_ = false;
    int error_ = 0;
};

}  // namespace sf::process::detail
