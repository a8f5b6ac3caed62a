// CRX packages from outside: the header reader, the whole unpack (which stops at the
// signature for nearly every input) and the ZIP extraction behind it, on any bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "sf/base/log.hpp"
#include "sf/extensions/crx.hpp"
#include "sf/extensions/extension_manifest.hpp"

namespace fs = std::filesystem;
using namespace sf::extensions;

namespace {

// Memory-backed when there is such a folder: the targets write files at every run.
fs::path scratch_root() {
    std::error_code error;
    if (fs::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return fs::temp_directory_path();
}

// One folder per process, made at the start of every run and removed at its end (the
// fuzzer ends the process without running exit handlers).
const fs::path& work_folder() {
    static const fs::path folder = scratch_root() / ("sf-fuzz-crx-" + std::to_string(::getpid()));
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every input would log a line; the fuzzer needs none.
    sf::base::logger("infrastructure::extensions")->set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const UnpackLimits limits{1 << 20, 1000};

    std::string_view header = bytes;
    (void)parse_crx3_header(header);
    while (!header.empty()) {
        if (!read_proto_field(header)) break;
    }

    const fs::path extensions = work_folder() / "extensions";
    (void)unpack_crx(extensions, bytes, std::nullopt, limits);

    const fs::path unpacked = work_folder() / "unpacked";
    if (extract_zip_archive(bytes, unpacked, limits)) {
        (void)read_manifest_summary(unpacked);
        (void)write_manifest_key(unpacked, "a2V5");
    }
    std::error_code ignored;
    fs::remove_all(work_folder(), ignored);
    return 0;
}
