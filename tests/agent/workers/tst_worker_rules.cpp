// The pure rules of the policy workers: block list names, matching a running program, browser
// recognition, the browser rules document and its action lists.

#include <QTest>

#include <optional>
#include <string>
#include <vector>

#include "agent/workers/app_rules.h"
#include "agent/workers/browser_rules.h"
#include "protocol/json.h"
#include "tests/support/json_compare.h"

using tarnwick::Json;
using namespace tarnwick::agent;

namespace {

using Names = std::vector<std::string>;

Json parse(const char* text)
{
    return Json::parse(text);
}

QString shown(const Names& names)
{
    QStringList out;
    for (const auto& n : names)
        out << QString::fromStdString(n);
    return out.join(" | ");
}

Json block_mode_rules()
{
    return parse(R"({"mode": "Block everything except...", "whitelisted_tabs": ["Moodle"],
                     "action_blocked_tabs": ["chat"], "commonbrowser_tabs": ["New Tab", "about:blank"],
                     "rule_actions": {"chat": "show_message"}})");
}

} // namespace

Q_DECLARE_METATYPE(Names)

class TestWorkerRules : public QObject {
    Q_OBJECT

private slots:
    void blockListNamesAreNormalised_data()
    {
        QTest::addColumn<QString>("apps");
        QTest::addColumn<Names>("expected");
        QTest::newRow("stored-list") << R"(["Notepad", "calc.EXE"])" << Names{"calc.exe", "notepad.exe"};
        QTest::newRow("mapping-keeps-the-names-switched-on")
            << R"({"game.exe": true, "tool": false})" << Names{"game.exe"};
        QTest::newRow("mapping-values-read-leniently")
            << R"({"a": "yes", "b": "off", "c": 1})" << Names{"a.exe", "c.exe"};
        QTest::newRow("one-text") << R"("Chrome")" << Names{"chrome.exe"};
        QTest::newRow("blanks-trimmed-and-empties-dropped") << R"(["  Word  ", "", "   ", null])" << Names{"word.exe"};
        QTest::newRow("repeats-kept-once") << R"(["Game", "game.exe", "GAME.EXE"])" << Names{"game.exe"};
        QTest::newRow("non-ascii-lower-cased") << R"(["\u00c9DIT"])"
                                               << Names{"\xC3\xA9"
                                                        "dit.exe"};
        QTest::newRow("null") << "null" << Names{};
        QTest::newRow("number-alone-is-no-list") << "5" << Names{};
    }
    void blockListNamesAreNormalised()
    {
        QFETCH(QString, apps);
        QFETCH(Names, expected);
        QCOMPARE(shown(normalize_app_names(Json::parse(apps.toStdString()))), shown(expected));
    }

