#pragma once

#include <string>
#include <vector>

#include "protocol/json.h"

namespace tarnwick::agent {

// What the controller uses of the application worker. The block list is replaced whole and read
// through a copying getter, so command threads and the worker's thread never share a container.
class AppWorkerInterface {
public:
    virtual ~AppWorkerInterface() = default;
    virtual void on() = 0;
    virtual void off() = 0;
    virtual bool isRunning() const = 0;
    virtual bool enabled() const = 0;
    // The blocked executable names, lower-case and ending in ".exe".
    virtual std::vector<std::string> app_list() const = 0;
    // A list of names, an object of name to flag, or one text; replaces the block list at once.
    virtual void set_block_list(const Json& apps) = 0;
};

} // namespace tarnwick::agent
