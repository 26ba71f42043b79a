#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/accept_loop.h"
#include "platform/socket.h"

#include <cerrno>
#include <map>

using namespace tarnwick::platform;

namespace {

// A connected pair on loopback.
struct Pair {
    TcpListenerPtr listener;
    TcpSocketPtr client;
    TcpSocketPtr server;
};

Pair connected_pair()
{
    Pair p;
    p.listener = TcpListener::listen("127.0.0.1", 0);
    p.client = TcpSocket::connect("127.0.0.1", p.listener->port(), 2000);
    p.server = p.listener->accept(2000);
    return p;
}

// The error codes an accept script may name.
const std::map<QString, int>& accept_codes()
{
    static const std::map<QString, int> codes{{"EMFILE", EMFILE},
                                              {"ENFILE", ENFILE},
                                              {"ENOBUFS", ENOBUFS},
                                              {"ENOMEM", ENOMEM},
                                              {"ECONNABORTED", ECONNABORTED},
                                              {"EPERM", EPERM},
                                              {"EBADF", EBADF},
                                              {"EINVAL", EINVAL}};
    return codes;
}

QString accept_code_name(int code)
{
    for (const auto& [name, value] : accept_codes())
        if (value == code)
            return name;
    return QString::number(code);
}

int closed_port()
{
    auto l = TcpListener::listen("127.0.0.1", 0);
    int port = l->port();
    l->close();
    return port;
}

} // namespace

class TestSocket : public QObject {
    Q_OBJECT
private slots:
    void connectAndExchange()
    {
        Pair p = connected_pair();
        QVERIFY(p.server);
        QCOMPARE(QString::fromStdString(p.server->peer_address()), QStringLiteral("127.0.0.1"));
        QCOMPARE(p.server->peer_port(), p.client->local_port());
        p.client->write_all("hello\n");
        char buf[64];
        ReadResult r = p.server->read(buf, sizeof buf, 2000);
        QCOMPARE(int(r.status), int(ReadStatus::Data));
        QCOMPARE(std::string(buf, r.size), std::string("hello\n"));
    }

    void connectToClosedPortFails()
    {
        try {
            TcpSocket::connect("127.0.0.1", closed_port(), 2000);
            QFAIL("connected to a closed port");
        } catch (const SocketError& e) {
            QVERIFY(!e.is_timeout());
            QVERIFY(std::string(e.what()).size() > 0);
        }
    }

    void badPortIsRefused()
    {
        QVERIFY_THROWS_EXCEPTION(SocketError, TcpSocket::connect("127.0.0.1", 70000, 100));
        QVERIFY_THROWS_EXCEPTION(SocketError, TcpListener::listen("127.0.0.1", -1));
    }

    void readTimesOut()
    {
        Pair p = connected_pair();
        char buf[16];
        ReadResult r = p.server->read(buf, sizeof buf, 50);
        QCOMPARE(int(r.status), int(ReadStatus::Timeout));
    }

    void peerCloseReadsAsClosed()
    {
        Pair p = connected_pair();
        p.client->close();
        char buf[16];
        ReadResult r = p.server->read(buf, sizeof buf, 2000);
        QCOMPARE(int(r.status), int(ReadStatus::Closed));
    }

    void shutdownWakesBlockedReader()
    {
        Pair p = connected_pair();
        std::atomic<int> status{-1};
        std::thread reader([&] {
            char buf[16];
            status = int(p.server->read(buf, sizeof buf).status); // no time-out
        });
        QTest::qWait(20); // let the reader block; the outcome does not depend on it
        p.server->shutdown();
        reader.join();
        QCOMPARE(status.load(), int(ReadStatus::Closed));
        p.server->shutdown(); // twice is harmless
    }

