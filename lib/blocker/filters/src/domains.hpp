#pragma once
// Domains of filter lists and page hosts: normalising list entries, and the keys under
// which a host's filters are found (its own name, every parent domain, and its entity
// names "name.*" from the public suffix list).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sf::blocker::filters::detail {

// The lower-case ASCII (punycode) form of one domain of a list, or "name.*" for an
// entity; none when the entry cannot name a host (empty labels, "*", ports, ...).
std::optional<std::string> normalize_list_domain(std::string_view entry);

inline bool is_entity(std::string_view domain) noexcept {
    return domain.size() > 2 && domain.substr(domain.size() - 2) == ".*";
}

// Whether `host` is `domain` or one of its subdomains (both lower-case ASCII).
bool host_is_within(std::string_view host, std::string_view domain) noexcept;

// Whether the host is an IP address literal (dotted IPv4 or bracketed IPv6).
bool is_ip_literal(std::string_view host) noexcept;

// The keys a host's filters are filed under: the host, each parent domain, and for
// "www.google.co.uk" also "www.google.*" and "google.*". `keys` is cleared first; the
// strings in `storage` back the entity keys.
void host_keys(std::string_view host, std::vector<std::string_view>& keys, std::string& storage);

// Whether a list domain (plain or entity) covers the host.
bool domain_covers_host(std::string_view list_domain, std::string_view host);

}  // namespace sf::blocker::filters::detail