    void runningProgramsMatchTheBlockList_data()
    {
        QTest::addColumn<QString>("process");
        // The name the report carries (the process's own, lower-cased, without its folder), "" for none.
        QTest::addColumn<QString>("expected");
        QTest::newRow("exact") << "notepad.exe"
                               << "notepad.exe";
        QTest::newRow("case-ignored") << "CALC.EXE"
                                      << "calc.exe";
        QTest::newRow("without-exe-keeps-its-own-name") << "game"
                                                        << "game";
        QTest::newRow("folder-ignored") << R"(C:\Apps\Game.exe)"
                                        << "game.exe";
        QTest::newRow("linux-path") << "/opt/games/Game"
                                    << "game";
        QTest::newRow("other-program") << "bash"
                                       << "";
        QTest::newRow("longer-name-no-match") << "notepad++.exe"
                                              << "";
        QTest::newRow("other-ending-no-match") << "game.sh"
                                               << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void runningProgramsMatchTheBlockList()
    {
        QFETCH(QString, process);
        QFETCH(QString, expected);
        const Names list = normalize_app_names(parse(R"(["notepad", "calc.exe", "Game.EXE"])"));
        const auto name = blocked_app_name(process.toStdString(), list);
        QCOMPARE(QString::fromStdString(name.value_or("")), expected);
    }

    void browsersAreRecognisedByWholeWords_data()
    {
        QTest::addColumn<QString>("browser_list");
        QTest::addColumn<QString>("process");
        QTest::addColumn<bool>("browser");
        QTest::newRow("chrome") << "[]"
                                << "chrome.exe" << true;
        QTest::newRow("upper-case") << "[]"
                                    << "MSEDGE.EXE" << true;
        QTest::newRow("windows-path") << "[]"
                                      << R"(C:\Program Files\Mozilla Firefox\firefox.exe)" << true;
        QTest::newRow("linux-name-with-suffix-word") << "[]"
                                                     << "firefox-esr" << true;
        QTest::newRow("updater-word-is-not-the-browser-word") << "[]"
                                                              << "msedgeupdate.exe" << false;
        QTest::newRow("edge-contained-in-knowledge") << "[]"
                                                     << "knowledge.exe" << false;
        QTest::newRow("opera-contained-in-operator") << "[]"
                                                     << "operator.exe" << false;
        QTest::newRow("editor") << "[]"
                                << "notepad.exe" << false;
        QTest::newRow("empty-name") << "[]"
                                    << "" << false;
        QTest::newRow("stored-words-with-exe") << R"(["chrome.exe", "firefox.exe"])"
                                               << "chrome.exe" << true;
        QTest::newRow("stored-words-exclude-others") << R"(["chrome.exe"])"
                                                     << "firefox.exe" << false;
        QTest::newRow("word-runs") << R"(["google chrome"])"
                                   << "google-chrome-stable" << true;
        QTest::newRow("word-runs-in-order") << R"(["google chrome"])"
                                            << "chrome-google" << false;
    }
    void browsersAreRecognisedByWholeWords()
    {
        QFETCH(QString, browser_list);
        QFETCH(QString, process);
        QFETCH(bool, browser);
        const Json config{{"browser_list", Json::parse(browser_list.toStdString())}};
        QCOMPARE(is_browser_process(config, process.toStdString()), browser);
        QCOMPARE(is_browser_process(normalize_browser_config(config), process.toStdString()), browser);
    }

    void actionListsAreNormalised_data()
    {
        QTest::addColumn<QString>("actions");
        QTest::addColumn<Names>("expected");
        QTest::newRow("list-kept-in-order") << R"(["screenshot", "close_tab"])" << Names{"screenshot", "close_tab"};
        QTest::newRow("one-text") << R"("show_message")" << Names{"show_message"};
        QTest::newRow("trimmed") << R"([" log_only "])" << Names{"log_only"};
        QTest::newRow("block-site-dropped") << R"(["block_site", "lock_screen"])" << Names{"lock_screen"};
        QTest::newRow("only-block-site") << R"(["block_site"])" << Names{"close_tab", "lock_screen"};
        QTest::newRow("empty-list") << "[]" << Names{"close_tab", "lock_screen"};
        QTest::newRow("empty-items") << R"(["", "  "])" << Names{"close_tab", "lock_screen"};
        QTest::newRow("null") << "null" << Names{"close_tab", "lock_screen"};
    }
    void actionListsAreNormalised()
    {
        QFETCH(QString, actions);
        QFETCH(Names, expected);
        QCOMPARE(shown(normalized_actions(Json::parse(actions.toStdString()))), shown(expected));
    }

    void rulesDocumentIsNormalised()
    {
        const Json raw = parse(R"({"mode": "Enable everything except...", "browser_list": [],
                                   "whitelisted_tabs": {"Moodle": true, "Games": false},
                                   "blacklisted_tabs": " game ", "commonbrowser_tabs": null,
                                   "default_actions": ["block_site"], "persist": true, "active": false})");
        const Json config = normalize_browser_config(raw);
        QCOMPARE(config.value("mode", ""), std::string("Enable everything except..."));
        QCOMPARE(config["browser_list"], Json(default_browser_words()));
        QCOMPARE(config["whitelisted_tabs"], parse(R"(["Moodle"])"));
        QCOMPARE(config["blacklisted_tabs"], parse(R"(["game"])"));
        QCOMPARE(config["commonbrowser_tabs"], Json::array());
        QCOMPARE(config["action_blocked_tabs"], Json::array());
        QCOMPARE(config["default_actions"], parse(R"(["close_tab", "lock_screen"])"));
        // Keys the worker does not read stay as they are.
        QCOMPARE(config["persist"], Json(true));
        QCOMPARE(config["active"], Json(false));
        QCOMPARE(shown(default_actions(config)), QString("close_tab | lock_screen"));

        // Words that are blank after trimming fall back to the default browser words too.
        QCOMPARE(normalize_browser_config(parse(R"({"browser_list": [" "]})"))["browser_list"],
                 Json(default_browser_words()));
        QCOMPARE(normalize_browser_config(parse(R"({"browser_list": "brave"})"))["browser_list"],
                 parse(R"(["brave"])"));
        QCOMPARE(normalize_browser_config(parse(R"({"default_actions": "screenshot"})"))["default_actions"],
                 parse(R"(["screenshot"])"));
    }

