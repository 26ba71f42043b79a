#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include "server/ui/tabs/status_content_tab.h"
#include "tests/support/widget_test.h"

using tarnwick::Json;
using tarnwick::monitor::StatusContentTab;

namespace {

void fill(StatusContentTab& tab, const QString& mode, const QString& title, const QString& message, int seconds,
          int duration)
{
    tab.title_input->setText(title);
    tab.message_input->setPlainText(message);
    tab.seconds_input->setValue(seconds);
    tab.duration_input->setValue(duration);
    tab.mode_input->setCurrentIndex(tab.mode_input->findData(mode));
}

QLabel* label_of(StatusContentTab& tab, QWidget* field)
{
    auto* form = tab.findChild<QFormLayout*>();
    return qobject_cast<QLabel*>(form->labelForField(field));
}

} // namespace

class StatusContentTabTest : public QObject {
    Q_OBJECT

private slots:
    void formTextsAndDefaults()
    {
        StatusContentTab tab;
        QCOMPARE(tab.findChild<QGroupBox*>()->title(), QStringLiteral("AGENT STATUS WINDOW CONTENT"));
        const QStringList modes{"Message", "Timer", "Summary", "Minimal"};
        const QStringList levels{"Info", "Warning", "Critical", "Success"};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(tab.mode_input->itemText(i), modes[i]);
            QCOMPARE(tab.mode_input->itemData(i).toString(), modes[i].toLower());
            QCOMPARE(tab.level_input->itemText(i), levels[i]);
            QCOMPARE(tab.level_input->itemData(i).toString(), levels[i].toLower());
        }
        QCOMPARE(tab.mode_input->currentIndex(), 0);
        QCOMPARE(tab.seconds_input->value(), 600);
        QCOMPARE(tab.seconds_input->maximum(), 86400);
        QCOMPARE(tab.duration_input->value(), 30);
        QCOMPARE(tab.duration_input->maximum(), 3600);
        QCOMPARE(tab.message_input->height(), 90);
        QCOMPARE(label_of(tab, tab.mode_input)->text(), QStringLiteral("Display Mode:"));
        QCOMPARE(label_of(tab, tab.level_input)->text(), QStringLiteral("Message Level:"));
        QCOMPARE(label_of(tab, tab.seconds_input)->text(), QStringLiteral("Timer Length:"));
        QCOMPARE(label_of(tab, tab.duration_input)->text(), QStringLiteral("Show For:"));
        QCOMPARE(tab.duration_hint->text(), QStringLiteral("Use 0 to keep the content visible until replaced."));
        QVERIFY(tab.status_label->text().isEmpty());
    }

    void fieldsPerMode_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("shown"); // level title message seconds duration hint
        QTest::addColumn<QString>("title_placeholder");
        QTest::addColumn<QString>("message_placeholder");
        QTest::addColumn<QString>("selected_text");
        QTest::addColumn<QString>("all_text");
        QTest::newRow("message") << "message"
                                 << "111011"
                                 << "Lab Notice"
                                 << "Message to show on the agent status window."
                                 << "Show On Selected"
                                 << "Show On All";
        QTest::newRow("timer") << "timer"
                               << "010100"
                               << "Remaining Lab Time"
                               << ""
                               << "Show On Selected"
                               << "Show On All";
        QTest::newRow("summary") << "summary"
                                 << "000000"
                                 << ""
                                 << ""
                                 << "Reset Selected"
                                 << "Reset All";
        QTest::newRow("minimal") << "minimal"
                                 << "011011"
                                 << "Short label"
                                 << "Optional short detail."
                                 << "Show On Selected"
                                 << "Show On All";
    }
    void fieldsPerMode()
    {
        QFETCH(QString, mode);
        QFETCH(QString, shown);
        QFETCH(QString, title_placeholder);
        QFETCH(QString, message_placeholder);
        QFETCH(QString, selected_text);
        QFETCH(QString, all_text);
        StatusContentTab tab;
        QVERIFY(tarnwick::test::show_at(&tab, 700, 520));
        // From another mode, so the rules run on the change.
        tab.mode_input->setCurrentIndex(tab.mode_input->findData(mode == "timer" ? "summary" : "timer"));
        tab.mode_input->setCurrentIndex(tab.mode_input->findData(mode));
        const QList<QWidget*> fields{tab.level_input,   tab.title_input,    tab.message_input,
                                     tab.seconds_input, tab.duration_input, tab.duration_hint};
        QString pattern;
        for (QWidget* f : fields) {
            pattern += f->isVisible() ? '1' : '0';
            if (QLabel* l = label_of(tab, f))
                QCOMPARE(l->isVisible(), f->isVisible());
        }
        QCOMPARE(pattern, shown);
        QVERIFY(tab.mode_input->isVisible());
        QCOMPARE(tab.title_input->placeholderText(), title_placeholder);
        QCOMPARE(tab.message_input->placeholderText(), message_placeholder);
        QCOMPARE(tab.send_selected_btn->text(), selected_text);
        QCOMPARE(tab.send_all_btn->text(), all_text);
    }

    void params_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("duration");
        QTest::addColumn<Json>("expected");
        QTest::newRow("message-full") << "message"
                                      << " Quiz "
                                      << " Start now \n"
                                      << 600 << 0
                                      << Json{{"target_mode", "all"},   {"mode", "message"}, {"title", "Quiz"},
                                              {"message", "Start now"}, {"level", "info"},   {"duration_seconds", 0}};
        QTest::newRow("timer-keeps-hidden-message")
            << "timer"
            << ""
            << "left over" << 900 << 30
            << Json{{"target_mode", "all"}, {"mode", "timer"}, {"message", "left over"}, {"seconds", 900}};
        QTest::newRow("summary-keeps-title")
            << "summary"
            << "Quiz"
            << "" << 600 << 30 << Json{{"target_mode", "all"}, {"mode", "summary"}, {"title", "Quiz"}};
        QTest::newRow("minimal-empty") << "minimal"
                                       << "  "
                                       << "" << 600 << 45
                                       << Json{{"target_mode", "all"}, {"mode", "minimal"}, {"duration_seconds", 45}};
    }
    void params()
    {
        QFETCH(QString, mode);
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(int, seconds);
        QFETCH(int, duration);
        QFETCH(Json, expected);
        StatusContentTab tab;
        fill(tab, mode, title, message, seconds, duration);
        QCOMPARE(tab.params("all"), expected);
    }

    void sendingValidatesAndReports_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<bool>("all");
        QTest::addColumn<bool>("emitted");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("colour");
        QTest::newRow("timer-zero") << "timer"
                                    << "Time"
                                    << "" << 0 << true << false << "Set the timer length above 0 seconds."
                                    << "#B42318";
        QTest::newRow("message-blanks") << "message"
                                        << "  "
                                        << "   " << 600 << false << false << "Add a title or message."
                                        << "#B42318";
        QTest::newRow("message-to-selected")
            << "message"
            << ""
            << "Hello" << 600 << false << true << "Status content sent to selected agents."
            << "#067647";
        QTest::newRow("timer-to-all") << "timer"
                                      << ""
                                      << "" << 60 << true << true << "Status content sent to all connected agents."
                                      << "#067647";
        QTest::newRow("minimal-empty-valid")
            << "minimal"
            << ""
            << "" << 0 << true << true << "Status content sent to all connected agents."
            << "#067647";
        QTest::newRow("summary-reset") << "summary"
                                       << ""
                                       << "" << 0 << false << true << "Status content sent to selected agents."
                                       << "#067647";
    }
    void sendingValidatesAndReports()
    {
        QFETCH(QString, mode);
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(int, seconds);
        QFETCH(bool, all);
        QFETCH(bool, emitted);
        QFETCH(QString, line);
        QFETCH(QString, colour);
        StatusContentTab tab;
        fill(tab, mode, title, message, seconds, 30);
        QSignalSpy spy(&tab, &StatusContentTab::content_requested);
        QTest::mouseClick(all ? tab.send_all_btn : tab.send_selected_btn, Qt::LeftButton);
        QCOMPARE(spy.count(), emitted ? 1 : 0);
        if (emitted)
            QCOMPARE(spy.at(0).at(0).value<Json>(), tab.params(all ? "all" : "selected"));
        QCOMPARE(tab.status_label->text(), line);
        QVERIFY(tab.status_label->styleSheet().contains(colour));
        QVERIFY(tab.status_label->styleSheet().contains("bold"));
    }

    void modeChangeClearsTheStatusLine()
    {
        StatusContentTab tab;
        fill(tab, "message", "", "", 600, 30);
        tab.send_all_btn->click();
        QVERIFY(!tab.status_label->text().isEmpty());
        tab.mode_input->setCurrentIndex(1);
        QVERIFY(tab.status_label->text().isEmpty());
        QVERIFY(tab.status_label->styleSheet().isEmpty());
    }

    void screenshots()
    {
        StatusContentTab tab;
        QVERIFY(tarnwick::test::show_at(&tab, 760, 560));
        QVERIFY(!tarnwick::test::save_screenshot(&tab, "status_content_tab_message").isEmpty());
        tab.send_all_btn->click();
        QVERIFY(!tarnwick::test::save_screenshot(&tab, "status_content_tab_message_invalid").isEmpty());
        fill(tab, "timer", "Remaining Lab Time", "", 900, 30);
        tab.send_selected_btn->click();
        QVERIFY(!tarnwick::test::save_screenshot(&tab, "status_content_tab_timer_sent").isEmpty());
        fill(tab, "summary", "", "", 900, 30);
        QVERIFY(!tarnwick::test::save_screenshot(&tab, "status_content_tab_summary").isEmpty());
        fill(tab, "minimal", "Quiz", "", 900, 30);
        QVERIFY(!tarnwick::test::save_screenshot(&tab, "status_content_tab_minimal").isEmpty());
    }
};

TARNWICK_WIDGET_TEST_MAIN(StatusContentTabTest)
#include "tst_status_content_tab.moc"
