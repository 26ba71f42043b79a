#include <QtTest>

#include "agent_peer.h"
#include "protocol/constants.h"
#include "protocol/errors.h"
#include "protocol/framing.h"
#include "protocol/json_access.h"
#include "protocol/messages.h"
#include "server/core/tcp_server.h"
#include "tests/support/manual_clock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::monitor;
using namespace tarnwick::testing;

namespace {
constexpr int WAIT_MS = 10000;
const std::string NO_TOKEN_LOG =
    "No token is configured, so every agent is refused. Set the token in the connection settings (or the "
    "environment variable TARNWICK_TCP_AUTH_TOKEN) to the token of the lab's agents.";

Json hello_with(const Json& token)
{
    Json hello = protocol::hello("LAB-01", std::string("1.4.0"), {"usb", "app"});
    if (!token.is_string() || token != "<absent>")
        hello["auth_token"] = token;
    return hello;
}

// The text and class name that the protocol layer gives a received line.
std::pair<std::string, std::string> protocol_failure(const std::string& bytes)
{
    try {
        protocol::MessageBuffer buffer;
        for (const auto& m : buffer.feed(bytes))
            protocol::validate_message(m);
    } catch (const protocol::ProtocolError& e) {
        return {e.text(), e.name()};
    }
    return {"", ""};
}
} // namespace

