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

// How a confirmation is put to the user. Whatever the buttons, the one that does nothing (No or
// Cancel) is preselected, so a hurried Enter never runs the action.
struct Confirmation {
    enum class Icon { question, warning };
    enum class Buttons { yes_no, yes_cancel };
    std::string title;
    std::string text;
    Icon icon = Icon::question;
    Buttons buttons = Buttons::yes_no;
};

class Prompter {
public:
    virtual ~Prompter() = default;
    // True for Yes.
    virtual bool confirm(const Confirmation& question) = 0;
    // A Yes/No question.
    bool confirm(const std::string& title, const std::string& text) { return confirm(Confirmation{title, text}); }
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
