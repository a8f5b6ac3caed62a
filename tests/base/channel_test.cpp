/*
 * Checks a channel whose sender handles can be copied across threads: values from one producer
 * arrive in the order sent, recv yields nothing once every sender is gone, send returns false once
 * the receiver is gone, and recv_for gives up after its duration.
 */
#include "sf/base/channel.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace sf::base;

TEST(Channel, ManyProducersOneConsumerInOrderPerProducer) {
    auto [tx, rx] = channel<std::pair<int, int>>();
    std::vector<std::thread> threads;
    for (int p = 0; p < 4; ++p) {
        threads.emplace_back([tx = tx, p] {
            for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tx.send({p, i}));
        });
    }
    { auto drop = std::move(tx); }
    // All 4000 values are sent before any is received, so this relies on send not blocking while
    // the receiver is idle.
    for (auto& t : threads) t.join();
    std::vector<int> next(4, 0);
    int total = 0;
    while (auto v = rx.recv()) {
        EXPECT_EQ(v->second, next[static_cast<std::size_t>(v->first)]++);
        ++total;
    }
    EXPECT_EQ(total, 4000);  // recv ends once every sender is gone
}

TEST(Channel, SendFailsQuietlyOnceTheReceiverIsGone) {
    auto [tx, rx] = channel<std::string>();
    EXPECT_TRUE(tx.send("a"));
    EXPECT_EQ(rx.try_recv(), "a");
    EXPECT_FALSE(rx.try_recv().has_value());
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send("b"));
    EXPECT_FALSE(tx.connected());
    EXPECT_FALSE(Sender<int>().send(1));
}

TEST(Channel, RecvForTimesOut) {
    auto [tx, rx] = channel<int>();
    EXPECT_FALSE(rx.recv_for(std::chrono::milliseconds(10)).has_value());
    std::thread t([tx = tx] { tx.send(7); });
    EXPECT_EQ(rx.recv_for(std::chrono::seconds(5)), 7);
    t.join();
}