class TestTcpServer : public QObject {
    Q_OBJECT
private slots:
    void handshakeFollowsTheTokenRule_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<tarnwick::Json>("first");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        const Json absent = "<absent>";
        // Without a configured token there is nothing to check an agent against: nobody is admitted.
        QTest::newRow("no-token-hello-without-token") << "" << hello_with(absent) << "refused"
                                                      << "AUTH_FAILED"
                                                      << "Authentication failed";
        QTest::newRow("no-token-hello-with-empty-token") << "" << hello_with("") << "refused"
                                                         << "AUTH_FAILED"
                                                         << "Authentication failed";
        QTest::newRow("no-token-hello-with-any-token") << "" << hello_with("anything") << "refused"
                                                       << "AUTH_FAILED"
                                                       << "Authentication failed";
        QTest::newRow("token-hello-with-the-token")
            << "lab-shared-token" << hello_with("lab-shared-token") << "identified"
            << ""
            << "";
        QTest::newRow("token-hello-without-token") << "lab-shared-token" << hello_with(absent) << "refused"
                                                   << "AUTH_FAILED"
                                                   << "Authentication failed";
        QTest::newRow("token-hello-null-token") << "lab-shared-token" << hello_with(nullptr) << "refused"
                                                << "AUTH_FAILED"
                                                << "Authentication failed";
        QTest::newRow("token-hello-last-character-differs")
            << "lab-shared-token" << hello_with("lab-shared-tokem") << "refused"
            << "AUTH_FAILED"
            << "Authentication failed";
        QTest::newRow("token-heartbeat-before-hello")
            << "lab-shared-token" << protocol::heartbeat("LAB-01") << "refused"
            << "AUTH_REQUIRED"
            << "Client must authenticate first";
        QTest::newRow("token-command-before-hello")
            << "lab-shared-token" << protocol::command("get_status", "ALL") << "refused"
            << "AUTH_REQUIRED"
            << "Client must authenticate first";
        QTest::newRow("no-token-status-before-hello")
            << "" << protocol::status("LAB-01", Json{{"pc_name", "LAB-01"}}) << "refused"
            << "AUTH_REQUIRED"
            << "Client must authenticate first";
    }

    void handshakeFollowsTheTokenRule()
    {
        QFETCH(QString, token);
        QFETCH(tarnwick::Json, first);
        QFETCH(QString, outcome);
        QFETCH(QString, code);
        QFETCH(QString, text);

        ServerRecorder rec; // outlives the server, whose readers report to it

        TCPServer server("127.0.0.1", 0, token.toStdString());
        rec.attach(server);
        server.start();
        AgentPeer peer(server.port());
        QVERIFY(peer.send(first));

        if (outcome == "refused") {
            auto error = peer.next();
            QVERIFY(error);
            QCOMPARE(protocol::string_or(*error, "type"), std::string("error"));
            QCOMPARE(protocol::string_or(*error, "code"), code.toStdString());
            QCOMPARE(protocol::string_or(*error, "message"), text.toStdString());
            QCOMPARE(protocol::get_bool(*error, "ok"), std::optional<bool>(false));
            QVERIFY(protocol::string_or(*error, "id").rfind("error-", 0) == 0);
            QVERIFY(protocol::string_or(*error, "id") != protocol::string_or(first, "id"));
            QVERIFY(peer.wait_closed());
            QTRY_COMPARE_WITH_TIMEOUT(rec.disconnected().size(), std::size_t(1), WAIT_MS);
            QCOMPARE(rec.connected(), std::vector<std::string>{"127.0.0.1:" + std::to_string(peer.local_port())});
            QVERIFY(rec.identified().empty());
            QVERIFY(rec.messages().empty());
            QVERIFY(server.registry().all().empty());
            QCOMPARE(rec.errors(),
                     token.isEmpty() ? std::vector<std::string>{NO_TOKEN_LOG} : std::vector<std::string>{});
            return;
        }

        QTRY_COMPARE_WITH_TIMEOUT(rec.messages().size(), std::size_t(1), WAIT_MS);
        const auto [name, message] = rec.messages()[0];
        QCOMPARE(message, first);
        const auto records = server.registry().all();
        QCOMPARE(records.size(), std::size_t(1));
        QCOMPARE(outcome, QString("identified"));
        QCOMPARE(rec.identified(), std::vector<std::string>{"LAB-01"});
        QCOMPARE(name, std::string("LAB-01"));
        QCOMPARE(records[0]->version(), std::string("1.4.0"));
        QCOMPARE(records[0]->capabilities(), (std::vector<std::string>{"usb", "app"}));
        QVERIFY(records[0]->authenticated());
        QCOMPARE(server.registry().get_by_pc_name("LAB-01"), records[0]);
        // The connection stays open for what follows.
        QVERIFY(peer.send(protocol::heartbeat("LAB-01")));
        QTRY_COMPARE_WITH_TIMEOUT(rec.messages().size(), std::size_t(2), WAIT_MS);
        QVERIFY(rec.disconnected().empty());
        server.stop();
        QCOMPARE(rec.disconnected().size(), std::size_t(1));
    }

    void theOptionsClockStampsConnections()
    {
        ServerRecorder rec; // outlives the server, whose readers report to it
        auto clock = std::make_shared<test::ManualClock>(1766300000.25);
        TCPServerOptions options;
        options.clock = clock;
        TCPServer server("127.0.0.1", 0, CONSOLE_TOKEN, nullptr, options);
        rec.attach(server);
        server.start();
        AgentPeer peer(server.port());
        peer.send(presenting_token(protocol::hello("LAB-01")));
        QTRY_COMPARE_WITH_TIMEOUT(rec.identified().size(), std::size_t(1), WAIT_MS);
        const auto record = server.registry().get_by_pc_name("LAB-01");
        QVERIFY(record);
        QCOMPARE(connection_summary(*record)["connected_at"], Json("2025-12-21T06:53:20.250000+00:00"));
        QCOMPARE(connection_summary(*record)["last_seen_at"], Json("2025-12-21T06:53:20.250000+00:00"));

        clock->advance(3.5);
        peer.send(protocol::heartbeat("LAB-01"));
        QTRY_COMPARE_WITH_TIMEOUT(rec.messages().size(), std::size_t(2), WAIT_MS);
        QCOMPARE(connection_summary(*record)["connected_at"], Json("2025-12-21T06:53:20.250000+00:00"));
        QCOMPARE(connection_summary(*record)["last_seen_at"], Json("2025-12-21T06:53:23.750000+00:00"));
        server.stop();
    }

    void laterHelloReplacesTheIdentity()
    {
        ServerRecorder rec; // outlives the server, whose readers report to it
        TCPServer server("127.0.0.1", 0, "lab-shared-token");
        rec.attach(server);
        server.start();
        AgentPeer peer(server.port());
        peer.send(hello_with("lab-shared-token"));
        Json second = protocol::hello("LAB-02", std::string("1.5.0"));
        second["auth_token"] = "lab-shared-token";
        peer.send(second);
        QTRY_COMPARE_WITH_TIMEOUT(rec.identified(), (std::vector<std::string>{"LAB-01", "LAB-02"}), WAIT_MS);
        QVERIFY(!server.registry().get_by_pc_name("LAB-01"));
        QVERIFY(server.registry().get_by_pc_name("LAB-02"));
        QCOMPARE(server.registry().get_by_pc_name("LAB-02")->version(), std::string("1.5.0"));

        // A refused later hello ends the admitted connection.
        peer.send(hello_with("wrong"));
        auto error = peer.next();
        QVERIFY(error);
        QCOMPARE(protocol::string_or(*error, "code"), std::string("AUTH_FAILED"));
        QVERIFY(peer.wait_closed());
        QTRY_COMPARE_WITH_TIMEOUT(rec.disconnected().size(), std::size_t(1), WAIT_MS);
        QVERIFY(!server.registry().get_by_pc_name("LAB-02"));
    }

    void protocolErrorsAreAnsweredWithTheClassName_data()
    {
        QTest::addColumn<QByteArray>("bad");
        QTest::addColumn<QString>("code");
        QTest::newRow("not-json") << QByteArray("this is not json\n") << "InvalidMessageError";
        QTest::newRow("json-array") << QByteArray("[1, 2]\n") << "InvalidMessageError";
        QTest::newRow("hello-without-pc-name")
            << QByteArray("{\"type\":\"hello\",\"id\":\"h-1\"}\n") << "MissingFieldError";
        QTest::newRow("command-with-list-params")
            << QByteArray("{\"type\":\"command\",\"id\":\"c-1\",\"command\":\"x\",\"params\":[]}\n")
            << "MissingFieldError";
        QTest::newRow("line-over-the-limit")
            << QByteArray(int(protocol::MAX_MESSAGE_BYTES) + 16, 'x') << "MessageTooLargeError";
    }

    void protocolErrorsAreAnsweredWithTheClassName()
    {
        QFETCH(QByteArray, bad);
        QFETCH(QString, code);
        ServerRecorder rec; // outlives the server, whose readers report to it
        TCPServer server("127.0.0.1", 0, CONSOLE_TOKEN);
        rec.attach(server);
        server.start();
        AgentPeer peer(server.port());
        // A good line ahead of the bad one in the same write is still handled.
        const std::string good = protocol::encode_message(presenting_token(protocol::hello("LAB-01")));
        QVERIFY(peer.send_raw(good + bad.toStdString()));
        auto error = peer.next();
        QVERIFY(error);
        const auto [expected_text, expected_code] = protocol_failure(bad.toStdString());
        QCOMPARE(expected_code, code.toStdString());
        QCOMPARE(protocol::string_or(*error, "type"), std::string("error"));
        QCOMPARE(protocol::string_or(*error, "code"), code.toStdString());
        QCOMPARE(protocol::string_or(*error, "message"), expected_text);
        QCOMPARE(protocol::get_bool(*error, "ok"), std::optional<bool>(false));
        QVERIFY(peer.wait_closed());
        QTRY_COMPARE_WITH_TIMEOUT(rec.disconnected().size(), std::size_t(1), WAIT_MS);
        QCOMPARE(rec.message_types(), std::vector<std::string>{"hello"});
    }

    void commandsReachTheirTargets_data()
    {
        QTest::addColumn<tarnwick::Json>("target");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("receivers");
        QTest::newRow("all-lower-case") << Json("all") << 2 << QStringList{"LAB-01", "LAB-02"};
        QTest::newRow("all-upper-case") << Json("ALL") << 2 << QStringList{"LAB-01", "LAB-02"};
        QTest::newRow("star") << Json("*") << 2 << QStringList{"LAB-01", "LAB-02"};
        QTest::newRow("one-pc") << Json("LAB-02") << 1 << QStringList{"LAB-02"};
        QTest::newRow("unknown-pc") << Json("LAB-99") << 0 << QStringList{};
        QTest::newRow("empty") << Json("") << 0 << QStringList{};
        QTest::newRow("null") << Json(nullptr) << 0 << QStringList{};
    }

    void commandsReachTheirTargets()
    {
        QFETCH(tarnwick::Json, target);
        QFETCH(int, count);
        QFETCH(QStringList, receivers);
        ServerRecorder rec; // outlives the server, whose readers report to it
        TCPServer server("127.0.0.1", 0, CONSOLE_TOKEN);
        rec.attach(server);
        server.start();
        // Two identified agents and one that never said hello.
        std::map<std::string, std::unique_ptr<AgentPeer>> peers;
        for (const std::string name : {"LAB-01", "LAB-02"}) {
            peers[name] = std::make_unique<AgentPeer>(server.port());
            peers[name]->send(presenting_token(protocol::hello(name)));
        }
        peers["anonymous"] = std::make_unique<AgentPeer>(server.port());
        QTRY_COMPARE_WITH_TIMEOUT(rec.messages().size(), std::size_t(2), WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(server.registry().all().size(), std::size_t(3), WAIT_MS);

        Json command = protocol::command("get_status", target, nullptr, std::string("cmd-under-test"));
        QCOMPARE(server.send_command(command), count);
        // A marker written to each connection afterwards shows whether the command came first.
        for (const auto& record : server.registry().all())
            QVERIFY(server.send_to_connection(record, protocol::command("marker", record->pc_name())));
        for (auto& [name, peer] : peers) {
            auto first = peer->next();
            QVERIFY(first);
            const bool expected = receivers.contains(QString::fromStdString(name));
            QCOMPARE(protocol::string_or(*first, "id") == "cmd-under-test", expected);
        }
    }

    void sharedNameGoesToTheConnectionIdentifiedLast()
    {
        ServerRecorder rec; // outlives the server, whose readers report to it
        TCPServer server("127.0.0.1", 0, CONSOLE_TOKEN);
        rec.attach(server);
        server.start();
        AgentPeer older(server.port());
        older.send(presenting_token(protocol::hello("LAB-01")));
        QTRY_COMPARE_WITH_TIMEOUT(rec.identified().size(), std::size_t(1), WAIT_MS);
        AgentPeer newer(server.port());
        newer.send(presenting_token(protocol::hello("LAB-01")));
        QTRY_COMPARE_WITH_TIMEOUT(rec.identified().size(), std::size_t(2), WAIT_MS);

        QCOMPARE(server.send_command(protocol::command("get_status", "LAB-01", nullptr, std::string("cmd-1"))), 1);
        auto got = newer.next();
        QVERIFY(got);
        QCOMPARE(protocol::string_or(*got, "id"), std::string("cmd-1"));
        // The older connection's first message is the marker written to it afterwards.
        const auto records = server.registry().all();
        QCOMPARE(records.size(), std::size_t(2));
        QVERIFY(server.send_to_connection(records[0], protocol::command("marker", "", nullptr, std::string("m-1"))));
        auto first_of_older = older.next();
        QVERIFY(first_of_older);
        QCOMPARE(protocol::string_or(*first_of_older, "id"), std::string("m-1"));
    }

    void secondServerOnABusyPortFails()
    {
        TCPServer first("127.0.0.1", 0, CONSOLE_TOKEN);
        first.start();
        TCPServer second("127.0.0.1", first.port());
        QVERIFY_THROWS_EXCEPTION(platform::SocketError, second.start());
        QVERIFY(!second.is_running());
        QVERIFY(first.is_running());
        AgentPeer peer(first.port());
        peer.send(presenting_token(protocol::hello("LAB-01")));
        QTRY_VERIFY_WITH_TIMEOUT(first.registry().get_by_pc_name("LAB-01") != nullptr, WAIT_MS);
    }

    void acceptGoesOnAfterRunningOutOfDescriptors()
    {
        ServerRecorder rec;
        TCPServerOptions options;
        options.accept_retry_ms = 20;
        TCPServer server("127.0.0.1", 0, CONSOLE_TOKEN, nullptr, options);
        rec.attach(server);
        server.start();
        AgentPeer admitted(server.port());
        admitted.send(presenting_token(protocol::hello("LAB-01")));
        QTRY_COMPARE_WITH_TIMEOUT(rec.identified().size(), std::size_t(1), WAIT_MS);

        // With every descriptor number in use the system refuses the accept (too many open files).
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(client >= 0);
        rlimit before{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &before), 0);
        const int lowest_free = ::dup(0);
        QVERIFY(lowest_free >= 0);
        ::close(lowest_free);
        struct Restore {
            rlimit limit;
            int client;
            ~Restore()
            {
                ::setrlimit(RLIMIT_NOFILE, &limit);
                ::close(client);
            }
        } restore{before, client};
        rlimit exhausted = before;
        exhausted.rlim_cur = static_cast<rlim_t>(lowest_free);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &exhausted), 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(server.port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        QTRY_COMPARE_WITH_TIMEOUT(rec.errors(), std::vector<std::string>{"accept failed"}, WAIT_MS);
        ::setrlimit(RLIMIT_NOFILE, &before);

        // Descriptors are back: the waiting connection and a later agent are both accepted, the
        // burst of failures was reported once and the admitted agent was served all along.
        AgentPeer late(server.port());
        late.send(presenting_token(protocol::hello("LAB-02")));
        QTRY_COMPARE_WITH_TIMEOUT(rec.identified(), (std::vector<std::string>{"LAB-01", "LAB-02"}), WAIT_MS);
        QCOMPARE(rec.connected().size(), std::size_t(3));
        QCOMPARE(rec.errors(), std::vector<std::string>{"accept failed"});
        admitted.send(protocol::status("LAB-01", Json{{"pc_name", "LAB-01"}}));
        QTRY_COMPARE_WITH_TIMEOUT(rec.message_types(), (std::vector<std::string>{"hello", "hello", "status"}), WAIT_MS);
        QVERIFY(server.is_running());
    }

    void connectionsWithoutAHelloAreBounded_data()
    {
        QTest::addColumn<int>("timeout_ms");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("silent");
        QTest::addColumn<QList<int>>("closed"); // which silent peers the server closes
        QTest::addColumn<QString>("error");
        QTest::newRow("silent-past-the-hello-time-out")
            << 300 << 32 << 2 << QList<int>{0, 1} << "127.0.0.1: closed, no hello in time";
        QTest::newRow("oldest-dropped-past-the-cap")
            << 60000 << 2 << 4 << QList<int>{0, 1}
            << "127.0.0.1: dropped, too many connections waiting for their hello";
    }

    void connectionsWithoutAHelloAreBounded()
    {
        QFETCH(int, timeout_ms);
        QFETCH(int, limit);
        QFETCH(int, silent);
        QFETCH(QList<int>, closed);
        QFETCH(QString, error);

        ServerRecorder rec;
        TCPServerOptions options;
        options.handshake_timeout_ms = timeout_ms;
        options.max_waiting_connections = static_cast<std::size_t>(limit);
        TCPServer server("127.0.0.1", 0, "lab-shared-token", nullptr, options);
        rec.attach(server);
        server.start();
        // An identified agent never waits, so it is neither timed out nor dropped.
        AgentPeer admitted(server.port());
        admitted.send(hello_with("lab-shared-token"));
        QTRY_COMPARE_WITH_TIMEOUT(rec.identified().size(), std::size_t(1), WAIT_MS);

        std::vector<std::unique_ptr<AgentPeer>> peers;
        for (int i = 0; i < silent; ++i) {
            peers.push_back(std::make_unique<AgentPeer>(server.port()));
            QTRY_COMPARE_WITH_TIMEOUT(rec.connected().size(), std::size_t(i + 2), WAIT_MS);
        }
        for (int i : closed)
            QVERIFY2(peers[static_cast<std::size_t>(i)]->wait_closed(), qPrintable(QString::number(i)));
        QTRY_COMPARE_WITH_TIMEOUT(rec.disconnected().size(), static_cast<std::size_t>(closed.size()), WAIT_MS);
        for (const std::string& text : rec.errors())
            QCOMPARE(QString::fromStdString(text), error);

        // Those still waiting are admitted by their hello, and the first agent is still served.
        for (int i = 0; i < silent; ++i)
            if (!closed.contains(i))
                QVERIFY(peers[static_cast<std::size_t>(i)]->send(hello_with("lab-shared-token")));
        const std::size_t admitted_count = 1 + static_cast<std::size_t>(silent - closed.size());
        QTRY_COMPARE_WITH_TIMEOUT(rec.identified().size(), admitted_count, WAIT_MS);
        QCOMPARE(server.send_command(protocol::command("get_status", "ALL", nullptr, std::string("c-1"))),
                 static_cast<int>(admitted_count));
        QCOMPARE(protocol::string_or(*admitted.next(), "id"), std::string("c-1"));
    }

    void oversizedOutgoingMessageFailsToTheCaller()
    {
        ServerRecorder rec; // outlives the server, whose readers report to it
        TCPServer server("127.0.0.1", 0, CONSOLE_TOKEN);
        rec.attach(server);
        server.start();
        AgentPeer peer(server.port());
        peer.send(presenting_token(protocol::hello("LAB-01")));
        QTRY_COMPARE_WITH_TIMEOUT(rec.identified().size(), std::size_t(1), WAIT_MS);
        const Json huge =
            protocol::command("show", "LAB-01", Json{{"text", std::string(protocol::MAX_MESSAGE_BYTES, 'a')}});
        QVERIFY_THROWS_EXCEPTION(protocol::MessageTooLargeError, server.send_command(huge));
        QVERIFY_THROWS_EXCEPTION(protocol::MessageTooLargeError, server.broadcast(huge));
        // The connection is untouched.
        QCOMPARE(server.send_command(protocol::command("get_status", "LAB-01", nullptr, std::string("c-2"))), 1);
        QCOMPARE(protocol::string_or(*peer.next(), "id"), std::string("c-2"));
        QVERIFY(rec.disconnected().empty());
    }

    void failedWriteEndsTheConnectionOnce()
    {
        ServerRecorder rec; // outlives the server, whose readers report to it
        TCPServerOptions options;
        options.send_timeout_ms = 200; // a peer that stops reading is dropped quickly
        TCPServer server("127.0.0.1", 0, CONSOLE_TOKEN, nullptr, options);
        rec.attach(server);
        server.start();
        AgentPeer peer(server.port()); // never reads from here on
        peer.send(presenting_token(protocol::hello("LAB-01")));
        QTRY_COMPARE_WITH_TIMEOUT(rec.identified().size(), std::size_t(1), WAIT_MS);
        const Json bulky =
            protocol::command("show", "LAB-01", Json{{"text", std::string(protocol::MAX_MESSAGE_BYTES / 2, 'a')}});
        bool failed = false;
        for (int i = 0; i < 256 && !failed; ++i)
            failed = !server.send_to_pc("LAB-01", bulky);
        QVERIFY(failed);
        QVERIFY(!server.registry().get_by_pc_name("LAB-01"));
        QCOMPARE(server.send_command(protocol::command("get_status", "LAB-01")), 0);
        QTRY_COMPARE_WITH_TIMEOUT(rec.disconnected().size(), std::size_t(1), WAIT_MS);
        server.stop();
        QCOMPARE(rec.disconnected().size(), std::size_t(1));
    }

    void stopEndsEveryConnectionOnceAndStartsAgain()
    {
        ServerRecorder rec; // outlives the server, whose readers report to it
        TCPServer server("127.0.0.1", 0, CONSOLE_TOKEN);
        rec.attach(server);
        server.start();
        AgentPeer a(server.port());
        AgentPeer b(server.port());
        a.send(presenting_token(protocol::hello("LAB-01")));
        b.send(presenting_token(protocol::hello("LAB-02")));
        QTRY_COMPARE_WITH_TIMEOUT(rec.identified().size(), std::size_t(2), WAIT_MS);

        server.stop();
        QVERIFY(!server.is_running());
        auto gone = rec.disconnected();
        QCOMPARE(gone.size(), std::size_t(2));
        QVERIFY(gone[0] != gone[1]);
        QVERIFY(server.registry().all().empty());
        QVERIFY(a.wait_closed());
        QVERIFY(b.wait_closed());
        QCOMPARE(server.send_command(protocol::command("get_status", "ALL")), 0);
        server.stop();
        QCOMPARE(rec.disconnected().size(), std::size_t(2));

        server.start();
        QVERIFY(server.is_running());
        AgentPeer c(server.port());
        c.send(presenting_token(protocol::hello("LAB-03")));
        QTRY_VERIFY_WITH_TIMEOUT(server.registry().get_by_pc_name("LAB-03") != nullptr, WAIT_MS);
        QVERIFY(rec.errors().empty());
    }

    void anEmptyTokenIsReportedAtEveryStart_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("reports");
        QTest::newRow("empty-token-reported-at-each-start") << "" << 2;
        QTest::newRow("token-set-nothing-reported") << QString::fromStdString(CONSOLE_TOKEN) << 0;
    }

    void anEmptyTokenIsReportedAtEveryStart()
    {
        QFETCH(QString, token);
        QFETCH(int, reports);
        ServerRecorder rec; // outlives the server, whose readers report to it
        TCPServer server("127.0.0.1", 0, token.toStdString());
        rec.attach(server);
        server.start();
        server.start(); // already running: no second start, no second report
        server.stop();
        server.start();
        server.stop();
        const std::vector<std::string> expected(static_cast<std::size_t>(reports), NO_TOKEN_LOG);
        QCOMPARE(rec.errors(), expected);
    }

    void tokenIsLeftOutOfShownCopies()
    {
        Json hello = hello_with("lab-shared-token");
        const Json shown = without_auth_token(hello);
        QVERIFY(!shown.contains("auth_token"));
        QCOMPARE(shown.size(), hello.size() - 1);
        QVERIFY(hello.contains("auth_token"));
        QCOMPARE(without_auth_token(Json::array({1})), Json::array({1}));
    }
};

QTEST_GUILESS_MAIN(TestTcpServer)
#include "tst_tcp_server.moc"
