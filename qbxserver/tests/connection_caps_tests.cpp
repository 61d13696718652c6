// Who is closed for whom when a newcomer would pass a cap, and how the turning away is reported.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
    explicit Fixture(size_t total, size_t per_peer) : caps(total, per_peer) {}
    void Add(int id, uint8_t peer) { tickets.emplace(id, caps.Add(Peer(peer), id)); }
    void Touch(int id) { caps.Touch(tickets.at(id)); }
    void Remove(int id) {
        caps.Remove(tickets.at(id));
        tickets.erase(id);
    }
    // Admits a newcomer as the server does: closes victims until it fits, and says who went.
    std::vector<int> Admit(int id, uint8_t peer) {
        std::vector<int> closed;
        while (const auto victim = caps.VictimFor(Peer(peer))) {
            closed.push_back(victim->owner);
            Remove(victim->owner);
        }
        Add(id, peer);
        return closed;
    }
    Caps caps;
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

// A peer at its cap loses one of its own: first one that never had an answer, oldest first, then the
// one quiet longest; a connection whose reply is being held back counts and goes like any other.
TEST(ConnectionCaps, APeerAtItsCapLosesItsOwnOldestNeverAnotherPeers) {
    Fixture f(100, 3);
    f.Add(1, 1);
    f.Add(2, 1);
    f.Add(3, 1);
    f.Add(9, 2);  // another peer's, older than the newcomers
    f.Touch(1);
    f.Touch(3);
    EXPECT_THAT(f.Admit(4, 1), ::testing::ElementsAre(2)) << "the one never answered goes first";
    f.Touch(4);
    EXPECT_THAT(f.Admit(5, 1), ::testing::ElementsAre(1)) << "then the one quiet longest";
    // 3 and 4 are at work (3 answered again now, 4 waits for a reply delay).
    f.Touch(3);
    f.Touch(5);
    EXPECT_THAT(f.Admit(6, 1), ::testing::ElementsAre(4)) << "a delayed one goes in its turn";
    EXPECT_EQ(f.caps.HeldBy(Peer(1)), 3u);
    EXPECT_EQ(f.caps.HeldBy(Peer(2)), 1u) << "the other peer keeps its connection";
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
    const auto at_peer_cap = f.caps.VictimFor(Peer(1));
    ASSERT_TRUE(at_peer_cap);
    EXPECT_EQ(at_peer_cap->cause, Caps::Cause::PeerAtCap);
    EXPECT_EQ(at_peer_cap->peer, Peer(1));
    EXPECT_EQ(at_peer_cap->held, 2u);
    f.Add(3, 2);
    const auto at_server_cap = f.caps.VictimFor(Peer(3));
    ASSERT_TRUE(at_server_cap);
    EXPECT_EQ(at_server_cap->cause, Caps::Cause::ServerAtCap);
    EXPECT_EQ(at_server_cap->owner, 1);
    const auto for_room = f.caps.VictimForRoom();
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
    EXPECT_FALSE(f.caps.VictimForRoom());
    EXPECT_FALSE(f.caps.VictimFor(Peer(1)));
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
