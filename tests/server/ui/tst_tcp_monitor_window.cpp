#include <QLabel>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <mutex>
#include <vector>

#include "agent/core/tcp_transport.h"
#include "platform/socket.h"
#include "protocol/framing.h"
#include "protocol/messages.h"
#include "server/core/tcp_server_thread.h"
#include "server/ui/tcp_monitor_window.h"
#include "tests/support/widget_test.h"

using tarnwick::Json;
using tarnwick::agent::TCPAgentTransport;
using tarnwick::monitor::TCPMonitorWindow;

namespace {

constexpr int WAIT_MS = 10000;
const char* const TOKEN = "lab-secret";

Json settings(int port = 0, const std::string& token = TOKEN)
{
    return Json{{"host", "127.0.0.1"}, {"port", port}, {"discovery_port", 0}, {"auth_token", token}};
}

// A hello as the lab's agents send it, with the window's token.
Json with_token(Json hello)
{
    hello["auth_token"] = TOKEN;
    return hello;
}

QString log_text(const TCPMonitorWindow& window)
{
    return window.log->toPlainText();
}

// The port the window's server bound, read from its start line.
int listening_port(const TCPMonitorWindow& window)
{
    const auto match =
        QRegularExpression(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+) ")).match(log_text(window));
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

QString cell(const TCPMonitorWindow& window, int row, int column)
{
    const QTableWidgetItem* item = window.devices->item(row, column);
    return item ? item->text() : QString();
}

// An agent core transport on loopback that answers every command.
class Agent {
public:
    Agent(int port, const std::string& pc_name)
        : transport_("127.0.0.1", port, pc_name, "2.5.0", {"usb", "blockscreen"}, TOKEN, 0.05, 3600)
    {
        transport_.on_message = [this, pc_name](const Json& message) {
            {
                std::lock_guard lock(mutex_);
                received_.push_back(message);
            }
            if (message.value("type", "") == "command")
                transport_.send(tarnwick::protocol::reply(message["id"], pc_name, true, "Command applied"));
        };
        transport_.start();
    }
    ~Agent() { transport_.stop(); }
    TCPAgentTransport& transport() { return transport_; }
    std::vector<Json> commands() const
    {
        std::lock_guard lock(mutex_);
        std::vector<Json> out;
        for (const auto& m : received_)
            if (m.value("type", "") == "command")
                out.push_back(m);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Json> received_;
    TCPAgentTransport transport_;
};

// A bare connection that writes frames, for agents that never say who they are.
class RawPeer {
public:
    explicit RawPeer(int port) : socket_(tarnwick::platform::TcpSocket::connect("127.0.0.1", port, 5000)) {}
    ~RawPeer()
    {
        socket_->shutdown();
        socket_->close();
    }
    void send(const Json& message) { socket_->write_all(tarnwick::protocol::encode_message(message)); }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(socket_->local_port()); }

private:
    tarnwick::platform::TcpSocketPtr socket_;
};

} // namespace

class TstTcpMonitorWindow : public QObject {
    Q_OBJECT

    QTemporaryDir data_;

    tarnwick::monitor::TCPServerWorkerOptions options() const
    {
        tarnwick::monitor::TCPServerWorkerOptions o;
        o.dispatcher.data_folder = data_.path().toStdString();
        return o;
    }

private slots:
    void shows_the_empty_window()
    {
        TCPMonitorWindow window(settings(), options());
        QCOMPARE(window.windowTitle(), QStringLiteral("Tarnwick Monitor TCP"));
        QCOMPARE(window.size(), QSize(980, 620));
        auto* title = window.findChild<QLabel*>(QStringLiteral("titleLabel"));
        QVERIFY(title);
        QCOMPARE(title->text(), QStringLiteral("Tarnwick Monitor TCP"));
        QCOMPARE(title->font().pixelSize(), 20);
        QVERIFY(title->font().bold());
        QCOMPARE(window.target_input->placeholderText(), QStringLiteral("Target PC or ALL"));
        QStringList headers;
        for (int c = 0; c < window.devices->columnCount(); ++c)
            headers << window.devices->horizontalHeaderItem(c)->text();
        QCOMPARE(headers, (QStringList{"PC Name", "Address", "Version", "Capabilities", "Last Seen", "State"}));
        QVERIFY(window.log->isReadOnly());
        QTRY_VERIFY_WITH_TIMEOUT(listening_port(window) > 0, WAIT_MS);
        QVERIFY(log_text(window).contains(QStringLiteral(" | UDP discovery ")));
        QVERIFY(log_text(window).endsWith(QStringLiteral(" | auth on")));
        QVERIFY(tarnwick::test::show_at(&window, 980, 620));
        tarnwick::test::save_screenshot(&window, QStringLiteral("tcp_monitor_window_empty"));
    }

