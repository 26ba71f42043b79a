// The console's transport and window (offscreen) against fake agents on loopback that flood it.
// For each scenario it prints the console's peak resident-memory growth and the longest stall of
// the window's thread (the largest gap between two ticks of a 10 ms timer on it):
//   a) 1,000,000 small statuses from one agent;
//   b) 1,000,000 events;
//   c) 100,000 file_start without chunks;
//   d) an agent that stops reading while 50,000 file_acks are due;
//   e) 1,000 silent connections to the connect-mode server, then a good agent.
// Aims: growth under 64 MB and the longest stall under 100 ms in every scenario; in (e) the good
// agent is served. Each scenario runs in a console process of its own (this binary re-run with
// --console), whose fake agents run in a further child (--agent), so that only the console's own
// memory is measured.

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench_agents.h"
#include "platform/socket.h"
#include "protocol/framing.h"
#include "protocol/messages.h"
#include "server/app/transport_binding.h"
#include "server/core/tcp_server_thread.h"
#include "server/core/tcp_server_worker.h"
#include "server/ui/main_window.h"
#include "server/ui/tcp_monitor_window.h"
#include "tests/support/main_window_fixture.h"

using namespace tarnwick;
using namespace tarnwick::monitor;

namespace {

using Steady = std::chrono::steady_clock;

constexpr const char* PC = "LAB-01";
constexpr const char* FLOOD_COMMAND = "bench_flood";
constexpr int AIM_GROWTH_MB = 64;
constexpr int AIM_STALL_MS = 100;

struct Scenario {
    char key;
    const char* title;
};

const Scenario SCENARIOS[] = {
    {'a', "1,000,000 small statuses from one agent"},
    {'b', "1,000,000 events from one agent"},
    {'c', "100,000 file_start without chunks"},
    {'d', "an agent that stops reading while 50,000 file_acks are due"},
    {'e', "1,000 silent connections to the connect-mode server, then a good agent"},
};

// ---- The fake agents (child process)

// Writes frames in slices, so that the flood never sits whole in the agent's memory.
class FrameWriter {
public:
    explicit FrameWriter(platform::TcpSocket& socket) : socket_(socket) {}
    void add(const Json& message)
    {
        protocol::append_encoded_message(buffer_, message);
        if (buffer_.size() > (1u << 20))
            flush();
    }
    void flush()
    {
        socket_.write_all(buffer_);
        buffer_.clear();
    }

private:
    platform::TcpSocket& socket_;
    std::string buffer_;
};

void flood(char scenario, platform::TcpSocket& socket, const std::string& command_id)
{
    FrameWriter out(socket);
    switch (scenario) {
    case 'a':
        for (int i = 0; i < 1000000; ++i)
            out.add(protocol::status(PC, Json{{"pc_name", PC}, {"seq", i}, {"focused_app", "code.exe"}}));
        break;
    case 'b':
        for (int i = 0; i < 1000000; ++i)
            out.add(protocol::event(PC, "usb_removed", Json{{"drive", "E:\\"}, {"seq", i}}));
        break;
    case 'c':
        for (int i = 0; i < 100000; ++i)
            out.add(protocol::file_start(PC, "f-" + std::to_string(i), "collected_file",
                                         "notes-" + std::to_string(i) + ".txt", 4096));
        break;
    case 'd':
        for (int i = 0; i < 50000; ++i)
            out.add(protocol::file_end(PC, "f-" + std::to_string(i), 1));
        break;
    default:
        break;
    }
    // Behind the flood on the same connection: the reply the console's command waits for.
    out.add(protocol::reply(command_id, PC, true, "Command applied"));
    out.flush();
}

// Listen mode: one agent that floods when the console's bench command arrives.
void run_listening_agent(char scenario)
{
    auto listener = platform::TcpListener::listen("127.0.0.1", 0);
    std::cout << listener->port() << std::endl;
    auto socket = listener->accept(-1);
    if (!socket)
        return;
    protocol::MessageBuffer buffer;
    std::string bytes(65536, '\0');
    for (;;) {
        const auto r = socket->read(bytes.data(), bytes.size());
        if (r.status != platform::ReadStatus::Data)
            return;
        for (const auto& m : buffer.feed(std::string_view(bytes.data(), r.size))) {
            if (m.value("type", "") != "command" || m.value("command", "") != FLOOD_COMMAND)
                continue;
            try {
                flood(scenario, *socket, m.value("id", ""));
            } catch (const std::exception&) {
                // The console closed the connection: that is its answer to the flood.
            }
            if (scenario == 'd') {
                // Never reads again; holds the connection until the bench ends.
                std::string line;
                std::getline(std::cin, line);
                return;
            }
        }
    }
}

// The token of the connect-mode window and the agent that it serves.
const std::string BENCH_TOKEN = "bench-shared-token";

// Connect mode: 1,000 connections that say nothing, then an agent that says hello and answers.
void run_dialling_agents(int port)
{
    std::vector<platform::TcpSocketPtr> silent;
    int refused = 0;
    for (int i = 0; i < 1000; ++i) {
        try {
            silent.push_back(platform::TcpSocket::connect("127.0.0.1", port, 5000));
        } catch (const std::exception&) {
            ++refused;
        }
    }
    std::cout << "silent " << silent.size() << " refused " << refused << std::endl;
    platform::TcpSocketPtr good;
    try {
        good = platform::TcpSocket::connect("127.0.0.1", port, 10000);
        Json hello = protocol::hello("GOOD", std::string("9.9"), {"usb"});
        hello["auth_token"] = BENCH_TOKEN;
        good->write_all(protocol::encode_message(hello));
    } catch (const std::exception& e) {
        std::cout << "good agent could not connect: " << e.what() << std::endl;
        return;
    }
    protocol::MessageBuffer buffer;
    std::string bytes(65536, '\0');
    for (;;) {
        const auto r = good->read(bytes.data(), bytes.size());
        if (r.status != platform::ReadStatus::Data)
            return;
        for (const auto& m : buffer.feed(std::string_view(bytes.data(), r.size)))
            if (m.value("type", "") == "command")
                good->write_all(
                    protocol::encode_message(protocol::reply(m.value("id", ""), "GOOD", true, "Command applied")));
    }
}

// ---- Measuring the console (console process)

// Samples the resident memory on a thread of its own, so that a stalled window cannot hide a peak.
class MemoryPeak {
public:
    MemoryPeak() : baseline_(bench::resident_kib()), peak_(baseline_)
    {
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                const long now = bench::resident_kib();
                long seen = peak_.load();
                while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~MemoryPeak() { finish(); }
    void finish()
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
    }
    double growth_mb() const { return static_cast<double>(peak_.load() - baseline_) / 1024.0; }

private:
    const long baseline_;
    std::atomic<long> peak_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The largest gap between two ticks of a 10 ms timer on the window's thread.
class StallMeter {
public:
    StallMeter()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = Steady::now();
            longest_ = std::max(longest_, std::chrono::duration<double, std::milli>(now - last_).count());
            last_ = now;
        });
        last_ = Steady::now();
        timer_.start(10);
    }
    double longest_ms()
    {
        const auto now = Steady::now();
        return std::max(longest_, std::chrono::duration<double, std::milli>(now - last_).count());
    }

