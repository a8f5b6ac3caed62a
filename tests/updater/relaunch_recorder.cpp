// A stand-in for the browser in relaunch tests: writes its arguments, its open
// descriptors and where the standard ones lead to the file named by SF_RELAUNCH_RECORD.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
std::string link_target(const std::string& path) {
    char buffer[4096];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string("?") : std::string(buffer, static_cast<std::size_t>(n));
}
}  // namespace

int main(int argc, char** argv) {
    const char* record = std::getenv("SF_RELAUNCH_RECORD");
    if (record == nullptr) return 2;
    std::string text = "exe " + link_target("/proc/self/exe") + "\n";
    for (int i = 0; i < argc; ++i) text += "arg " + std::string(argv[i]) + "\n";
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return 3;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || std::atoi(name.c_str()) == dirfd(dir)) continue;
        text += "fd " + name + " " + link_target("/proc/self/fd/" + name) + "\n";
    }
    closedir(dir);
    const std::string partial = std::string(record) + ".partial";
    FILE* out = std::fopen(partial.c_str(), "we");
    if (out == nullptr) return 4;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    return std::rename(partial.c_str(), record) == 0 ? 0 : 5;
}
