// The plaintext of an opened device record, stored under an identifier taken from the
// input's first bytes: nothing crashes, and a record comes out only for its own device.
// (The sealing in front of it is covered by fuzz_sync_relay_answer: nothing opens there.)
#include "sf/sync/sync_record.hpp"

#include <cstdint>
#include <cstdlib>

using namespace sf::sync;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t id_length = std::min<std::size_t>(data[0] % 66, size - 1);
    const std::string_view id(reinterpret_cast<const char*>(data + 1), id_length);
    const std::string_view plaintext(reinterpret_cast<const char*>(data + 1 + id_length), size - 1 - id_length);
    if (auto record = record_from_plaintext(id, plaintext)) {
        if (record->device.text() != id) std::abort();
        (void)device_record_json(*record);
    }
    return 0;
}
