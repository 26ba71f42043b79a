#pragma once

// What the agents send, on its way from the connections' reader threads to the window's thread, in
// a bounded form: the window takes a few items per turn of its event loop, however fast the agents
// send. Each kind of item has a policy:
//   control  connection notices and transport errors: always kept;
//   latest   a newer item with the same key replaces the older one still waiting (the newest
//            status of a PC is all the window shows anyway);
//   bounded  kept up to the connection's bound, then dropped and counted, with one notice for
//            the burst once the window has caught up with that connection;
//   vital    kept; past the bound the connection is closed rather than losing what an operation
//            waits for.

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "protocol/json.h"

namespace tarnwick::monitor {

struct InboundOptions {
    // Items other than control ones waiting for the window, per connection.
    std::size_t max_items_per_connection = 1000;
    std::size_t max_bytes_per_connection = 8u << 20;
    // All connections together.
    std::size_t max_bytes_total = 48u << 20;
    // Handed to the window per turn of its event loop.
    std::size_t batch = 64;
};

enum class InboundPolicy { control, latest, bounded, vital };

struct InboundItem {
    // Set by the owner (which signal carries it); NOTICE for a drop notice made here.
    int signal = 0;
    Json payload;
    std::string text;
};

// A rough size of a record in memory, for the bounds.
std::size_t approximate_size(const Json& value);

class InboundMailbox {
public:
    static constexpr int NOTICE = -1;

    enum class Outcome {
        queued,
        dropped,
        // A vital item passed the bound: it is kept, and the caller closes the connection.
        close_connection,
    };

    // `wake` is called (on the putting thread, without the mailbox's lock) when items wait and no
    // take is due; the owner then calls take on the window's thread.
    explicit InboundMailbox(InboundOptions options, std::function<void()> wake);

    // `connection` "" for items of no connection; `label` names the connection in notices and
    // `kind` the item ("events"); `key` is what a latest item replaces.
    Outcome put(const std::string& connection, const std::string& label, InboundPolicy policy, std::string_view kind,
                InboundItem item, const std::string& key = {});

    // The connection has ended: its lane goes once its items have been taken.
    void end_connection(const std::string& connection);

    // Up to one batch, in arrival order, with a notice wherever a connection's burst of drops is
    // over. `more` tells whether items remain: the owner takes again on a later turn; otherwise
    // the next put wakes it.
    std::vector<InboundItem> take(bool& more);

    std::size_t queued_items() const;
    std::size_t queued_bytes() const;

private:
    struct Lane;
    struct Entry {
        InboundItem item;
        Lane* lane = nullptr;
        InboundPolicy policy = InboundPolicy::control;
        std::size_t bytes = 0;
        std::string key;
    };
    struct Lane {
        std::string connection;
        std::string label;
        std::size_t entries = 0; // every item waiting
        std::size_t items = 0;   // those that count toward the bound
        std::size_t bytes = 0;
        std::unordered_map<std::string, std::list<Entry>::iterator> latest;
        std::vector<std::pair<std::string, std::size_t>> drops; // kind, count, in order of the first drop
        bool closing = false;
        bool ended = false;
    };

    bool fits_locked(const Lane& lane, std::size_t bytes) const;
    void append_locked(Lane& lane, InboundPolicy policy, InboundItem item, std::size_t bytes, const std::string& key);
    void remove_locked(std::list<Entry>::iterator it);
    void count_drop_locked(Lane& lane, std::string_view kind);
    InboundItem notice_locked(Lane& lane);

    const InboundOptions options_;
    const std::function<void()> wake_;
    mutable std::mutex mutex_;
    std::list<Entry> queue_;
    std::unordered_map<std::string, Lane> lanes_;
    std::size_t total_bytes_ = 0;
    std::size_t lanes_with_drops_ = 0;
    bool scheduled_ = false;
};

} // namespace tarnwick::monitor
