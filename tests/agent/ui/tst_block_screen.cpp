#include <QApplication>
#include <QCloseEvent>
#include <QSignalSpy>
#include <QTest>

#include <thread>

#include "agent/ui/block_screen.h"
#include "protocol/json_text.h"

using tarnwick::Json;
using namespace tarnwick::agent;

namespace {

UiAssetBundle assets_with_password(const std::string& configured)
{
    UiAssetBundle assets;
    assets.blockscreen = Json{{"password_required", false},
                              {"lock_screen_password", configured},
                              {"title", "ACCESS BLOCKED"},
                              {"message", "Your PC is blocked"},
                              {"action", "Press start to continue"}};
    return assets;
}

Json entry(bool password_required, int countdown, const Json& password = nullptr, const std::string& source = "manual",
           const std::string& message = "Your PC has been locked remotely.")
{
    return Json{{"lock_source", source},
                {"title", "PC Access Locked"},
                {"message", message},
                {"reason", nullptr},
                {"password_required", password_required},
                {"password", password},
                {"countdown", countdown}};
}

Json report_of(const QSignalSpy& spy, int index = 0)
{
    return spy.at(index).at(0).value<Json>();
}

} // namespace

class BlockScreenTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<Json>(); }

    void settingsFillTheFirstTexts()
    {
        UBLOCKSCREEN screen(assets_with_password("cfg"));
        QCOMPARE(screen.objectName(), QString("blockscreen"));
        QCOMPARE(screen.windowTitle(), QString("Blocked Screen"));
        QCOMPARE(screen.title_label()->text(), QString("ACCESS BLOCKED"));
        QCOMPARE(screen.message_label()->text(), QString("Your PC is blocked"));
        QCOMPARE(screen.reason_label()->text(), QString("Press start to continue"));
        QCOMPARE(screen.password(), std::string("cfg"));
        QVERIFY(!screen.password_required());
        QVERIFY(!screen.force_close());
        QCOMPARE(screen.password_input()->placeholderText(), QString("Enter Password"));
        QCOMPARE(screen.password_input()->echoMode(), QLineEdit::Password);
        QVERIFY(screen.password_input()->isHidden());
        QCOMPARE(screen.start_button()->text(), QString("<<Start>>"));
        QVERIFY(screen.start_button()->isHidden());
        QVERIFY(screen.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(screen.windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(screen.testAttribute(Qt::WA_TranslucentBackground));
    }

    // What each combination of password flag and countdown offers.
    void offers_data()
    {
        QTest::addColumn<bool>("password_required");
        QTest::addColumn<int>("countdown");
        QTest::addColumn<bool>("button");
        QTest::addColumn<bool>("input");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing-offered") << false << 0 << false << false << "Your PC has been locked remotely.";
        QTest::newRow("negative-countdown-offers-nothing")
            << false << -4 << false << false << "Your PC has been locked remotely.";
        QTest::newRow("password-at-once") << true << 0 << false << true << "Enter password to unlock";
        QTest::newRow("start-then-countdown") << false << 3 << true << false << "Your PC has been locked remotely.";
        QTest::newRow("start-then-password") << true << 5 << true << false << "Your PC has been locked remotely.";
    }
    void offers()
    {
        QFETCH(bool, password_required);
        QFETCH(int, countdown);
        QFETCH(bool, button);
        QFETCH(bool, input);
        QFETCH(QString, message);
        UBLOCKSCREEN screen(assets_with_password(""));
        screen.show_lock_screen(entry(password_required, countdown, "x"));
        QVERIFY(screen.isVisible());
        QCOMPARE(screen.start_button()->isVisible(), button);
        QCOMPARE(screen.password_input()->isVisible(), input);
        QCOMPARE(screen.message_label()->text(), message);
        QCOMPARE(screen.title_label()->text(), QString("PC Access Locked"));
        QCOMPARE(screen.reason_label()->text(), QString("Press start to continue"));
        QVERIFY(!screen.countdown_timer()->isActive());
        QCOMPARE(screen.geometry(), QGuiApplication::primaryScreen()->geometry());
    }

    void startWithPasswordOpensThePromptWithoutCountdown()
    {
        UBLOCKSCREEN screen(assets_with_password(""));
        screen.show_lock_screen(entry(true, 5, "x"));
        QTest::mouseClick(screen.start_button(), Qt::LeftButton);
        QVERIFY(screen.start_button()->isHidden());
        QVERIFY(screen.password_input()->isVisible());
        QCOMPARE(screen.message_label()->text(), QString("Enter password to unlock"));
        QVERIFY(!screen.countdown_timer()->isActive());
        QCOMPARE(screen.countdown_value(), 5);
    }

    void countdownUnlocksOnItsLastTick()
    {
        UBLOCKSCREEN screen(assets_with_password("cfg"));
        QSignalSpy unlocked(&screen, &UBLOCKSCREEN::unlock_completed);
        screen.show_lock_screen(entry(false, 3, nullptr, "policy", "Access to Mail is restricted."));
        QTest::mouseClick(screen.start_button(), Qt::LeftButton);
        QVERIFY(screen.countdown_timer()->isActive());
        QCOMPARE(screen.countdown_timer()->interval(), 1000);
        QCOMPARE(screen.message_label()->text(), QString("Unlocking in 3 seconds..."));
        screen.update_countdown();
        QCOMPARE(screen.message_label()->text(), QString("Unlocking in 2 seconds..."));
        screen.update_countdown();
        QCOMPARE(screen.message_label()->text(), QString("Unlocking in 1 seconds..."));
        QVERIFY(screen.isVisible());
        QCOMPARE(unlocked.count(), 0);
        screen.update_countdown();
        QVERIFY(!screen.isVisible());
        QVERIFY(!screen.countdown_timer()->isActive());
        QCOMPARE(unlocked.count(), 1);
        QCOMPARE(
            tarnwick::protocol::to_wire_text(report_of(unlocked)),
            std::string(R"({"data":"Access to Mail is restricted.","lock_source":"policy","method":"countdown"})"));
    }

    // Which password ends which lock: the entry's own, else the configured one; never an empty one.
    void passwords_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("own");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("unlocks");
        QTest::newRow("own-password") << "cfg"
                                      << "x"
                                      << "x" << true;
        QTest::newRow("configured-does-not-open-own") << "cfg"
                                                      << "x"
                                                      << "cfg" << false;
        QTest::newRow("wrong-text") << "cfg"
                                    << "x"
                                    << "y" << false;
        QTest::newRow("configured-when-none-own") << "cfg"
                                                  << ""
                                                  << "cfg" << true;
        QTest::newRow("prefix-is-not-enough") << ""
                                              << "secret"
                                              << "secre" << false;
        QTest::newRow("leading-extra-text") << ""
                                            << "secret"
                                            << "xsecret" << false;
        QTest::newRow("both-empty-never-unlocks") << ""
                                                  << ""
                                                  << "" << false;
    }
    void passwords()
    {
        QFETCH(QString, configured);
        QFETCH(QString, own);
        QFETCH(QString, typed);
        QFETCH(bool, unlocks);
        UBLOCKSCREEN screen(assets_with_password(configured.toStdString()));
        QSignalSpy unlocked(&screen, &UBLOCKSCREEN::unlock_completed);
        screen.show_lock_screen(entry(true, 0, own.isEmpty() ? Json(nullptr) : Json(own.toStdString()), "usb"));
        QTest::keyClicks(screen.password_input(), typed);
        QCOMPARE(unlocked.count(), unlocks ? 1 : 0);
        QCOMPARE(screen.isVisible(), !unlocks);
        if (unlocks) {
            QVERIFY(report_of(unlocked)["method"] == Json("password"));
            QVERIFY(report_of(unlocked)["lock_source"] == Json("usb"));
            QVERIFY(screen.password_input()->isHidden());
        } else {
            // The typed text stays for the user to correct, and nothing is said about it.
            QCOMPARE(screen.password_input()->text(), typed);
            QCOMPARE(screen.message_label()->text(), QString("Enter password to unlock"));
        }
    }

    void rightPasswordAfterAWrongOneUnlocksOnce()
    {
        UBLOCKSCREEN screen(assets_with_password(""));
        QSignalSpy unlocked(&screen, &UBLOCKSCREEN::unlock_completed);
        screen.show_lock_screen(entry(true, 0, "ab"));
        QTest::keyClicks(screen.password_input(), "ax");
        QCOMPARE(unlocked.count(), 0);
        QTest::keyClick(screen.password_input(), Qt::Key_Backspace);
        QTest::keyClick(screen.password_input(), Qt::Key_B);
        QCOMPARE(unlocked.count(), 1);
        // A later lock asking for the same password connects its check once only.
        screen.show_lock_screen(entry(true, 0, "ab"));
        screen.show_lock_screen(entry(true, 0, "ab"));
        QTest::keyClicks(screen.password_input(), "ab");
        QCOMPARE(unlocked.count(), 2);
    }

    void laterLockNeverKeepsAnEarlierPassword()
    {
        UBLOCKSCREEN screen(assets_with_password("cfg"));
        QSignalSpy unlocked(&screen, &UBLOCKSCREEN::unlock_completed);
        screen.show_lock_screen(entry(true, 0, "manualpw", "manual"));
        screen.show_lock_screen(entry(true, 0, "cfg", "usb"));
        QTest::keyClicks(screen.password_input(), "manualpw");
        QCOMPARE(unlocked.count(), 0);
        screen.password_input()->clear();
        QTest::keyClicks(screen.password_input(), "cfg");
        QCOMPARE(unlocked.count(), 1);
        QVERIFY(report_of(unlocked)["lock_source"] == Json("usb"));
    }

    void emptyTextsFallBackButTheReportKeepsTheMessage()
    {
        UBLOCKSCREEN screen(assets_with_password(""));
        QSignalSpy unlocked(&screen, &UBLOCKSCREEN::unlock_completed);
        screen.show_lock_screen(Json{{"title", ""}, {"message", ""}, {"lock_source", ""}, {"countdown", 1}});
        QCOMPARE(screen.title_label()->text(), QString("Access Blocked"));
        QCOMPARE(screen.message_label()->text(), QString("PC Blocked"));
        QCOMPARE(screen.current_lock_source(), std::string("manual"));
        screen.start_countdown();
        screen.update_countdown();
        QCOMPARE(tarnwick::protocol::to_wire_text(report_of(unlocked)),
                 std::string(R"({"data":"","lock_source":"manual","method":"countdown"})"));
    }

    void missingKeysTakeTheDefaults()
    {
        UBLOCKSCREEN screen(assets_with_password(""));
        screen.show_lock_screen(Json::object());
        QCOMPARE(screen.countdown_value(), 10);
        QVERIFY(screen.start_button()->isVisible());
        QCOMPARE(screen.current_lock_source(), std::string("manual"));
    }

    void newLockStopsARunningCountdown()
    {
        UBLOCKSCREEN screen(assets_with_password(""));
        screen.show_lock_screen(entry(false, 3));
        screen.start_countdown();
        QVERIFY(screen.countdown_timer()->isActive());
        screen.show_lock_screen(entry(false, 5));
        QVERIFY(!screen.countdown_timer()->isActive());
        QVERIFY(screen.start_button()->isVisible());
        QCOMPARE(screen.countdown_value(), 5);
    }

    void closeRequestsAreIgnored()
    {
        UBLOCKSCREEN screen(assets_with_password(""));
        screen.show_lock_screen(entry(false, 0));
        QVERIFY(!screen.close());
        QVERIFY(screen.isVisible());
        QCloseEvent event;
        QApplication::sendEvent(&screen, &event);
        QVERIFY(!event.isAccepted());
    }

    void hideStopsEverything()
    {
        UBLOCKSCREEN screen(assets_with_password(""));
        QSignalSpy unlocked(&screen, &UBLOCKSCREEN::unlock_completed);
        screen.show_lock_screen(entry(false, 3));
        screen.start_countdown();
        screen.hide();
        QVERIFY(!screen.isVisible());
        QVERIFY(!screen.countdown_timer()->isActive());
        QVERIFY(screen.start_button()->isHidden());
        QVERIFY(screen.password_input()->isHidden());
        QCOMPARE(unlocked.count(), 0);
    }

    void clearPasswordEmptiesAVisibleInput()
    {
        UBLOCKSCREEN screen(assets_with_password(""));
        screen.show_lock_screen(entry(true, 0, "pw"));
        QTest::keyClicks(screen.password_input(), "p");
        emit screen.clear_password_signal();
        QCOMPARE(screen.password_input()->text(), QString());
    }

    void passwordIsReadFromOtherThreads()
    {
        UBLOCKSCREEN screen(assets_with_password("cfg"));
        std::string seen;
        std::thread reader([&] { seen = screen.password(); });
        reader.join();
        QCOMPARE(seen, std::string("cfg"));
    }

    void ruleTables()
    {
        QCOMPARE(lock_offer(false, 0), LockOffer::Nothing);
        QCOMPARE(lock_offer(true, -1), LockOffer::PasswordPrompt);
        QCOMPARE(lock_offer(true, 1), LockOffer::StartButton);
        QCOMPARE(countdown_text(1), QString("Unlocking in 1 seconds..."));
        QCOMPARE(password_in_force(Json(""), "cfg"), std::string("cfg"));
        QCOMPARE(password_in_force(Json(nullptr), "cfg"), std::string("cfg"));
        QCOMPARE(password_in_force(Json("own"), "cfg"), std::string("own"));
        QVERIFY(!password_unlocks("", ""));
    }
};

QTEST_MAIN(BlockScreenTest)
#include "tst_block_screen.moc"
