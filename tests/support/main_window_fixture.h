#pragma once

// Builds the console's MainWindow over temporary folders: its store, legacy settings file, data
// folder, policy file and the home and XDG folders that the views read, so that no test touches the
// user's real files or keyring. Questions and file choices are answered from scripts.
//
//   tarnwick::test::MainWindowFixture fixture;
//   monitor::MainWindow& window = fixture.build();

#include <QSettings>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QString>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/app/export_bundles.h"
#include "server/ui/main_window.h"
#include "server/ui/tabs/control_tab.h"
#include "tests/server/config/test_support.h"
#include "tests/support/console_fakes.h"
#include "tests/support/manual_clock.h"
#include "tests/support/scoped_env.h"

namespace tarnwick::test {

// File choices and the merge question of the imports, answered in order; an exhausted list cancels.
class ScriptedBundlePrompter : public monitor::BundlePrompter {
public:
    struct Asked {
        std::string kind; // "open", "save", "merge"
        std::string title;
        std::string detail; // suggested name or question text
    };
    std::optional<std::string> open_file(const std::string& title) override
    {
        asked.push_back({"open", title, {}});
        return next(open_answers);
    }
    std::optional<std::string> save_file(const std::string& title, const std::string& suggested_name) override
    {
        asked.push_back({"save", title, suggested_name});
        return next(save_answers);
    }
    monitor::MergeChoice merge_or_replace(const std::string& title, const std::string& text) override
    {
        asked.push_back({"merge", title, text});
        if (merge_answers.empty())
            return monitor::MergeChoice::cancel;
        const monitor::MergeChoice answer = merge_answers.front();
        merge_answers.pop_front();
        return answer;
    }

    std::deque<std::optional<std::string>> open_answers;
    std::deque<std::optional<std::string>> save_answers;
    std::deque<monitor::MergeChoice> merge_answers;
    std::vector<Asked> asked;

private:
    static std::optional<std::string> next(std::deque<std::optional<std::string>>& answers)
    {
        if (answers.empty())
            return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// The control page's activity log, a line each, oldest first.
inline QStringList log_lines(const monitor::MainWindow& window)
{
    QStringList lines;
    for (QTextBlock b = window.tab_ctrl->log_console->document()->firstBlock(); b.isValid(); b = b.next())
        lines << b.text();
    return lines;
}

class MainWindowFixture {
public:
    MainWindowFixture()
    {
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
            env_.push_back(std::make_unique<ScopedEnv>(name, root.filePath(QString::fromLatin1(name)).toUtf8()));
        for (const char* name :
             {"DBUS_SESSION_BUS_ADDRESS", "TARNWICK_TCP_HOST", "TARNWICK_TCP_PORT", "TARNWICK_TCP_DISCOVERY_PORT",
              "TARNWICK_TCP_AUTH_TOKEN", "TARNWICK_MONITOR_ID", "TARNWICK_MONITOR_NAME"})
            env_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root.filePath(QStringLiteral("qsettings")));
        secret_store = std::make_shared<FakeSecretStore>();
        clock = std::make_shared<ManualClock>();
    }
    ~MainWindowFixture() { window.reset(); }
    MainWindowFixture(const MainWindowFixture&) = delete;
    MainWindowFixture& operator=(const MainWindowFixture&) = delete;

    // The options of a window over this fixture's folders; `adjust` may change them before each build.
    monitor::MainWindowOptions options() const
    {
        monitor::MainWindowOptions o;
        o.store_path = path(QStringLiteral("monitor.db"));
        o.legacy_tcp_settings_file = path(QStringLiteral("legacy_tcp_settings.json"));
        o.data_dir = path(QStringLiteral("data"));
        o.policy_file = path(QStringLiteral("config/default_config.json"));
        o.version_root = path(QStringLiteral("version"));
        // The console's style sheets and icons as the build copies them beside the program.
        o.program_dir = qEnvironmentVariable("TARNWICK_MONITOR_PROGRAM_DIR");
        o.secret_store = secret_store;
        o.clock = clock;
        o.prompter = const_cast<ScriptedPrompter*>(&prompter);
        o.bundle_prompter = const_cast<ScriptedBundlePrompter*>(&bundles);
        o.auto_connect = false;
        return o;
    }

    // A fresh window over the same folders (the previous one, if any, goes first without closing).
    monitor::MainWindow& build()
    {
        window.reset();
        monitor::MainWindowOptions o = options();
        if (adjust)
            adjust(o);
        window = std::make_unique<monitor::MainWindow>(std::move(o));
        return *window;
    }

    QString path(const QString& name) const { return root.filePath(name); }

    QTemporaryDir root;
    std::shared_ptr<FakeSecretStore> secret_store;
    std::shared_ptr<ManualClock> clock;
    ScriptedPrompter prompter;
    ScriptedBundlePrompter bundles;
    std::function<void(monitor::MainWindowOptions&)> adjust;
    std::unique_ptr<monitor::MainWindow> window;

private:
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

} // namespace tarnwick::test