    void writeToGonePeerRaisesInsteadOfKilling()
    {
        Pair p = connected_pair();
        p.server->close();
        const std::string block(1 << 16, 'x');
        bool raised = false;
        for (int i = 0; i < 200 && !raised; ++i) {
            try {
                p.client->write_all(block);
            } catch (const SocketError&) {
                raised = true;
            }
        }
        QVERIFY(raised);
    }

    void sendTimeoutBoundsAStuckWrite()
    {
        Pair p = connected_pair();
        p.client->set_send_timeout(100);
        const std::string block(1 << 20, 'x');
        bool timed_out = false;
        // The peer never reads, so the buffers fill and a write must give up.
        for (int i = 0; i < 256 && !timed_out; ++i) {
            try {
                p.client->write_all(block);
            } catch (const SocketError& e) {
                timed_out = e.is_timeout();
                QVERIFY2(timed_out, e.what());
            }
        }
        QVERIFY(timed_out);
    }

    void listenerShutdownWakesAccept()
    {
        auto listener = TcpListener::listen("127.0.0.1", 0);
        std::atomic<bool> returned{false};
        TcpSocketPtr got;
        std::thread acceptor([&] {
            got = listener->accept();
            returned = true;
        });
        QTest::qWait(20);
        listener->shutdown();
        acceptor.join();
        QVERIFY(returned.load());
        QVERIFY(!got);
        QVERIFY(!listener->accept(10));
    }

    void acceptTimesOut() { QVERIFY(!TcpListener::listen("127.0.0.1", 0)->accept(30)); }

    void portIsReusableAfterClose()
    {
        auto first = TcpListener::listen("127.0.0.1", 0);
        const int port = first->port();
        {
            auto c = TcpSocket::connect("127.0.0.1", port, 1000);
            auto s = first->accept(1000);
            s->close();
        }
        first->close();
        auto second = TcpListener::listen("127.0.0.1", port);
        QCOMPARE(second->port(), port);
    }

    void busyPortIsRefused()
    {
        auto first = TcpListener::listen("127.0.0.1", 0);
        QVERIFY_THROWS_EXCEPTION(SocketError, TcpListener::listen("127.0.0.1", first->port()));
    }

    void udpRoundTripOnLoopback()
    {
        auto server = UdpSocket::bind("127.0.0.1", 0);
        auto client = UdpSocket::create();
        client->send_to("ping", "127.0.0.1", server->port());
        auto d = server->receive(2048, 2000);
        QVERIFY(d.has_value());
        QCOMPARE(QString::fromStdString(d->data), QStringLiteral("ping"));
        QCOMPARE(QString::fromStdString(d->address), QStringLiteral("127.0.0.1"));
        server->send_to("pong", d->address, d->port);
        auto back = client->receive(4096, 2000);
        QVERIFY(back.has_value());
        QCOMPARE(QString::fromStdString(back->data), QStringLiteral("pong"));
    }

    void udpReceiveTimesOutAndWakesOnShutdown()
    {
        auto sock = UdpSocket::bind("127.0.0.1", 0);
        QVERIFY(!sock->receive(16, 30).has_value());
        std::atomic<bool> done{false};
        std::thread t([&] {
            sock->receive(16, -1);
            done = true;
        });
        sock->shutdown();
        t.join();
        QVERIFY(done.load());
    }

    void udpTruncatesToMaximum()
    {
        auto server = UdpSocket::bind("127.0.0.1", 0);
        auto client = UdpSocket::create();
        client->send_to(std::string(100, 'a'), "127.0.0.1", server->port());
        auto d = server->receive(10, 2000);
        QVERIFY(d.has_value());
        QCOMPARE(d->data.size(), std::size_t(10));
    }