    void a_real_agent_connects_reports_and_takes_commands()
    {
        TCPMonitorWindow window(settings(), options());
        QVERIFY(tarnwick::test::show_at(&window, 980, 620));
        QTRY_VERIFY_WITH_TIMEOUT(listening_port(window) > 0, WAIT_MS);
        auto agent = std::make_unique<Agent>(listening_port(window), "LAB-PC-01");

        QTRY_COMPARE_WITH_TIMEOUT(window.devices->rowCount(), 1, WAIT_MS);
        QCOMPARE(cell(window, 0, 0), QStringLiteral("LAB-PC-01"));
        QVERIFY(cell(window, 0, 1).startsWith(QStringLiteral("127.0.0.1:")));
        QCOMPARE(cell(window, 0, 2), QStringLiteral("2.5.0"));
        QCOMPARE(cell(window, 0, 3), QStringLiteral("usb, blockscreen"));
        QVERIFY(!cell(window, 0, 4).isEmpty());
        QCOMPARE(cell(window, 0, 5), QStringLiteral("Online"));
        QCOMPARE(window.devices->item(0, 5)->textAlignment(), int(Qt::AlignCenter));
        QVERIFY(log_text(window).contains(QStringLiteral("Identified: LAB-PC-01")));
        QVERIFY(log_text(window).contains(QStringLiteral("Connected: 127.0.0.1:")));

        agent->transport().send(tarnwick::protocol::status(
            "LAB-PC-01", Json{{"tarnwick", true}, {"browser_monitor_enabled", false}, {"blockscreen_visible", false}}));
        QTRY_COMPARE_WITH_TIMEOUT(cell(window, 0, 5), QStringLiteral("USB on | Browser off | Lock hidden"), WAIT_MS);
        QVERIFY(log_text(window).contains(QStringLiteral("Status from LAB-PC-01: {\"tarnwick\": true")));
        QCOMPARE(window.rows_by_pc.size(), 1);

        // Status to everyone when the target field is empty.
        window.status_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(agent->commands().size(), std::size_t(1), WAIT_MS);
        QCOMPARE(agent->commands()[0]["command"], Json("get_status"));
        QTRY_VERIFY_WITH_TIMEOUT(log_text(window).contains(QStringLiteral("Command get_status -> ALL (1 client/s)")),
                                 WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(
            log_text(window).contains(QStringLiteral("Reply from LAB-PC-01: ok=True Command applied")), WAIT_MS);

        // Selecting the row targets that PC; Lock sends the fixed texts.
        window.devices->selectRow(0);
        QCOMPARE(window.target_input->text(), QStringLiteral("LAB-PC-01"));
        window.lock_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(agent->commands().size(), std::size_t(2), WAIT_MS);
        const Json lock = agent->commands()[1];
        QCOMPARE(lock["command"], Json("lock_screen"));
        QCOMPARE(lock["target"], Json("LAB-PC-01"));
        QCOMPARE(lock["params"], (Json{{"title", "PC Access Locked"},
                                       {"message", "Your PC has been locked remotely."},
                                       {"reason", "Unlock from the TCP monitor."},
                                       {"password_required", false}}));
        for (QPushButton* button : {window.unlock_btn, window.start_btn, window.stop_btn})
            button->click();
        QTRY_COMPARE_WITH_TIMEOUT(agent->commands().size(), std::size_t(5), WAIT_MS);
        QCOMPARE(agent->commands()[2]["command"], Json("unlock_screen"));
        QCOMPARE(agent->commands()[3]["command"], Json("start"));
        QCOMPARE(agent->commands()[4]["command"], Json("stop"));
        QTRY_VERIFY_WITH_TIMEOUT(log_text(window).contains(QStringLiteral("Command stop -> LAB-PC-01 (1 client/s)")),
                                 WAIT_MS);
        window.devices->clearSelection();
        tarnwick::test::save_screenshot(&window, QStringLiteral("tcp_monitor_window_agent"));

        // The agent goes away: its row stays, offline; it comes back into the same row.
        agent.reset();
        QTRY_COMPARE_WITH_TIMEOUT(cell(window, 0, 5), QStringLiteral("Offline"), WAIT_MS);
        QVERIFY(log_text(window).contains(QStringLiteral("Disconnected: LAB-PC-01")));
        agent = std::make_unique<Agent>(listening_port(window), "LAB-PC-01");
        QTRY_COMPARE_WITH_TIMEOUT(cell(window, 0, 5), QStringLiteral("Online"), WAIT_MS);
        QCOMPARE(window.devices->rowCount(), 1);
        agent.reset();
        window.close();
        QTRY_VERIFY_WITH_TIMEOUT(log_text(window).endsWith(QStringLiteral("TCP server stopped")), WAIT_MS);
        QVERIFY(!window.server_thread()->isRunning());
    }

    void without_a_token_no_agent_gets_a_row()
    {
        TCPMonitorWindow window(settings(0, ""), options());
        QTRY_VERIFY_WITH_TIMEOUT(listening_port(window) > 0, WAIT_MS);
        QVERIFY(log_text(window).endsWith(QStringLiteral(" | auth off")));
        QVERIFY(log_text(window).contains(QStringLiteral("ERROR: No token is configured, so every agent is refused.")));
        // Neither a message before any hello nor a hello with some token is let in.
        RawPeer first(listening_port(window));
        RawPeer second(listening_port(window));
        first.send(tarnwick::protocol::heartbeat("NO-HELLO-1", Json::object()));
        Json hello = tarnwick::protocol::hello("GUESSER", "2.5.0", {});
        hello["auth_token"] = TOKEN;
        second.send(hello);
        QTRY_COMPARE_WITH_TIMEOUT(log_text(window).count(QStringLiteral("Disconnected: ")), 2, WAIT_MS);
        QCOMPARE(window.devices->rowCount(), 0);
        QVERIFY(!log_text(window).contains(QStringLiteral("Identified: ")));
    }

    // Hellos under ever new names, from one connection, cannot grow the table for ever: a name the
    // connection leaves goes offline, and past the bound the row offline longest goes. An agent
    // that stays online keeps its row however old it is.
    void agent_rows_are_bounded_dropping_the_oldest_offline()
    {
        TCPMonitorWindow window(settings(), options());
        window.set_max_rows(4);
        QVERIFY(tarnwick::test::show_at(&window, 980, 620));
        QTRY_VERIFY_WITH_TIMEOUT(listening_port(window) > 0, WAIT_MS);
        auto names = [&] {
            QStringList out;
            for (int row = 0; row < window.devices->rowCount(); ++row)
                out << cell(window, row, 0) + "=" + cell(window, row, 5);
            return out;
        };
        RawPeer steady(listening_port(window));
        steady.send(with_token(tarnwick::protocol::hello("STEADY", "2.5.0", {"usb"})));
        QTRY_COMPARE_WITH_TIMEOUT(names(), QStringList{"STEADY=Online"}, WAIT_MS);
        auto hostile = std::make_unique<RawPeer>(listening_port(window));
        for (int i = 0; i < 40; ++i)
            hostile->send(with_token(tarnwick::protocol::hello("FRESH-" + std::to_string(i), "1.0", {})));
        QTRY_COMPARE_WITH_TIMEOUT(
            names(), (QStringList{"STEADY=Online", "FRESH-37=Offline", "FRESH-38=Offline", "FRESH-39=Online"}),
            WAIT_MS);
        QCOMPARE(window.rows_by_pc.size(), 4);
        for (int row = 0; row < 4; ++row)
            QCOMPARE(window.rows_by_pc.value(cell(window, row, 0), -1), row);
        tarnwick::test::save_screenshot(&window, QStringLiteral("tcp_monitor_window_bounded"));

        // The connection ends: its last name goes offline; a newcomer then takes the oldest row.
        hostile.reset();
        QTRY_COMPARE_WITH_TIMEOUT(cell(window, 3, 5), QStringLiteral("Offline"), WAIT_MS);
        RawPeer newcomer(listening_port(window));
        newcomer.send(with_token(tarnwick::protocol::hello("NEWCOMER", "2.5.0", {})));
        QTRY_COMPARE_WITH_TIMEOUT(
            names(), (QStringList{"STEADY=Online", "FRESH-38=Offline", "FRESH-39=Offline", "NEWCOMER=Online"}),
            WAIT_MS);
        // A known agent coming back reuses its row and is online again.
        RawPeer back(listening_port(window));
        back.send(with_token(tarnwick::protocol::hello("FRESH-38", "1.0", {})));
        QTRY_COMPARE_WITH_TIMEOUT(cell(window, 1, 5), QStringLiteral("Online"), WAIT_MS);
        QCOMPARE(window.devices->rowCount(), 4);
    }

    void a_taken_port_is_logged()
    {
        auto taken = tarnwick::platform::TcpListener::listen("127.0.0.1", 0);
        TCPMonitorWindow window(settings(taken->port()), options());
        QTRY_VERIFY_WITH_TIMEOUT(log_text(window).contains(QStringLiteral("TCP server stopped")), WAIT_MS);
        const QStringList lines = log_text(window).split(QLatin1Char('\n'));
        QVERIFY(lines.size() >= 2);
        QVERIFY(lines.at(0).startsWith(QStringLiteral("ERROR: ")));
        QCOMPARE(lines.at(1), QStringLiteral("TCP server stopped"));
        taken->close();
    }

    void log_keeps_the_newest_500_lines()
    {
        TCPMonitorWindow window(settings(), options());
        QTRY_VERIFY_WITH_TIMEOUT(listening_port(window) > 0, WAIT_MS);
        for (int i = 0; i < 520; ++i)
            window.append_log(QStringLiteral("line %1").arg(i));
        QCOMPARE(window.log->blockCount(), 500);
        const QStringList lines = log_text(window).split(QLatin1Char('\n'));
        QCOMPARE(lines.first(), QStringLiteral("line 20"));
        QCOMPARE(lines.last(), QStringLiteral("line 519"));
    }
};

TARNWICK_WIDGET_TEST_MAIN(TstTcpMonitorWindow)
#include "tst_tcp_monitor_window.moc"
