/*
 * Turns filter-list domain entries into lower-case ASCII, tests whether a host lies within a
 * domain, and lists the keys a host can match in domain sets. host_keys gives the host, each
 * parent domain and, for names that are not IP literals, its entity forms ("name.*") found by
 * cutting off the public suffix from libpsl. domain_covers_host uses the suffix test for plain
 * entries and a search of those keys for entities.
 */
#include "domains.hpp"

#include <sf/url/url.hpp>

#include <libpsl.h>

namespace sf::blocker::filters::detail {
namespace {

bool is_plain_domain_char(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

// Labels must be non-empty: "a..b", ".a" and "" name no host.
bool has_empty_label(std::string_view d) noexcept {
    return d.empty() || d.front() == '.' || d.back() == '.' || d.find("..") != std::string_view::npos;
}

const psl_ctx_t* suffix_list() {
    // The system's current list when it is there (it follows the package's updates),
    // else the copy built into libpsl.
    static const psl_ctx_t* const ctx = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest != nullptr ? latest : psl_builtin();
    }();
    return ctx;
}

}  // namespace

// An entity's ".*" is taken off before the checks and put back at the end. At the first non-ASCII
// byte the whole entry goes to domain_to_ascii, whose result must again hold only plain
// characters. "Ads.Example.com." gives "ads.example.com".
std::optional<std::string> normalize_list_domain(std::string_view entry) {
    const bool entity = is_entity(entry);
    if (entity) entry.remove_suffix(2);
    if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
    if (entry.empty()) return std::nullopt;

    std::string out;
    out.reserve(entry.size() + 2);
    bool ascii = true;
    for (char c : entry) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (!is_plain_domain_char(lower)) return std::nullopt;
        out.push_back(lower);
    }
    if (!ascii) {
        auto converted = sf::url::domain_to_ascii(entry);
        if (!converted) return std::nullopt;
        out = std::move(*converted);
        for (char c : out) {
            if (!is_plain_domain_char(c)) return std::nullopt;
        }
    }
    if (has_empty_label(out)) return std::nullopt;
    if (entity) out += ".*";
    return out;
}

bool host_is_within(std::string_view host, std::string_view domain) noexcept {
    // "a.example.com" is within "example.com", but "badexample.com" is not: the matched suffix
    // must follow a dot.
    if (host.size() == domain.size()) return host == domain;
    return host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

// Any bracketed host counts, and so does any run of digits and dots, such as "1.2.3".
bool is_ip_literal(std::string_view host) noexcept {
    if (host.empty()) return false;
    if (host.front() == '[') return true;
    for (char c : host) {
        if (!((c >= '0' && c <= '9') || c == '.')) return false;
    }
    return true;
}

void host_keys(std::string_view host, std::vector<std::string_view>& keys, std::string& storage) {
    keys.clear();
    storage.clear();
    if (host.empty()) return;
    keys.push_back(host);
    if (is_ip_literal(host)) return;
    // "a.b.com" adds "b.com" and "com"; a trailing dot adds no empty key.
    for (std::size_t dot = host.find('.'); dot != std::string_view::npos; dot = host.find('.', dot + 1)) {
        if (dot + 1 < host.size()) keys.push_back(host.substr(dot + 1));
    }

    // Entities: the host without its public suffix, and each parent of that, with ".*".
    const std::string name(host);
    const char* suffix = psl_unregistrable_domain(suffix_list(), name.c_str());
    if (suffix == nullptr) return;
    const auto suffix_len = static_cast<std::size_t>(name.c_str() + name.size() - suffix);
    if (suffix_len + 1 >= host.size()) return;  // the host is itself a public suffix
    const std::string_view base = host.substr(0, host.size() - suffix_len - 1);
    storage.reserve(base.size() + 2);
    storage.append(base);
    storage.append(".*");
    // These keys, and the earlier ones, view storage and host, so both must outlive keys and
    // storage must not change while keys is in use.
    const std::string_view all(storage);
    keys.push_back(all);
    for (std::size_t dot = base.find('.'); dot != std::string_view::npos; dot = base.find('.', dot + 1)) {
        keys.push_back(all.substr(dot + 1));
    }
}

bool domain_covers_host(std::string_view list_domain, std::string_view host) {
    if (!is_entity(list_domain)) return host_is_within(host, list_domain);
    std::vector<std::string_view> keys;
    std::string storage;
    host_keys(host, keys, storage);
    for (auto k : keys) {
        if (k == list_domain) return true;
    }
    return false;
}

}  // namespace sf::blocker::filters::detail
