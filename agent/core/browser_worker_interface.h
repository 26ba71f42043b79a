#pragma once

#include "protocol/json.h"

namespace tarnwick::agent {

// What the controller uses of the browser worker. Its rules map is read through a copying getter
// and replaced whole by update_config.
class BrowserWorkerInterface {
public:
    virtual ~BrowserWorkerInterface() = default;
    virtual void on() = 0;
    virtual void off() = 0;
    virtual bool isRunning() const = 0;
    virtual bool enabled() const = 0;
    // A copy of the browser rules document in force.
    virtual Json config() const = 0;
    // Merges every given key into the rules document and normalises its lists.
    virtual void update_config(const Json& changes) = 0;
};

} // namespace tarnwick::agent
