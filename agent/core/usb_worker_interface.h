#pragma once

namespace tarnwick::agent {

// What the controller uses of the USB worker. `on` and `off` flip a flag that the worker's own
// thread reads, so they may be called from any thread.
class UsbWorkerInterface {
public:
    virtual ~UsbWorkerInterface() = default;
    // Switches USB storage blocking (and the worker's reporting) on.
    virtual void on() = 0;
    virtual void off() = 0;
    // Whether the worker's thread runs.
    virtual bool isRunning() const = 0;
    // Whether USB storage blocking is switched on.
    virtual bool activated() const = 0;
};

} // namespace tarnwick::agent
