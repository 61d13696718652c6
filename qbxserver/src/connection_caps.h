// The caps on the connections a server holds, in all and per peer address, and which connection is
// closed when a newcomer would pass one. No sockets here: the server asks, and closes what it is told.
//
// The rules, in one place:
// - A peer's connections count against its cap whatever they are doing: waiting for a request,
//   waiting for a crate's reply delay, or waiting for their client to take a reply.
// - A newcomer from a peer at its cap takes the place of one of that peer's own connections, never
//   another peer's: so many connections from one address cost only that address.
// - A newcomer that finds the server full takes the place of one of the connections of the peer
//   that holds most, so the peer with few connections keeps them.
// - Of a peer's connections the one to go is, in this order: one that has sent no whole request for
//   a second since it came (the oldest of them); else one whose reply a crate's delay holds back (the
//   longest held); else one that came within the second and has sent nothing yet (the oldest); else
//   the one that has been quiet longest since its last answer. A client at work sends its request at
//   once and has just had its answer, so a crowd from its own address, idle, trickling or waiting for
//   delays, however fast it comes back, loses its own connections first.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace qbx::server {

// The address a connection came from, IPv4 as IPv4-mapped IPv6, so one address is one key whichever
// way it came.
using PeerKey = std::array<uint8_t, 16>;

template <typename Owner>
class ConnectionCaps {
    struct Peer;
    // Where a connection stands, in the order its kind goes when room is needed.
    enum Standing : size_t { kFresh, kHeld, kAnswered, kStandings };
    struct Entry {
        Owner owner;
        Peer* peer;
        Standing standing;
        std::chrono::steady_clock::time_point came;
    };
    using Entries = std::list<Entry>;

  public:
    using Clock = std::chrono::steady_clock;

    // Where a connection stands in the caps' lists; kept by its owner from Add to Remove.
    using Ticket = typename Entries::iterator;

    enum class Cause {
        PeerAtCap,    // the newcomer's own peer holds its cap
        ServerAtCap,  // the server holds its cap in all; the victim's peer holds most
        NoRoom,       // the process has no descriptor left; the victim's peer holds most
    };
    struct Eviction {
        Owner owner;
        PeerKey peer;  // the victim's
        Cause cause;
        size_t held;  // connections of the victim's peer, the victim included
    };

    // A connection that has sent no whole request within `grace` of coming is taken for one that
    // never will.
    ConnectionCaps(size_t max_total, size_t max_per_peer,
                   std::chrono::milliseconds grace = std::chrono::seconds(1))
        : max_total_(max_total < 1 ? 1 : max_total),
          max_per_peer_(max_per_peer < 1 ? 1 : max_per_peer),
          grace_(grace) {}

    [[nodiscard]] size_t size() const { return total_; }
    [[nodiscard]] size_t MaxTotal() const { return max_total_; }
    [[nodiscard]] size_t MaxPerPeer() const { return max_per_peer_; }
    [[nodiscard]] size_t HeldBy(const PeerKey& peer) const {
        const auto it = peers_.find(peer);
        return it == peers_.end() ? 0 : it->second.count;
    }

    // The connection to close so that one more from `peer` fits at `now`, or nullopt when it fits as
    // it is.
    [[nodiscard]] std::optional<Eviction> VictimFor(const PeerKey& peer, Clock::time_point now) const {
        if (const auto it = peers_.find(peer); it != peers_.end() && it->second.count >= max_per_peer_) {
            return Oldest(it->second, Cause::PeerAtCap, now);
        }
        if (total_ >= max_total_) return Oldest(*most_.begin()->second, Cause::ServerAtCap, now);
        return std::nullopt;
    }

    // The connection to close to free a descriptor for anyone, or nullopt when there is none.
    [[nodiscard]] std::optional<Eviction> VictimForRoom(Clock::time_point now) const {
        if (total_ == 0) return std::nullopt;
        return Oldest(*most_.begin()->second, Cause::NoRoom, now);
    }