    void acceptLoopRetriesPassingErrorsAndReportsEachBurstOnce_data()
    {
        QTest::addColumn<QString>("script"); // what each accept gives, in order; then the listener shuts
        QTest::addColumn<QStringList>("reported");
        QTest::addColumn<int>("accepted");
        QTest::addColumn<int>("pauses");
        QTest::newRow("descriptors-run-out-for-a-while")
            << "EMFILE EMFILE EMFILE socket socket" << QStringList{"EMFILE"} << 2 << 3;
        QTest::newRow("a-connection-ends-the-burst")
            << "EMFILE socket ENFILE ENOBUFS socket ENOMEM" << QStringList{"EMFILE", "ENFILE", "ENOMEM"} << 2 << 4;
        QTest::newRow("firewall-refusal-and-aborted-connection")
            << "EPERM ECONNABORTED socket" << QStringList{"EPERM"} << 1 << 2;
        QTest::newRow("an-error-that-does-not-pass-ends-the-loop")
            << "EMFILE EBADF socket" << QStringList{"EMFILE", "EBADF"} << 0 << 1;
        QTest::newRow("invalid-listener-at-once") << "EINVAL socket" << QStringList{"EINVAL"} << 0 << 0;
    }

    void acceptLoopRetriesPassingErrorsAndReportsEachBurstOnce()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, reported);
        QFETCH(int, accepted);
        QFETCH(int, pauses);

        const QStringList steps = script.split(QLatin1Char(' '));
        qsizetype next = 0;
        std::atomic<bool> running{true};
        QStringList errors;
        int got = 0;
        int paused = 0;
        AcceptLoop loop;
        loop.accept = [&]() -> TcpSocketPtr {
            if (next == steps.size())
                return nullptr;
            const QString step = steps[next++];
            if (step == QLatin1String("socket"))
                return connected_pair().server;
            throw SocketError("refused", accept_codes().at(step));
        };
        loop.on_accepted = [&](TcpSocketPtr socket) {
            QVERIFY(socket);
            ++got;
        };
        loop.on_error = [&](const SocketError& e) { errors << accept_code_name(e.code()); };
        loop.retry_ms = 250;
        loop.pause = [&](int ms) {
            QCOMPARE(ms, 250);
            ++paused;
        };
        run_accept_loop(loop, running);
        QCOMPARE(errors, reported);
        QCOMPARE(got, accepted);
        QCOMPARE(paused, pauses);
    }

    void acceptLoopEndsQuietlyOnceStopped()
    {
        std::atomic<bool> running{true};
        QStringList errors;
        AcceptLoop loop;
        loop.accept = [&]() -> TcpSocketPtr {
            running = false; // the owner stopped while this accept waited
            throw SocketError("Bad file descriptor", EBADF);
        };
        loop.on_accepted = [](TcpSocketPtr) { QFAIL("nothing is accepted"); };
        loop.on_error = [&](const SocketError& e) { errors << QString::fromStdString(e.what()); };
        run_accept_loop(loop, running);
        QVERIFY(errors.isEmpty());
    }

    void waitingConnectionsDropTheOldestFirst()
    {
        WaitingConnections waiting(2);
        std::vector<TcpSocketPtr> sockets;
        for (int i = 0; i < 5; ++i)
            sockets.push_back(connected_pair().server);
        QVERIFY(waiting.add(sockets[0]).empty());
        QVERIFY(waiting.add(sockets[1]).empty());
        QCOMPARE(waiting.add(sockets[2]), std::vector<TcpSocketPtr>{sockets[0]});
        // One that sent its hello leaves the line and makes room.
        waiting.remove(sockets[1]);
        QVERIFY(waiting.add(sockets[3]).empty());
        waiting.remove(sockets[0]); // dropped already: nothing happens
        QCOMPARE(waiting.add(sockets[4]), std::vector<TcpSocketPtr>{sockets[2]});
    }

    void localAddressTowardLoopback()
    {
        QCOMPARE(QString::fromStdString(local_address_toward("127.0.0.1").value_or("")), QStringLiteral("127.0.0.1"));
        QVERIFY(!local_address_toward("not an address at all").has_value());
    }
};

QTEST_GUILESS_MAIN(TestSocket)
#include "tst_socket.moc"