    void titlesAreBlockedByTheMode_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("blocked");
        const QString block = QString::fromStdString(block_mode_rules().dump());
        const QString enable = R"({"mode": "Enable everything except...", "blacklisted_tabs": ["game"],
                                   "whitelisted_tabs": ["YouTube"], "commonbrowser_tabs": ["New Tab"]})";
        QTest::newRow("block-allowed-word") << block << "Moodle - Course" << false;
        QTest::newRow("block-allowed-word-any-case") << block << "my MOODLE page" << false;
        QTest::newRow("block-other-title") << block << "YouTube" << true;
        QTest::newRow("block-common-tab") << block << "New Tab" << false;
        QTest::newRow("block-action-word-beats-allowed") << block << "Moodle Chat" << true;
        QTest::newRow("block-empty-title") << block << "" << false;
        QTest::newRow("enable-listed-word") << enable << "Best Game Ever" << true;
        QTest::newRow("enable-other-title") << enable << "Moodle" << false;
        QTest::newRow("enable-ignores-allowed-list") << enable << "YouTube" << false;
        QTest::newRow("enable-common-tab-beats-listed") << enable << "New Tab game" << false;
        QTest::newRow("other-mode-blocks-nothing") << R"({"mode": "Block everything", "blacklisted_tabs": ["game"]})"
                                                   << "game" << false;
        QTest::newRow("mode-not-text") << R"({"mode": 1})"
                                       << "game" << false;
        QTest::newRow("no-mode") << R"({"blacklisted_tabs": ["game"]})"
                                 << "game" << false;
    }
    void titlesAreBlockedByTheMode()
    {
        QFETCH(QString, rules);
        QFETCH(QString, title);
        QFETCH(bool, blocked);
        const Json raw = Json::parse(rules.toStdString());
        QCOMPARE(is_tab_blocked(raw, title.toStdString()), blocked);
        QCOMPARE(is_tab_blocked(normalize_browser_config(raw), title.toStdString()), blocked);
    }

    void blockedTitlesGetTheirActions_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<QString>("title");
        QTest::addColumn<Names>("expected");
        const QString block = QString::fromStdString(block_mode_rules().dump());
        QTest::newRow("block-action-word-any-case") << block << "Moodle CHAT room" << Names{"show_message"};
        QTest::newRow("block-other-title-defaults") << block << "YouTube" << Names{"close_tab", "lock_screen"};
        QTest::newRow("block-first-listed-word-wins")
            << R"({"mode": "Block everything except...", "action_blocked_tabs": ["video", "chat"],
                   "rule_actions": {"chat": "show_message", "video": ["screenshot", "log_only"]}})"
            << "chat about a video" << Names{"screenshot", "log_only"};
        QTest::newRow("block-word-without-entry")
            << R"({"mode": "Block everything except...", "action_blocked_tabs": ["chat"], "rule_actions": {},
                   "default_actions": ["log_only"]})"
            << "chat" << Names{"close_tab", "lock_screen"};
        QTest::newRow("block-defaults-when-no-word")
            << R"({"mode": "Block everything except...", "action_blocked_tabs": ["chat"], "rule_actions": {},
                   "default_actions": ["log_only"]})"
            << "news" << Names{"log_only"};
        QTest::newRow("enable-first-mapping-word-wins")
            << R"({"mode": "Enable everything except...", "blacklisted_tabs": ["game"],
                   "rule_actions": {"poker": ["screenshot"], "game": "log_only"}})"
            << "poker game" << Names{"screenshot"};
        QTest::newRow("enable-listed-word-without-entry")
            << R"({"mode": "Enable everything except...", "blacklisted_tabs": ["game"]})"
            << "Game" << Names{"close_tab", "lock_screen"};
        QTest::newRow("empty-word-matches-nothing")
            << R"({"mode": "Enable everything except...", "rule_actions": {" ": "log_only"},
                   "default_actions": "screenshot"})"
            << "game" << Names{"screenshot"};
        QTest::newRow("rule-actions-not-a-mapping")
            << R"({"mode": "Block everything except...", "action_blocked_tabs": ["chat"], "rule_actions": ["x"]})"
            << "chat" << Names{"close_tab", "lock_screen"};
        QTest::newRow("empty-title") << block << "" << Names{"close_tab", "lock_screen"};
        QTest::newRow("block-site-only-rule")
            << R"({"mode": "Block everything except...", "action_blocked_tabs": ["chat"],
                   "rule_actions": {"chat": ["block_site"]}})"
            << "chat" << Names{"close_tab", "lock_screen"};
    }
    void blockedTitlesGetTheirActions()
    {
        QFETCH(QString, rules);
        QFETCH(QString, title);
        QFETCH(Names, expected);
        const Json raw = Json::parse(rules.toStdString());
        QCOMPARE(shown(actions_for_tab(raw, title.toStdString())), shown(expected));
        QCOMPARE(shown(actions_for_tab(normalize_browser_config(raw), title.toStdString())), shown(expected));
    }
};

QTEST_GUILESS_MAIN(TestWorkerRules)
#include "tst_worker_rules.moc"
