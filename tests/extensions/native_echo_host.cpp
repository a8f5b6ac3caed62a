// A native-messaging host for the tests: reads framed JSON messages on its standard input
// and answers on its standard output. A message is echoed unless it is an object with a
// "cmd" text:
//   "info"        answers {"argv":[…],"cwd":…,"fds":[…],"pid":…}: its arguments after the
//                 program, working folder, open descriptors and process id
//   "exact"       answers a JSON string whose text is exactly 1,048,576 bytes
//   "oversize"    the same at 1,048,577 bytes
//   "garbage"     a framed text that is not JSON
//   "truncated"   announces 100 bytes, writes 10 and exits
//   "send"        writes "count" messages {"n":i} and exits
//   "stall"       answers {"stalled":true} and never reads again
//   "close_stdin" closes its standard input, answers {"closed":true} and waits
//   "exit"        exits at once
// At the end of its input it exits.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

void write_frame(const std::string& bytes, std::uint32_t length) {
    std::fwrite(&length, sizeof length, 1, stdout);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

void write_frame(const std::string& bytes) { write_frame(bytes, static_cast<std::uint32_t>(bytes.size())); }

void write_json(const json& value) { write_frame(value.dump()); }

// A JSON string literal of exactly `size` bytes, quotes included.
std::string string_of_size(std::size_t size) {
    std::string text(size, 'a');
    text.front() = '"';
    text.back() = '"';
    return text;
}

json info(int argc, char** argv) {
    json out = json::object();
    out["argv"] = json::array();
    for (int i = 1; i < argc; ++i) out["argv"].push_back(argv[i]);
    char cwd[4096] = {};
    out["cwd"] = getcwd(cwd, sizeof cwd) ? cwd : "";
    out["pid"] = getpid();
    out["fds"] = json::array();
    DIR* dir = opendir("/proc/self/fd");
    const int own = dir ? dirfd(dir) : -1;
    while (dirent* entry = dir ? readdir(dir) : nullptr) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != own) out["fds"].push_back(fd);
    }
    if (dir) closedir(dir);
    return out;
}

bool read_exactly(void* data, std::size_t size) { return std::fread(data, 1, size, stdin) == size; }

}  // namespace

int main(int argc, char** argv) {
    for (;;) {
        std::uint32_t length = 0;
        if (!read_exactly(&length, sizeof length)) return 0;
        std::string body(length, '\0');
        if (!read_exactly(body.data(), body.size())) return 0;
        const json message = json::parse(body, nullptr, false);
        const std::string cmd =
            message.is_object() && message.contains("cmd") && message["cmd"].is_string() ? message["cmd"].get<std::string>() : "";
        if (cmd == "info") {
            write_json(info(argc, argv));
        } else if (cmd == "exact") {
            write_frame(string_of_size(1'048'576));
        } else if (cmd == "oversize") {
            write_frame(string_of_size(1'048'577));
        } else if (cmd == "garbage") {
            write_frame("{not json");
        } else if (cmd == "truncated") {
            write_frame(std::string(10, ' '), 100);
            return 0;
        } else if (cmd == "send") {
            const int count = message.value("count", 0);
            for (int i = 0; i < count; ++i) write_json(json{{"n", i}});
            return 0;
        } else if (cmd == "stall") {
            write_json(json{{"stalled", true}});
            for (;;) pause();
        } else if (cmd == "close_stdin") {
            close(0);
            write_json(json{{"closed", true}});
            for (;;) pause();
        } else if (cmd == "exit") {
            return 0;
        } else {
            write_frame(body);
        }
    }
}
