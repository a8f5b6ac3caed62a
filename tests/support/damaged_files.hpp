#pragma once
// The damage a file of the profile meets: cut short, junk, empty, or a folder in its place.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace sf::test {

struct Damage {
    const char* name;
    std::string bytes;
    bool folder = false;  // a folder (holding a file "inside") in the file's place
    // `bytes` at mode 000; a test reads it without the capabilities that let root read it
    // anyway (support/unreadable.hpp).
    bool unreadable = false;
};

// Every kind of damage; `cut_short` is the start of a good file of the kind at hand.
inline std::vector<Damage> damages(std::string cut_short) {
    return {
        {"cut short", std::move(cut_short)},
        {"junk", std::string("\x89PNG\r\n\x1a\n\xff\xfe\0junk", 14)},
        {"empty", ""},
        {"a folder in its place", "", true},
    };
}

// The damage a file cannot be set aside from: it cannot be read. `good` is a whole file of
// the kind at hand, so that nothing but the permission is wrong with it.
inline Damage unreadable(std::string good) { return {"unreadable", std::move(good), false, true}; }

// damages() and then unreadable().
inline std::vector<Damage> every_damage(std::string cut_short, std::string good) {
    std::vector<Damage> all = damages(std::move(cut_short));
    all.push_back(unreadable(std::move(good)));
    return all;
}

inline void damage(const std::filesystem::path& path, const Damage& d) {
    if (d.folder) {
        std::filesystem::create_directories(path);
        write_file(path / "inside", "kept");
    } else {
        write_file(path, d.bytes);
        if (d.unreadable) ::chmod(path.c_str(), 0);
    }
}

}  // namespace sf::test
