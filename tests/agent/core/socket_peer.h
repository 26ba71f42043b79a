#pragma once

// For the transport tests: the framed loopback client, and a thread-safe record of what a
// transport's callbacks reported.

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "protocol/errors.h"
#include "protocol/json.h"
#include "tests/support/framed_peer.h"

namespace tarnwick::testing {

// The framed loopback client, under the name these tests use.
using Peer = FramedPeer;

// What a transport reported through its callbacks, readable from the test thread.
class Record {
public:
    void connected(const Json& v) { add(connected_, v); }
    void disconnected(const Json& v) { add(disconnected_, v); }
    void message(const Json& v) { add(messages_, v); }
    void error(const std::string& text)
    {
        std::lock_guard lock(mutex_);
        errors_.push_back(text);
    }

    std::vector<Json> connected_list() const { return copy(connected_); }
    std::vector<Json> disconnected_list() const { return copy(disconnected_); }
    std::vector<Json> messages() const { return copy(messages_); }
    std::vector<std::string> errors() const
    {
        std::lock_guard lock(mutex_);
        return errors_;
    }
    int connected_count() const { return static_cast<int>(connected_list().size()); }
    int disconnected_count() const { return static_cast<int>(disconnected_list().size()); }
    int message_count() const { return static_cast<int>(messages().size()); }
    bool has_error_starting(const std::string& prefix) const
    {
        for (const auto& e : errors())
            if (e.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    int errors_starting(const std::string& prefix) const
    {
        int n = 0;
        for (const auto& e : errors())
            if (e.rfind(prefix, 0) == 0)
                ++n;
        return n;
    }

private:
    void add(std::vector<Json>& list, const Json& v)
    {
        std::lock_guard lock(mutex_);
        list.push_back(v);
    }
    std::vector<Json> copy(const std::vector<Json>& list) const
    {
        std::lock_guard lock(mutex_);
        return list;
    }

    mutable std::mutex mutex_;
    std::vector<Json> connected_;
    std::vector<Json> disconnected_;
    std::vector<Json> messages_;
    std::vector<std::string> errors_;
};

inline std::string joined(const std::vector<std::string>& texts)
{
    std::string out;
    for (const auto& t : texts)
        out += t + "\n";
    return out;
}

} // namespace tarnwick::testing
