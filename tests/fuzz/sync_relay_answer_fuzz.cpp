// A relay's answers as the sync client reads them: a pull's body, the blobs in it, and a
// refusal's body. Nothing crashes, no blob opens without the key, and a refusal's text
// keeps its shape.
#include "sf/base/text.hpp"
#include "sf/sync/sync_relay_protocol.hpp"
#include "sf/sync/sync_seal.hpp"

#include <cstdint>
#include <cstdlib>

using namespace sf::sync;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const SyncKey key{};
    if (auto blobs = read_group_answer(text)) {
        for (const RelayBlob& blob : *blobs) {
            if (open_blob(key, blob.id, blob.data)) std::abort();
        }
    }
    if (sf::base::is_valid_utf8(text)) {
        const std::string refusal = relay_refusal_text(403, text);
        if (!sf::base::is_valid_utf8(refusal) || refusal.find('\n') != std::string::npos) std::abort();
        if (sf::base::count_code_points(refusal) > 11 + kRefusalMessageLimit + 1) std::abort();
    }
    return 0;
}
