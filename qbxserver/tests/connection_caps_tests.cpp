// Who is closed for whom when a newcomer would pass a cap, and how the turning away is reported.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "connection_caps.h"
#include "throttled_warning.h"

namespace qbx::server {
namespace {

using Caps = ConnectionCaps<int>;

PeerKey Peer(uint8_t last) {
    PeerKey key{};
    key[10] = key[11] = 0xFF;
    key[12] = 127;
    key[15] = last;
    return key;
}

// A small server of caps: connections by number, each with the ticket the caps gave it.
struct Fixture {
    explicit Fixture(size_t total, size_t per_peer) : caps(total, per_peer, std::chrono::seconds(1)) {}
    void Pass(std::chrono::milliseconds time) { now += time; }
    void Add(int id, uint8_t peer) { tickets.emplace(id, caps.Add(Peer(peer), id, now)); }
    void Touch(int id) { caps.Touch(tickets.at(id)); }
    void Hold(int id) { caps.Hold(tickets.at(id)); }
    void Remove(int id) {
        caps.Remove(tickets.at(id));
        tickets.erase(id);
    }
    // Admits a newcomer as the server does: closes victims until it fits, and says who went.
    std::vector<int> Admit(int id, uint8_t peer) {
        std::vector<int> closed;
        while (const auto victim = caps.VictimFor(Peer(peer), now)) {
            closed.push_back(victim->owner);
            Remove(victim->owner);
        }
        Add(id, peer);
        return closed;
    }
    Caps caps;
    Caps::Clock::time_point now{};
    std::map<int, Caps::Ticket> tickets;
};

TEST(ConnectionCaps, BelowTheCapsNobodyIsClosed) {
    Fixture f(4, 2);
    EXPECT_THAT(f.Admit(1, 1), ::testing::IsEmpty());
    EXPECT_THAT(f.Admit(2, 1), ::testing::IsEmpty());
    EXPECT_THAT(f.Admit(3, 2), ::testing::IsEmpty());
    EXPECT_EQ(f.caps.size(), 3u);
    EXPECT_EQ(f.caps.HeldBy(Peer(1)), 2u);
    EXPECT_EQ(f.caps.HeldBy(Peer(3)), 0u);
}

// A peer at its cap loses one of its own, never another peer's: first one that has sent nothing for a
// second since it came, then one whose reply a delay holds back, then one that came just now and has
// not sent yet, then the one quiet longest since its answer. A client at work goes last.
TEST(ConnectionCaps, APeerAtItsCapLosesItsOwnNeverAnotherPeers) {
    using std::chrono::seconds;
    Fixture f(100, 3);
    f.Add(1, 1);
    f.Add(2, 1);
    f.Add(3, 1);
    f.Add(9, 2);  // another peer's, older than the newcomers
    f.Touch(1);
    f.Hold(3);
    EXPECT_THAT(f.Admit(4, 1), ::testing::ElementsAre(3)) << "a held one before one that just came";
    f.Touch(4);
    f.Pass(seconds(2));
    EXPECT_THAT(f.Admit(5, 1), ::testing::ElementsAre(2)) << "one silent since it came goes first";
    f.Hold(5);
    EXPECT_THAT(f.Admit(6, 1), ::testing::ElementsAre(5));
    EXPECT_THAT(f.Admit(7, 1), ::testing::ElementsAre(6)) << "then one that came and has sent nothing yet";
    f.Touch(7);
    EXPECT_THAT(f.Admit(8, 1), ::testing::ElementsAre(1)) << "then the one quiet longest";
    // A held reply that went out makes its connection one at work again.
    f.Hold(4);
    f.Touch(4);
    f.Touch(8);
    EXPECT_THAT(f.Admit(10, 1), ::testing::ElementsAre(7));
    EXPECT_EQ(f.caps.HeldBy(Peer(1)), 3u);
    EXPECT_EQ(f.caps.HeldBy(Peer(2)), 1u) << "the other peer keeps its connection";
}

// However fast a crowd from the client's own address comes back, idle or waiting for delays, neither
// the client that has just had its answer nor the one that has just come is the one to go.
TEST(ConnectionCaps, ACrowdFromTheClientsAddressLosesItsOwnFirst) {
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "a crowd waiting for delays" : "an idle crowd");
        Fixture f(100, 8);
        f.Add(1, 1);
        f.Touch(1);  // a client at work, answered
        for (int id = 100; id < 1100; ++id) {
            if (id == 600) f.Add(2, 1);  // a client that has just come
            const auto closed = f.Admit(id, 1);
            ASSERT_THAT(closed, ::testing::Not(::testing::Contains(1)));
            if (id < 604) {
                ASSERT_THAT(closed, ::testing::Not(::testing::Contains(2)));
            }
            if (held) f.Hold(id);
            if (id % 100 == 0) f.Pass(std::chrono::milliseconds(300));
        }
    }
}

