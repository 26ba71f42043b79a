#pragma once

// Scripted stand-ins for the console's command sink, prompter and activity log.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "server/app/console_services.h"

namespace tarnwick::test {

struct SentCommand {
    Json target;
    std::string command;
    Json params;
    bool track = false;
    std::string operation_title;
};

class FakeCommandSink : public monitor::CommandSink {
public:
    bool send_command(const Json& target, const std::string& command, const Json& params, bool track,
                      const std::string& operation_title) override
    {
        sent.push_back({target, command, params, track, operation_title});
        return accept;
    }
    std::vector<SentCommand> sent;
    // What every send answers.
    bool accept = true;
};

class ScriptedPrompter : public monitor::Prompter {
public:
    struct Shown {
        std::string kind; // "confirm", "ask", "information", "warning", "critical"
        std::string title;
        std::string text;
    };
    using monitor::Prompter::confirm;
    bool confirm(const monitor::Confirmation& question) override
    {
        shown.push_back({"confirm", question.title, question.text});
        confirmations.push_back(question);
        if (confirm_answers.empty())
            return false;
        const bool answer = confirm_answers.front();
        confirm_answers.pop_front();
        return answer;
    }
    std::optional<std::string> ask_text(const std::string& title, const std::string& label, const std::string&,
                                        bool) override
    {
        shown.push_back({"ask", title, label});
        if (text_answers.empty())
            return std::nullopt;
        auto answer = text_answers.front();
        text_answers.pop_front();
        return answer;
    }
    void information(const std::string& title, const std::string& text) override
    {
        shown.push_back({"information", title, text});
    }
    void warning(const std::string& title, const std::string& text) override
    {
        shown.push_back({"warning", title, text});
    }
    void critical(const std::string& title, const std::string& text) override
    {
        shown.push_back({"critical", title, text});
    }
    // Answers in order; an exhausted list answers No / cancel.
    std::deque<bool> confirm_answers;
    // Every confirmation as it was put, icon and buttons included.
    std::vector<monitor::Confirmation> confirmations;
    std::deque<std::optional<std::string>> text_answers;
    std::vector<Shown> shown;
};

class RecordingLog : public monitor::ActivityLog {
public:
    void append_log(const std::string& message) override { lines.push_back(message); }
    std::vector<std::string> lines;
};

} // namespace tarnwick::test
