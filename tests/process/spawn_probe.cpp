// Started by the window-spawning tests in place of the browser: writes what it was given
// (arguments, open descriptors, working folder) to the file named by SF_SPAWN_PROBE_OUT,
// and SF_SPAWN_PROBE_SAY, when set, on descriptor 3.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    const char* out_path = std::getenv("SF_SPAWN_PROBE_OUT");
    if (!out_path) return 2;
    std::string text;
    for (int i = 1; i < argc; ++i) text += std::string("arg ") + argv[i] + "\n";
    DIR* dir = opendir("/proc/self/fd");
    const int own = dir ? dirfd(dir) : -1;
    while (dirent* entry = dir ? readdir(dir) : nullptr) {
        if (entry->d_name[0] == '.') continue;
        if (std::atoi(entry->d_name) == own) continue;
        text += std::string("fd ") + entry->d_name + "\n";
    }
    if (dir) closedir(dir);
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) text += std::string("cwd ") + cwd + "\n";
    text += "end\n";
    // A tab window's word to its opener, when the test wants it said.
    if (const char* say = std::getenv("SF_SPAWN_PROBE_SAY")) {
        if (write(3, say, std::strlen(say)) < 0) text += "fd 3 unwritable\n";
    }
    const std::string tmp = std::string(out_path) + ".part";
    std::ofstream(tmp) << text;
    std::rename(tmp.c_str(), out_path);
    return 0;
}
