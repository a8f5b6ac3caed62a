// Addresses of the sf-ext scheme and the manifests behind them from outside: the first line
// is the path asked for, the rest the extension's manifest (and its catalogue and a page);
// served to the extension's own page, its background page and a web page, on any bytes.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "sf/base/json.hpp"
#include "sf/base/log.hpp"
#include "sf/extensions/extension_manifest.hpp"
#include "sf/extensions/extension_server.hpp"

namespace fs = std::filesystem;
using namespace sf::extensions;

namespace {

// Used as the extension's folder name, as the host of every sf-ext address built below, and as the
// installed extension's identifier, so all three agree.
constexpr std::string_view kId = "abcdefghijklmnopabcdefghijklmnop";

// Picks /dev/shm only when it is a directory this process can write to; otherwise it falls back to
// the system temporary folder.
fs::path scratch_root() {
    std::error_code error;
    if (fs::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return fs::temp_directory_path();
}

// The name carries the process id, so parallel fuzzing processes get separate folders; it is
// computed once per process.
const fs::path& work_folder() {
    static const fs::path folder = scratch_root() / ("sf-fuzz-request-" + std::to_string(::getpid()));
    return folder;
}

// Parent folders are made first, and truncation leaves exactly this run's bytes in the file.
void write(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The role lookup ignores the extension identifier, so every extension is seen from the given
// role, with page as the requesting origin.
Requester as(ViewRole role, std::string page) {
    return Requester{[role](const sf::domain::ExtensionId&) { return role; }, std::move(page)};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sf::base::logger("extensions::server")->set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Splits at the first newline: "/a.html\n{}" gives path "/a.html" and manifest "{}"; with no
    // newline the whole input is the path and the manifest is empty.
    const std::size_t line = bytes.find('\n');
    const std::string_view path = bytes.substr(0, line);
    const std::string_view manifest = line == std::string_view::npos ? std::string_view() : bytes.substr(line + 1);
    const fs::path folder = work_folder() / "extensions" / std::string(kId);
    write(folder / "manifest.json", manifest);
    write(folder / "_locales" / "en" / "messages.json", manifest);
    // The same bytes also serve as page.html, so a request for /page.html reaches the HTML
    // handling below.
    write(folder / "page.html", manifest);

    (void)normalize_request_path(path);
    (void)mime_type(path);
    (void)inject_runtime_tag(manifest, "<script></script>");
    // Background and web-accessible checks need a parsed value, so they run only when the manifest
    // is JSON.
    if (auto value = sf::base::json::parse_value(manifest)) {
        if (auto spec = background_spec(*value)) (void)background_page_path(*spec);
        if (auto normalized = normalize_request_path(path)) (void)is_web_accessible(*value, *normalized, "https://a.example/");
    }
    (void)load_extension_messages(folder);

    ExtensionServer server(work_folder() / "extensions", work_folder() / "versions.json");
    server.set_extensions({{std::string(kId), "fuzz", "1", "", std::nullopt, std::nullopt, true}});
    // The path follows the identifier directly; a path without a leading slash runs on into the
    // host text.
    const std::string address = "sf-ext://" + std::string(kId) + std::string(path);
    for (ViewRole role : {ViewRole::Page, ViewRole::Background, ViewRole::Foreign}) {
        auto served = server.serve(address, as(role, "https://a.example/"));
        // A page's runtime, with the number its HTML names.
        if (served && served->content_type.starts_with("text/html")) {
            // Takes at most 35 bytes: "?n=" and up to 32 characters after it, fewer when the body
            // ends sooner.
            const std::size_t at = served->body.find("?n=");
            if (at != std::string::npos)
                (void)server.serve("sf-ext://" + std::string(kId) + "/__sf/runtime.js" + served->body.substr(at, 35),
                                   as(role, ""));
        }
    }
    // The error_code overload keeps a failed removal from throwing out of the fuzz target.
    std::error_code ignored;
    fs::remove_all(work_folder(), ignored);
    return 0;
}