    // A new connection, come at `now`: the newest of its peer, with no request answered yet.
    Ticket Add(const PeerKey& peer, Owner owner, Clock::time_point now) {
        auto [it, added] = peers_.try_emplace(peer);
        Peer& record = it->second;
        if (added) {
            record.key = &it->first;
            most_.insert({0, &record});
        }
        if (record.count == 0) --idle_peers_;
        Recount(record, record.count + 1);
        ++total_;
        Entries& fresh = record.lists[kFresh];
        const Entry entry{std::move(owner), &record, kFresh, now};
        if (spare_.empty()) return fresh.insert(fresh.end(), entry);
        // A node of a connection gone before: a server that serves one client after another
        // allocates nothing here.
        fresh.splice(fresh.end(), spare_, spare_.begin());
        fresh.back() = entry;
        return std::prev(fresh.end());
    }

    // The connection's replies are out: it is at work, the newest of its peer.
    void Touch(Ticket ticket) { Move(ticket, kAnswered); }
    // A request arrived whose reply a crate's delay holds back.
    void Hold(Ticket ticket) { Move(ticket, kHeld); }

    void Remove(Ticket ticket) {
        Peer& peer = *ticket->peer;
        spare_.splice(spare_.end(), peer.lists[ticket->standing], ticket);
        if (spare_.size() > max_total_) spare_.pop_front();
        --total_;
        Recount(peer, peer.count - 1);
        if (peer.count > 0) return;
        // A few addresses without connections are kept for when they come back; past those, the
        // record goes, so addresses that came once cost nothing.
        if (++idle_peers_ <= kIdlePeersKept) return;
        --idle_peers_;
        most_.erase({0, &peer});
        peers_.erase(*peer.key);
    }

  private:
    struct Peer {
        const PeerKey* key = nullptr;  // its key in peers_
        size_t count = 0;
        // By standing, each oldest first: never answered; held back by a delay; quiet longest.
        std::array<Entries, kStandings> lists;
    };

    static constexpr size_t kIdlePeersKept = 64;

    // A peer's count changes: its place among the peers moves, in the same node of the set.
    void Recount(Peer& peer, size_t count) {
        auto node = most_.extract({peer.count, &peer});
        node.value().first = count;
        peer.count = count;
        most_.insert(std::move(node));
    }

    void Move(Ticket ticket, Standing to) {
        Peer& peer = *ticket->peer;
        peer.lists[to].splice(peer.lists[to].end(), peer.lists[ticket->standing], ticket);
        ticket->standing = to;
    }

    Eviction Oldest(const Peer& peer, Cause cause, Clock::time_point now) const {
        const auto victim = [&](const Entries& list) {
            return Eviction{list.front().owner, *peer.key, cause, peer.count};
        };
        const Entries& fresh = peer.lists[kFresh];
        if (!fresh.empty() && now - fresh.front().came >= grace_) return victim(fresh);
        // Only a peer that holds a connection is asked about, so if neither of the first two lists has
        // one, the last does.
        for (const Standing standing : {kHeld, kFresh}) {
            if (!peer.lists[standing].empty()) return victim(peer.lists[standing]);
        }
        return victim(peer.lists[kAnswered]);
    }

    // The peer that holds most first; ties by address of the record, which is stable.
    struct MostFirst {
        bool operator()(const std::pair<size_t, Peer*>& a, const std::pair<size_t, Peer*>& b) const {
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        }
    };

    size_t max_total_;
    size_t max_per_peer_;
    std::chrono::milliseconds grace_;
    size_t total_ = 0;
    std::map<PeerKey, Peer> peers_;  // every peer with connections, and a few without
    size_t idle_peers_ = 0;          // of them, those without
    // Every peer of peers_, by connections held, most first.
    std::set<std::pair<size_t, Peer*>, MostFirst> most_;
    Entries spare_;  // list nodes of connections gone, for those to come
};

}  // namespace qbx::server
