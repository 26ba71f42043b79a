#pragma once

#include <atomic>

#include "protocol/clock.h"

namespace tarnwick::test {

// A clock that moves only when the test says so.
class ManualClock : public protocol::Clock {
public:
    explicit ManualClock(double wall = 1700000000.0, double steady = 1000.0) : wall_(wall), steady_(steady) {}
    double wall_seconds() const override { return wall_.load(); }
    double steady_seconds() const override { return steady_.load(); }
    void advance(double seconds)
    {
        wall_.store(wall_.load() + seconds);
        steady_.store(steady_.load() + seconds);
    }
    // Moves the wall clock alone, as a clock change would.
    void jump_wall(double seconds) { wall_.store(wall_.load() + seconds); }
    void set_wall(double seconds) { wall_.store(seconds); }

private:
    std::atomic<double> wall_;
    std::atomic<double> steady_;
};

} // namespace tarnwick::test
