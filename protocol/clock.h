#pragma once

#include <memory>

namespace tarnwick::protocol {

// The time sources of both programs, injectable so that lock lifetimes, sessions, time-outs and
// back-off are tested without waiting.
class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since the Unix epoch, fractional.
    virtual double wall_seconds() const = 0;
    // Seconds on a clock that never jumps; only differences mean anything.
    virtual double steady_seconds() const = 0;
};

class SystemClock : public Clock {
public:
    double wall_seconds() const override;
    double steady_seconds() const override;
};

// The process-wide system clock.
std::shared_ptr<const Clock> system_clock();

} // namespace tarnwick::protocol
