#pragma once

#include <optional>
#include <string>

#include "protocol/json.h"

namespace tarnwick::agent {

// What the controller uses of the updater worker. check_once and install_update do their network
// work on the calling thread and raise std::exception with the error text on failure.
class UpdaterInterface {
public:
    virtual ~UpdaterInterface() = default;
    // An update offer {version, url, sha256, notes, name}, or nothing when nothing newer is offered.
    virtual std::optional<Json> check_once() = 0;
    // Downloads, verifies and launches the installer of `offer`; returns once it was launched.
    virtual void install_update(const Json& offer) = 0;
    // Applies the given update config changes only.
    virtual void update_config(const Json& changes) = 0;
    // Mirrors auto_update.
    virtual bool enabled() const = 0;
    virtual bool isRunning() const = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    // The running version.
    virtual std::string version() const = 0;
};

} // namespace tarnwick::agent
