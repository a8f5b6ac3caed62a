#pragma once
// The damage a file of the profile meets: cut short, junk, empty, or a folder in its place.

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace sf::test {

struct Damage {
    const char* name;
    std::string bytes;
    bool folder = false;  // a folder (holding a file "inside") in the file's place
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

inline void damage(const std::filesystem::path& path, const Damage& d) {
    if (d.folder) {
        std::filesystem::create_directories(path);
        write_file(path / "inside", "kept");
    } else {
        write_file(path, d.bytes);
    }
}

}  // namespace sf::test