// The full server takes the room from the peer that holds most, so a peer with few connections
// keeps them however many the others open.
TEST(ConnectionCaps, AFullServerClosesOneOfThePeerHoldingMost) {
    Fixture f(6, 100);
    f.Add(1, 7);  // the good client: one connection, oldest of all
    for (int id = 10; id < 15; ++id) f.Add(id, 2);
    EXPECT_THAT(f.Admit(20, 3), ::testing::ElementsAre(10));
    EXPECT_THAT(f.Admit(21, 3), ::testing::ElementsAre(11));
    EXPECT_THAT(f.Admit(22, 3), ::testing::ElementsAre(12));
    // Now 3 holds most; from here on the two take turns, and the good client keeps its one.
    for (int id = 30; id < 60; ++id) {
        const auto closed = f.Admit(id, static_cast<uint8_t>(2 + id % 2));
        ASSERT_EQ(closed.size(), 1u);
        EXPECT_NE(closed[0], 1) << "the peer with one connection lost it";
    }
    EXPECT_EQ(f.caps.HeldBy(Peer(7)), 1u);
    EXPECT_EQ(f.caps.size(), 6u);
}

TEST(ConnectionCaps, EvictionsSayWhyAndWhoseConnectionItIs) {
    Fixture f(3, 2);
    f.Add(1, 1);
    f.Add(2, 1);
    const auto at_peer_cap = f.caps.VictimFor(Peer(1), f.now);
    ASSERT_TRUE(at_peer_cap);
    EXPECT_EQ(at_peer_cap->cause, Caps::Cause::PeerAtCap);
    EXPECT_EQ(at_peer_cap->peer, Peer(1));
    EXPECT_EQ(at_peer_cap->held, 2u);
    f.Add(3, 2);
    const auto at_server_cap = f.caps.VictimFor(Peer(3), f.now);
    ASSERT_TRUE(at_server_cap);
    EXPECT_EQ(at_server_cap->cause, Caps::Cause::ServerAtCap);
    EXPECT_EQ(at_server_cap->owner, 1);
    const auto for_room = f.caps.VictimForRoom(f.now);
    ASSERT_TRUE(for_room);
    EXPECT_EQ(for_room->cause, Caps::Cause::NoRoom);
    EXPECT_EQ(for_room->owner, 1);
}

TEST(ConnectionCaps, RemovingEveryConnectionLeavesNothingToClose) {
    Fixture f(2, 2);
    f.Add(1, 1);
    f.Add(2, 2);
    f.Touch(2);
    f.Remove(2);
    f.Remove(1);
    EXPECT_EQ(f.caps.size(), 0u);
    EXPECT_FALSE(f.caps.VictimForRoom(f.now));
    EXPECT_FALSE(f.caps.VictimFor(Peer(1), f.now));
    EXPECT_THAT(f.Admit(3, 1), ::testing::IsEmpty()) << "a peer that went is counted afresh";
}

TEST(ThrottledWarning, WritesTheFirstAtOnceAndCountsTheRestOfThePeriod) {
    ThrottledWarning warning;
    EXPECT_EQ(warning.Note("a"), "a");
    EXPECT_EQ(warning.Note("b"), std::nullopt);
    EXPECT_EQ(warning.Note("c"), std::nullopt);
    EXPECT_EQ(warning.PeriodOver(), "2 more in the last second; the last: c");
    // The summary opened a period of its own.
    EXPECT_EQ(warning.Note("d"), std::nullopt);
    EXPECT_EQ(warning.PeriodOver(), "1 more in the last second; the last: d");
    // A quiet period ends the throttling: the next event is written at once.
    EXPECT_EQ(warning.PeriodOver(), std::nullopt);
    EXPECT_EQ(warning.Note("e"), "e");
}

}  // namespace
}  // namespace qbx::server
