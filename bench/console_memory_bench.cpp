// Resident memory of the console core per connected idle agent. The agents run in a child
// process (this binary re-run with --agents), so only the console's own memory is measured.
// Prints KiB per agent (aim: under 256 KiB).

#include <QCoreApplication>
#include <QProcess>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "bench_agents.h"
#include "server/core/tcp_client_worker.h"

using namespace tarnwick;
using namespace tarnwick::monitor;

int main(int argc, char** argv)
{
    if (argc > 2 && std::string(argv[1]) == "--agents") {
        const int n = std::atoi(argv[2]);
        std::vector<std::unique_ptr<bench::BenchAgent>> agents;
        for (int i = 0; i < n; ++i) {
            agents.push_back(std::make_unique<bench::BenchAgent>("LAB-" + std::to_string(i), false));
            std::cout << agents.back()->port() << "\n";
        }
        std::cout << "ready" << std::endl;
        std::string line;
        std::getline(std::cin, line); // until the parent closes the pipe
        std::fflush(stdout);
        std::_Exit(0); // the listeners die with the process
    }

    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 500;
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {"--agents", QString::number(n)});
    std::vector<int> ports;
    while (child.waitForReadyRead(30000) || child.canReadLine()) {
        bool ready = false;
        while (child.canReadLine()) {
            const QByteArray line = child.readLine().trimmed();
            if (line == "ready")
                ready = true;
            else
                ports.push_back(line.toInt());
        }
        if (ready)
            break;
    }

    std::mutex mutex;
    std::condition_variable cv;
    int identified = 0;
    {
        TCPClientWorker worker("", "monitor-bench", "Bench");
        worker.hub().on_client_identified = [&](const ClientRecordPtr&) {
            std::lock_guard lock(mutex);
            ++identified;
            cv.notify_all();
        };
        worker.start();
        const long before = bench::resident_kib();
        for (std::size_t i = 0; i < ports.size(); ++i)
            worker.add_device(
                Json{{"pc_name", "LAB-" + std::to_string(i)}, {"ip_address", "127.0.0.1"}, {"port", ports[i]}});
        {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return identified == static_cast<int>(ports.size()); });
        }
        // One status round trip so every reader has run its loop once.
        worker.dispatcher().send_get_status("ALL");
        const long after = bench::resident_kib();
        std::printf("memory: %zu idle agents connected to one console core\n", ports.size());
        std::printf("  resident %ld KiB before, %ld KiB after: %.1f KiB per agent   (aim: < 256 KiB)\n", before, after,
                    static_cast<double>(after - before) / static_cast<double>(std::max<std::size_t>(ports.size(), 1)));
        worker.stop();
    }
    child.closeWriteChannel();
    child.waitForFinished(10000);
    return 0;
}
