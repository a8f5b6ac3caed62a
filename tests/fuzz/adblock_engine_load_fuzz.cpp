// Loading a serialised engine from arbitrary bytes: refused or loaded, never a crash. The
// bytes are tried as they are and, so that the checks behind the checksum get fuzzed too,
// as the payload of a header with a correct checksum.
#include <sf/blocker/filters/hiding_engine.hpp>
#include <sf/base/codec.hpp>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void exercise(const std::vector<std::uint8_t>& bytes) {
    auto engine = sf::blocker::filters::Engine::deserialize(bytes);
    if (!engine) return;
    for (std::string_view page : {"https://www.example.com/", "https://a.b.example.co.uk/x?y", "file:///x", "junk"}) {
        (void)engine->hide_selectors(page);
    }
    for (auto selector : engine->generic_selectors()) (void)engine->is_generic_selector(selector);
    if (!sf::blocker::filters::Engine::deserialize(engine->serialize())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> raw(data, data + size);
    exercise(raw);

    std::vector<std::uint8_t> wrapped;
    for (char c : std::string_view("SFADBENG")) wrapped.push_back(static_cast<std::uint8_t>(c));
    wrapped.push_back(static_cast<std::uint8_t>(sf::blocker::filters::kEngineVersion.size()));
    wrapped.insert(wrapped.end(), sf::blocker::filters::kEngineVersion.begin(), sf::blocker::filters::kEngineVersion.end());
    const auto digest = sf::base::sha256(raw);
    wrapped.insert(wrapped.end(), digest.begin(), digest.end());
    for (int i = 0; i < 8; ++i) wrapped.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(size) >> (8 * i)));
    wrapped.insert(wrapped.end(), raw.begin(), raw.end());
    exercise(wrapped);
    return 0;
}
