// The URL parser on arbitrary bytes, alone and against several bases: it never crashes,
// every serialisation is printable ASCII that parses back to itself, and the components
// put together give the serialisation. Form parsing and domain to ASCII ride along.
#include "sf/url/url.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Aborts unless every href byte is printable ASCII (0x20 to 0x7E), the href parses back to the
// same href, and the components rebuild it exactly.
void check(const sf::url::Url& url) {
    const std::string& href = url.href();
    for (char c : href) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b > 0x7E) std::abort();
    }
    const auto again = sf::url::Url::parse(href);
    if (!again || again->href() != href) std::abort();

    std::string rebuilt(url.scheme());
    rebuilt += ':';
    if (const auto host = url.host()) {
        rebuilt += "//";
        if (!url.username().empty() || !url.password().empty()) {
            rebuilt += url.username();
            if (!url.password().empty()) {
                rebuilt += ':';
                rebuilt += url.password();
            }
            rebuilt += '@';
        }
        rebuilt += *host;
        if (const auto port = url.port()) rebuilt += ':' + std::to_string(*port);
    } else if (!url.has_opaque_path() && url.path().starts_with("//")) {
        rebuilt += "/.";
    }
    rebuilt += url.path();
    if (const auto q = url.query()) {
        rebuilt += '?';
        rebuilt += *q;
    }
    if (const auto f = url.fragment()) {
        rebuilt += '#';
        rebuilt += *f;
    }
    if (rebuilt != href) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Parsed once per process and dereferenced unchecked, so each of these texts must parse.
    static const auto bases = [] {
        std::vector<sf::url::Url> out;
        for (const char* b : {"http://u:p@h:81/a/b/c?q#f", "file:///C:/a/b", "file://host/share/x", "sc://h/a/b",
                              "sc:/a/b", "mailto:someone", "sc:/.//a"}) {
            out.push_back(*sf::url::Url::parse(b));
        }
        return out;
    }();
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const auto url = sf::url::Url::parse(input);
    if (url) {
        check(*url);
        // The input also serves as its own base.
        if (const auto self = sf::url::Url::parse(input, &*url)) check(*self);
    }
    for (const auto& base : bases) {
        if (const auto r = sf::url::Url::parse(input, &base)) check(*r);
    }

    const auto pairs = sf::url::form_parse(input);
    // Serialising the pairs and parsing them again must give the same pairs in the same order.
    if (sf::url::form_parse(sf::url::form_serialize(pairs)) != pairs) std::abort();

    // The ASCII form must hold no byte of 0x80 or above and must map to itself when converted
    // again.
    if (const auto ascii = sf::url::domain_to_ascii(input)) {
        for (char c : *ascii) {
            if (static_cast<unsigned char>(c) >= 0x80) std::abort();
        }
        if (sf::url::domain_to_ascii(*ascii) != ascii) std::abort();
    }
    return 0;
}
