#include <QRegularExpression>
#include <QTest>

#include <memory>

#include "server/app/operation_tracker.h"
#include "tests/support/console_concern_fakes.h"
#include "tests/support/manual_clock.h"

using tarnwick::Json;
using namespace tarnwick::monitor;
using tarnwick::test::FakeDeviceStore;
using tarnwick::test::ManualClock;
using tarnwick::test::RecordingBanner;

namespace {

struct Ack {
    std::string command_id;
    std::string pc;
    bool ok = true;
};

} // namespace

using Acks = std::vector<Ack>;
Q_DECLARE_METATYPE(Acks)

class OperationTrackerTest : public QObject {
    Q_OBJECT

    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<RecordingBanner> banner;
    std::unique_ptr<OperationTracker> tracker;
    FakeDeviceStore store;
    int next_id = 0;

    void three_online()
    {
        store.add("PC1", true);
        store.add("PC2", true);
        store.add("PC3", true);
        store.add("PC4", false);
    }

private slots:
    void init()
    {
        clock = std::make_shared<ManualClock>();
        banner = std::make_unique<RecordingBanner>();
        next_id = 0;
        tracker =
            std::make_unique<OperationTracker>(*banner, clock, [this] { return "op-" + std::to_string(++next_id); });
        store = FakeDeviceStore();
    }

    void defaultIdsAreOpAndTenHexDigits()
    {
        OperationTracker plain(*banner, clock);
        const auto a = plain.begin_operation("A");
        const auto b = plain.begin_operation("B");
        QVERIFY(QRegularExpression("^op-[0-9a-f]{10}$").match(QString::fromStdString(a)).hasMatch());
        QVERIFY(a != b);
    }

