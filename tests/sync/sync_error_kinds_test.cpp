// The kind a refused relay address carries, so that a setting the rules forbid can be told
// apart from one that is no address at all.
#include <gtest/gtest.h>

#include "sf/sync/sync_relay_protocol.hpp"

namespace {

using namespace sf::sync;
using Kind = sf::net::http::ErrorKind;

TEST(SyncErrorKinds, RefusedRelayAddresses) {
    const struct {
        const char* relay;
        Kind expected;
    } cases[] = {
        {"", Kind::InvalidAddress},
        {"relay.example", Kind::InvalidAddress},
        {"https://", Kind::InvalidAddress},
        {"http://relay.example", Kind::InsecureAddress},
        {"http://10.0.0.1", Kind::InsecureAddress},
        {"file:///etc/passwd", Kind::UnsupportedScheme},
        {"ftp://relay.example", Kind::UnsupportedScheme},
    };
    for (const auto& c : cases) {
        const auto checked = check_relay_address(c.relay);
        ASSERT_FALSE(checked) << c.relay;
        EXPECT_EQ(checked.error().kind, c.expected) << c.relay << ": " << checked.error().message;
    }
}

}  // namespace
