#pragma once

// The small interfaces the console's state classes take from outside: where commands go, and the
// questions and messages to the user. The main window implements both; tests answer from a script.

#include <map>
#include <optional>
#include <string>

#include "protocol/clock.h"
#include "protocol/json.h"

namespace tarnwick::monitor {

using protocol::Clock;

// PC name to device record, the console's picture of the lab; owned by the device records and
// read by every other concern.
using DeviceRecordMap = std::map<std::string, Json>;

class CommandSink {
public:
    virtual ~CommandSink() = default;
    // Sends `command` with `params` to `target` (a PC name, a list of PC names, or "all"); true
    // when at least one agent connection was written. `track` opens an operation titled
    // `operation_title` whose acknowledgements are counted.
    virtual bool send_command(const Json& target, const std::string& command, const Json& params = Json::object(),
                              bool track = false, const std::string& operation_title = {}) = 0;
};

class Prompter {
public:
    virtual ~Prompter() = default;
    // A Yes/No question; true for Yes.
    virtual bool confirm(const std::string& title, const std::string& text) = 0;
    // A line of text (hidden when `secret`); nullopt when cancelled.
    virtual std::optional<std::string> ask_text(const std::string& title, const std::string& label,
                                                const std::string& initial = {}, bool secret = false) = 0;
    virtual void information(const std::string& title, const std::string& text) = 0;
    virtual void warning(const std::string& title, const std::string& text) = 0;
    virtual void critical(const std::string& title, const std::string& text) = 0;
};

// Where the state classes write the console's activity log.
class ActivityLog {
public:
    virtual ~ActivityLog() = default;
    virtual void append_log(const std::string& message) = 0;
};

} // namespace tarnwick::monitor