    void beginShowsBannerAndBecomesCurrent_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("shown_title");
        QTest::addColumn<QString>("shown_detail");
        QTest::addColumn<QString>("shown_level");
        QTest::newRow("with-detail-and-count") << "Locking"
                                               << "Target: PC1" << 1 << "info"
                                               << "Locking"
                                               << "Target: PC1 | 0/1 acknowledged"
                                               << "info";
        QTest::newRow("no-detail-no-count") << "Scan"
                                            << "" << 0 << "warning"
                                            << "Scan"
                                            << "0 acknowledged"
                                            << "warning";
        QTest::newRow("no-title-reads-working") << ""
                                                << "x" << 2 << "info"
                                                << "Working..."
                                                << "x | 0/2 acknowledged"
                                                << "info";
        QTest::newRow("empty-level-is-info") << "T"
                                             << "" << 0 << ""
                                             << "T"
                                             << "0 acknowledged"
                                             << "info";
    }
    void beginShowsBannerAndBecomesCurrent()
    {
        QFETCH(QString, title);
        QFETCH(QString, detail);
        QFETCH(int, expected);
        QFETCH(QString, level);
        QFETCH(QString, shown_title);
        QFETCH(QString, shown_detail);
        QFETCH(QString, shown_level);
        const auto id =
            tracker->begin_operation(title.toStdString(), detail.toStdString(), expected, level.toStdString());
        QCOMPARE(tracker->current_operation_id(), id);
        QCOMPARE(QString::fromStdString(banner->last().title), shown_title);
        QCOMPARE(QString::fromStdString(banner->last().detail), shown_detail);
        QCOMPARE(QString::fromStdString(banner->last().level), shown_level);
        QCOMPARE(banner->last().timeout_ms, 0);
    }

    // One "ALL" command to three online PCs (cmd-1), acknowledged as the rows say.
    void acknowledgementCounting_data()
    {
        QTest::addColumn<Acks>("acks");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("level");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<bool>("open");
        QTest::newRow("none-yet") << Acks{} << "Sending lock_screen"
                                  << "Target: ALL | 0/3 acknowledged"
                                  << "info" << 0 << true;
        QTest::newRow("one-failed-two-applied")
            << Acks{{"cmd-1", "PC1", false}, {"cmd-1", "PC2", true}, {"cmd-1", "PC3", true}} << "lock_screen complete"
            << "3/3 acknowledged, 1 failed"
            << "error" << 3500 << false;
        QTest::newRow("all-ok") << Acks{{"cmd-1", "PC1", true}, {"cmd-1", "PC2", true}, {"cmd-1", "PC3", true}}
                                << "lock_screen complete"
                                << "3/3 acknowledged"
                                << "success" << 3500 << false;
        QTest::newRow("reply-and-event-of-one-pc-count-once")
            << Acks{{"cmd-1", "PC1", true}, {"cmd-1", "PC1", true}, {"cmd-1", "PC2", true}} << "Sending lock_screen"
            << "Target: ALL | 2/3 acknowledged"
            << "info" << 0 << true;
        QTest::newRow("a-failure-sticks")
            << Acks{{"cmd-1", "PC1", false}, {"cmd-1", "PC1", true}} << "Sending lock_screen"
            << "Target: ALL | 1/3 acknowledged, 1 failed"
            << "error" << 0 << true;
        QTest::newRow("foreign-command-ids-are-ignored")
            << Acks{{"cmd-other", "PC1", true}, {"", "PC2", true}} << "Sending lock_screen"
            << "Target: ALL | 0/3 acknowledged"
            << "info" << 0 << true;
        QTest::newRow("an-ack-without-pc-only-refreshes") << Acks{{"cmd-1", "", false}} << "Sending lock_screen"
                                                          << "Target: ALL | 0/3 acknowledged"
                                                          << "info" << 0 << true;
        QTest::newRow("a-fourth-pc-completes-early")
            << Acks{{"cmd-1", "PC1", true}, {"cmd-1", "PC4", true}, {"cmd-1", "PC9", true}} << "lock_screen complete"
            << "3/3 acknowledged"
            << "success" << 3500 << false;
    }
    void acknowledgementCounting()
    {
        QFETCH(Acks, acks);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        QFETCH(QString, level);
        QFETCH(int, timeout);
        QFETCH(bool, open);
        three_online();
        tracker->track_command_operation("cmd-1", "ALL", "lock_screen", "", store.devices());
        const auto id = tracker->current_operation_id();
        for (const auto& ack : acks)
            tracker->update_operation_from_ack(ack.command_id, ack.pc, ack.ok);
        QCOMPARE(QString::fromStdString(banner->last().title), title);
        QCOMPARE(QString::fromStdString(banner->last().detail), detail);
        QCOMPARE(QString::fromStdString(banner->last().level), level);
        QCOMPARE(banner->last().timeout_ms, timeout);
        QCOMPARE(tracker->find(id) != nullptr, open);
        QCOMPARE(tracker->current_operation_id().empty(), !open);
    }

    void trackedRecordAndDetail()
    {
        tracker->track_command_operation("cmd-7", "PC2", "get_config", "Checking applied rules", store.devices());
        const OperationRecord* op = tracker->find(tracker->current_operation_id());
        QVERIFY(op);
        QCOMPARE(op->expected, 1);
        QCOMPARE(op->command, std::string("get_config"));
        QCOMPARE(op->target, std::string("PC2"));
        QCOMPARE(op->command_ids, std::set<std::string>{"cmd-7"});
        QCOMPARE(banner->last().title, std::string("Checking applied rules"));
        QCOMPARE(banner->last().detail, std::string("Target: PC2 | 0/1 acknowledged"));
        QVERIFY(!tracker->next_due_in_ms());
    }

    void trackingWithoutCommandIdDoesNothing()
    {
        tracker->track_command_operation("", "ALL", "lock_screen", "", store.devices());
        QVERIFY(tracker->operations().empty());
        QVERIFY(banner->shown.empty());
    }

    void firstOperationHoldingTheIdCounts()
    {
        three_online();
        tracker->track_command_operation("cmd-1", "PC1", "a", "", store.devices());
        const auto first = tracker->current_operation_id();
        tracker->track_command_operation("cmd-1", "PC1", "b", "", store.devices());
        tracker->update_operation_from_ack("cmd-1", "PC1", true);
        QVERIFY(!tracker->find(first));
        QCOMPARE(tracker->operations().size(), std::size_t(1));
        QCOMPARE(banner->last().title, std::string("a complete"));
    }

    void openOperationCompletesAsSentAfterTheDelay()
    {
        store.add("PC4", false);
        tracker->track_command_operation("cmd-1", "ALL", "lock_screen", "", store.devices());
        const auto id = tracker->current_operation_id();
        QCOMPARE(banner->last().detail, std::string("Target: ALL | 0 acknowledged"));
        QCOMPARE(tracker->next_due_in_ms(), std::optional<std::int64_t>(3500));

        clock->advance(3.4);
        tracker->run_due_checks();
        QVERIFY(tracker->find(id));
        const auto wait = tracker->next_due_in_ms();
        QVERIFY(wait && *wait >= 100 && *wait <= 101); // rounded up, so a timer never fires early

        clock->advance(0.1);
        tracker->run_due_checks();
        QVERIFY(!tracker->find(id));
        QCOMPARE(tracker->current_operation_id(), std::string());
        QCOMPARE(banner->last().title, std::string("lock_screen sent"));
        QCOMPARE(banner->last().detail, std::string("Waiting for any available agents to respond."));
        QCOMPARE(banner->last().level, std::string("info"));
        QCOMPARE(banner->last().timeout_ms, 3500);
        QVERIFY(!tracker->next_due_in_ms());
    }

    void openOperationWithAnAnswerStaysOpen()
    {
        tracker->track_command_operation("cmd-1", "ALL", "get_status", "Finding agents", store.devices());
        const auto id = tracker->current_operation_id();
        tracker->update_operation_from_ack("cmd-1", "PC1", true);
        QCOMPARE(banner->last().detail, std::string("Target: ALL | 1 acknowledged"));
        clock->advance(10);
        tracker->run_due_checks();
        QVERIFY(tracker->find(id));
        QCOMPARE(banner->last().detail, std::string("Target: ALL | 1 acknowledged"));
        QVERIFY(!tracker->next_due_in_ms());
    }

    void completeOperationFallbacks_data()
    {
        QTest::addColumn<QString>("stored_title");
        QTest::addColumn<QString>("given_title");
        QTest::addColumn<QString>("given_detail");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::newRow("given-texts") << "Stored"
                                     << "Done"
                                     << "All good"
                                     << "Done"
                                     << "All good";
        QTest::newRow("stored-title") << "Stored"
                                      << ""
                                      << ""
                                      << "Stored"
                                      << "Finished.";
        QTest::newRow("no-title-anywhere") << ""
                                           << ""
                                           << ""
                                           << "Operation complete"
                                           << "Finished.";
    }
    void completeOperationFallbacks()
    {
        QFETCH(QString, stored_title);
        QFETCH(QString, given_title);
        QFETCH(QString, given_detail);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        const auto id = tracker->begin_operation(stored_title.toStdString());
        tracker->complete_operation("", given_title.toStdString(), given_detail.toStdString(), "warning", 1200);
        QVERIFY(!tracker->find(id));
        QCOMPARE(tracker->current_operation_id(), std::string());
        QCOMPARE(QString::fromStdString(banner->last().title), title);
        QCOMPARE(QString::fromStdString(banner->last().detail), detail);
        QCOMPARE(banner->last().level, std::string("warning"));
        QCOMPARE(banner->last().timeout_ms, 1200);
    }

    void completingAnOlderOperationKeepsTheCurrentOne()
    {
        const auto older = tracker->begin_operation("older");
        const auto newer = tracker->begin_operation("newer");
        tracker->complete_operation(older);
        QCOMPARE(tracker->current_operation_id(), newer);
    }

    // Commands lock_screen cmd-1 (to the target) and, where named, cmd-2 (to PC2), then the
    // notices and answers in the order of the row; the banner must end on the furthest step.
    void bannerOnlyMovesForward_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("level");
        QTest::newRow("sent-notice-then-reply")
            << "PC1" << QStringList{"sent cmd-1", "ok cmd-1 PC1"} << "lock_screen complete"
            << "1/1 acknowledged"
            << "success";
        QTest::newRow("reply-before-the-sent-notice")
            << "PC1" << QStringList{"ok cmd-1 PC1", "sent cmd-1"} << "lock_screen complete"
            << "1/1 acknowledged"
            << "success";
        QTest::newRow("failure-before-the-sent-notice")
            << "PC1" << QStringList{"fail cmd-1 PC1", "sent cmd-1"} << "lock_screen complete"
            << "1/1 acknowledged, 1 failed"
            << "error";
        QTest::newRow("partial-before-the-sent-notice")
            << "ALL" << QStringList{"ok cmd-1 PC1", "fail cmd-1 PC2", "sent cmd-1"} << "Sending lock_screen"
            << "Target: ALL | 2/3 acknowledged, 1 failed"
            << "error";
        QTest::newRow("newer-operation-done-before-both-notices")
            << "PC1" << QStringList{"track cmd-2", "ok cmd-2 PC2", "sent cmd-1", "sent cmd-2"} << "lock_screen complete"
            << "1/1 acknowledged"
            << "success";
        QTest::newRow("older-operation-done-while-a-newer-one-waits")
            << "PC1" << QStringList{"track cmd-2", "fail cmd-1 PC1", "sent cmd-1"} << "lock_screen complete"
            << "1/1 acknowledged, 1 failed"
            << "error";
    }
    void bannerOnlyMovesForward()
    {
        QFETCH(QString, target);
        QFETCH(QStringList, steps);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        QFETCH(QString, level);
        three_online();
        tracker->track_command_operation("cmd-1", target.toStdString(), "lock_screen", "", store.devices());
        for (const QString& step : steps) {
            const QStringList words = step.split(QLatin1Char(' '));
            const std::string id = words[1].toStdString();
            if (words[0] == QLatin1String("track"))
                tracker->track_command_operation(id, "PC2", "lock_screen", "", store.devices());
            else if (words[0] == QLatin1String("sent"))
                tracker->handle_command_sent(Json{{"id", id}, {"target", "PC1"}, {"command", "lock_screen"}});
            else
                tracker->update_operation_from_ack(id, words[2].toStdString(), words[0] == QLatin1String("ok"));
        }
        QCOMPARE(QString::fromStdString(banner->last().title), title);
        QCOMPARE(QString::fromStdString(banner->last().detail), detail);
        QCOMPARE(QString::fromStdString(banner->last().level), level);
    }

    // Steps: "track <command id> <command> <target>", "ok|fail <command id> <pc>" and
    // "file <file id> <pc>" for a transfer of that PC that failed.
    void fileErrorsCountAsFailures_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("level");
        QTest::newRow("lost-file-then-successful-reply")
            << QStringList{"track cmd-1 collect_files vm", "file collect-0a vm", "ok cmd-1 vm"}
            << "collect_files complete"
            << "1/1 acknowledged, 1 failed"
            << "error";
        QTest::newRow("lost-file-is-the-pcs-answer")
            << QStringList{"track cmd-1 collect_files vm", "file collect-0a vm"} << "collect_files complete"
            << "1/1 acknowledged, 1 failed"
            << "error";
        QTest::newRow("one-pc-of-all-lost-a-file")
            << QStringList{"track cmd-1 collect_files ALL", "file collect-0a PC2", "ok cmd-1 PC1"}
            << "Sending collect_files"
            << "Target: ALL | 2/3 acknowledged, 1 failed"
            << "error";
        QTest::newRow("another-pcs-file")
            << QStringList{"track cmd-1 collect_files PC1", "file collect-0a PC2"} << "Sending collect_files"
            << "Target: PC1 | 0/1 acknowledged"
            << "info";
        QTest::newRow("lost-screenshot") << QStringList{"track cmd-1 take_screenshot PC1", "file screenshot-0a PC1"}
                                         << "take_screenshot complete"
                                         << "1/1 acknowledged, 1 failed"
                                         << "error";
        QTest::newRow("screen-frames-belong-to-no-operation")
            << QStringList{"track cmd-1 take_screenshot PC1", "file frame-0a PC1"} << "Sending take_screenshot"
            << "Target: PC1 | 0/1 acknowledged"
            << "info";
        QTest::newRow("a-file-of-another-kind")
            << QStringList{"track cmd-1 collect_files PC1", "file screenshot-0a PC1"} << "Sending collect_files"
            << "Target: PC1 | 0/1 acknowledged"
            << "info";
        QTest::newRow("the-operation-still-waiting-for-the-pc")
            << QStringList{"track cmd-1 collect_files ALL", "ok cmd-1 PC1", "track cmd-2 collect_files PC1",
                           "file collect-0a PC1"}
            << "collect_files complete"
            << "1/1 acknowledged, 1 failed"
            << "error";
    }
    void fileErrorsCountAsFailures()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        QFETCH(QString, level);
        three_online();
        for (const QString& step : steps) {
            const QStringList w = step.split(QLatin1Char(' '));
            if (w[0] == QLatin1String("track"))
                tracker->track_command_operation(w[1].toStdString(), w[3].toStdString(), w[2].toStdString(), "",
                                                 store.devices());
            else if (w[0] == QLatin1String("file"))
                tracker->update_operation_from_file_error(w[1].toStdString(), w[2].toStdString());
            else
                tracker->update_operation_from_ack(w[1].toStdString(), w[2].toStdString(), w[0] == QLatin1String("ok"));
        }
        QCOMPARE(QString::fromStdString(banner->last().title), title);
        QCOMPARE(QString::fromStdString(banner->last().detail), detail);
        QCOMPARE(QString::fromStdString(banner->last().level), level);
    }

    void commandSentBanner_data()
    {
        QTest::addColumn<bool>("with_open_operation");
        QTest::addColumn<Json>("record");
        QTest::addColumn<int>("banners");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::newRow("no-operation") << false << Json{{"id", "c"}, {"target", "PC1"}, {"command", "unlock_screen"}}
                                      << 1 << "Sent unlock_screen"
                                      << "Target: PC1";
        QTest::newRow("get-status-is-quiet") << false << Json{{"target", "ALL"}, {"command", "get_status"}} << 0 << ""
                                             << "";
        QTest::newRow("missing-command-and-target") << false << Json::object() << 1 << "Sent command"
                                                    << "Target: ";
        QTest::newRow("open-operation-refreshed")
            << true << Json{{"target", "PC1"}, {"command", "lock_screen"}} << 2 << "Locking screens"
            << "Target: PC1 | 0/1 acknowledged";
    }
    void commandSentBanner()
    {
        QFETCH(bool, with_open_operation);
        QFETCH(Json, record);
        QFETCH(int, banners);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        if (with_open_operation)
            tracker->track_command_operation("cmd-1", "PC1", "lock_screen", "Locking screens", store.devices());
        tracker->handle_command_sent(record);
        QCOMPARE(int(banner->shown.size()), banners);
        if (banners == 0)
            return;
        QCOMPARE(QString::fromStdString(banner->last().title), title);
        QCOMPARE(QString::fromStdString(banner->last().detail), detail);
        if (!with_open_operation) {
            QCOMPARE(banner->last().level, std::string("info"));
            QCOMPARE(banner->last().timeout_ms, 1800);
        }
    }
};

QTEST_GUILESS_MAIN(OperationTrackerTest)
#include "tst_operation_tracker.moc"