private:
    QTimer timer_;
    Steady::time_point last_;
    double longest_ = 0;
};

// Turns the event loop until `done` or `timeout_ms` passed; true when done.
bool spin_until(const std::function<bool()>& done, int timeout_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void spin_for(int ms)
{
    spin_until([] { return false; }, ms);
}

std::unique_ptr<QProcess> start_agent(const QStringList& args)
{
    auto child = std::make_unique<QProcess>();
    child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child->start(QCoreApplication::applicationFilePath(), args);
    child->waitForStarted(10000);
    return child;
}

QString read_line(QProcess& child, int timeout_ms = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (!child.canReadLine() && clock.elapsed() < timeout_ms)
        child.waitForReadyRead(100);
    return QString::fromUtf8(child.readLine()).trimmed();
}

void stop_agent(QProcess& child)
{
    child.kill();
    child.waitForFinished(3000);
}

void print_result(char key, double growth_mb, double stall_ms, const std::string& note)
{
    std::printf("  (%c) growth %7.1f MB (aim < %d MB)   longest stall %7.1f ms (aim < %d ms)   %s\n", key, growth_mb,
                AIM_GROWTH_MB, stall_ms, AIM_STALL_MS, note.c_str());
    std::fflush(stdout);
}

// Scenarios a-d: the console's main window in listen mode, one flooding agent.
int run_window_scenario(char key)
{
    test::MainWindowFixture fixture;
    MainWindow& w = fixture.build();
    w.resize(1280, 800);
    w.show();
    spin_for(300);
    w.toggle_conn();
    if (!spin_until([&] { return w.transport_running(); }, 10000)) {
        std::printf("  (%c) the transport did not start\n", key);
        return 1;
    }
    auto agent = start_agent({"--agent", QString(QChar(key))});
    const int port = read_line(*agent).toInt();
    w.add_discovered_devices(
        {Json{{"device_id", "id-1"}, {"pc_name", PC}, {"ip_address", "127.0.0.1"}, {"port", port}, {"version", "1.0"}}},
        false);
    if (!spin_until([&] { return w.agent_identified(PC); }, 10000)) {
        std::printf("  (%c) the agent was not identified\n", key);
        stop_agent(*agent);
        return 1;
    }
    // What the connection itself set off settles first.
    spin_for(1000);

    std::string command_id;
    bool replied = false;
    bool disconnected = false;
    QObject::connect(w.tcp_binding.get(), &TransportBinding::reply_received, &w, [&](const Json& payload) {
        if (payload["message"].value("id", "") == command_id)
            replied = true;
    });
    QObject::connect(w.tcp_binding.get(), &TransportBinding::client_disconnected, &w,
                     [&](const Json&) { disconnected = true; });

    QElapsedTimer elapsed;
    double growth = 0;
    double stall = 0;
    {
        MemoryPeak memory;
        StallMeter meter;
        elapsed.start();
        command_id = w.tcp_binding->worker()->send_command(PC, FLOOD_COMMAND).id;
        // Scenario d: the console owes the acks; the agent's fate is the console's bound.
        spin_until([&] { return replied && (key != 'd' || disconnected); }, 180000);
        // What is still on its way to the window follows.
        spin_for(500);
        stall = meter.longest_ms();
        memory.finish();
        growth = memory.growth_mb();
    }
    const QStringList log = test::log_lines(w);
    std::string note = replied ? "the reply behind the flood arrived" : "no reply within 180 s";
    note += " after " + std::to_string(elapsed.elapsed()) + " ms";
    if (disconnected)
        note += "; agent disconnected";
    // The console's own account of what it dropped or cut off.
    for (const QString& line : log)
        if (line.contains(QStringLiteral(" dropped: ")) || line.contains(QStringLiteral("send failed")) ||
            line.contains(QStringLiteral(": closed: ")))
            note += "\n        log: " + line.left(120).toStdString();
    print_result(key, growth, stall, note);
    stop_agent(*agent);
    w.close();
    return 0;
}

// Scenario e: the standalone connect-mode window and its server.
int run_server_scenario()
{
    QTemporaryDir data;
    TCPServerWorkerOptions options;
    options.dispatcher.data_folder = data.path().toStdString();
    TCPMonitorWindow window(
        Json{{"host", "127.0.0.1"}, {"port", 0}, {"discovery_port", 0}, {"auth_token", BENCH_TOKEN}}, options);
    window.show();
    int port = 0;
    spin_until(
        [&] {
            const auto match = QRegularExpression(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+) "))
                                   .match(window.log->toPlainText());
            port = match.hasMatch() ? match.captured(1).toInt() : 0;
            return port != 0;
        },
        10000);
    if (port == 0) {
        std::printf("  (e) the server did not start\n");
        return 1;
    }
    TCPServerWorker* worker = window.server_thread()->worker();
    bool identified = false;
    bool served = false;
    QObject::connect(worker, &TransportWorker::client_identified, &window, [&](const Json& client) {
        if (client.value("pc_name", "") != "GOOD")
            return;
        identified = true;
        QMetaObject::invokeMethod(worker, "send_get_status", Qt::QueuedConnection, Q_ARG(QString, "GOOD"));
    });
    QObject::connect(worker, &TransportWorker::reply_received, &window, [&](const Json& payload) {
        if (payload["client"].value("pc_name", "") == "GOOD")
            served = true;
    });
    spin_for(500);

    QElapsedTimer elapsed;
    double growth = 0;
    double stall = 0;
    std::unique_ptr<QProcess> agents;
    QString opened;
    {
        MemoryPeak memory;
        StallMeter meter;
        elapsed.start();
        agents = start_agent({"--agent", "e", QString::number(port)});
        spin_until([&] { return agents->canReadLine() || agents->state() == QProcess::NotRunning; }, 60000);
        opened = QString::fromUtf8(agents->readLine()).trimmed();
        spin_until([&] { return served; }, 60000);
        spin_for(500);
        stall = meter.longest_ms();
        memory.finish();
        growth = memory.growth_mb();
    }
    std::string note = served       ? "good agent served (identified and answered)"
                       : identified ? "good agent identified, not answered"
                                    : "good agent NOT served within 60 s";
    note += " after " + std::to_string(elapsed.elapsed()) + " ms; " + opened.toStdString();
    print_result('e', growth, stall, note);
    stop_agent(*agents);
    window.close();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && std::string(argv[1]) == "--agent") {
        const char key = argv[2][0];
        if (key == 'e')
            run_dialling_agents(argc > 3 ? std::atoi(argv[3]) : 0);
        else
            run_listening_agent(key);
        std::fflush(stdout);
        std::_Exit(0);
    }
    if (argc > 2 && std::string(argv[1]) == "--console") {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // The figures are the output; what the console logs on the way shows in its notes.
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtCriticalMsg || type == QtFatalMsg)
                std::fprintf(stderr, "%s\n", qPrintable(text));
        });
        QApplication app(argc, argv);
        const char key = argv[2][0];
        return key == 'e' ? run_server_scenario() : run_window_scenario(key);
    }

    QCoreApplication app(argc, argv);
    const std::string only = argc > 1 ? argv[1] : "";
    std::printf("console flood: peak resident-memory growth of the console and the longest stall of its window\n");
    for (const Scenario& s : SCENARIOS) {
        if (!only.empty() && only.find(s.key) == std::string::npos)
            continue;
        std::printf("(%c) %s\n", s.key, s.title);
        std::fflush(stdout);
        QProcess console;
        console.setProcessChannelMode(QProcess::ForwardedChannels);
        console.start(QCoreApplication::applicationFilePath(), {"--console", QString(QChar(s.key))});
        if (!console.waitForFinished(600000)) {
            console.kill();
            console.waitForFinished(3000);
            std::printf("  (%c) did not finish within 10 minutes\n", s.key);
        }
    }
    return 0;
}
