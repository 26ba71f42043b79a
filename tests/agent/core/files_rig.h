#pragma once

// A controller on fakes for the file transfer, collection, distribution and deletion tests: the
// screen, the processes, the Recycle Bin and the password check are replaced, and every folder
// the commands read lives in a temporary folder.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/scoped_env.h"
#include "agent/core/local_agent_controller.h"
#include "platform/crypto.h"
#include "protocol/json_access.h"
#include "tests/agent/core/fakes/fake_config_database.h"
#include "tests/agent/core/fakes/fake_transport.h"
#include "tests/support/json_compare.h"
#include "tests/support/manual_clock.h"

namespace tarnwick::agent::testing {

using EnvGuard = tarnwick::test::ScopedEnv;
using tarnwick::test::ManualClock;

// The fake transport with a connection flag that threads may flip and a hook run before each
// message is recorded (to change a file mid-transfer or drop the connection).
class FilesTransport : public FakeTransport {
public:
    bool send(const Json& message) override
    {
        if (before_send)
            before_send(message);
        if (!accept_sends.load())
            return false;
        return FakeTransport::send(message);
    }
    bool send_to_monitor(const Json& identity, const Json& message) override
    {
        if (before_send)
            before_send(message);
        return FakeTransport::send_to_monitor(identity, message);
    }
    bool connected() const override { return is_connected.load(); }

    // The messages of one file id, in order.
    std::vector<Json> of_file(const std::string& id) const
    {
        std::vector<Json> out;
        for (const auto& s : sent())
            if (protocol::string_or(s.message, "id") == id)
                out.push_back(s.message);
        return out;
    }

    std::function<void(const Json&)> before_send;
    std::atomic<bool> is_connected{true};
    std::atomic<bool> accept_sends{true};
};

// Processes that exist only in the test's table. A holder that `survives` ignores every request
// to end; the others end when asked. Nothing is ever delivered to a real process.
class FakeHolders : public platform::ProcessControl {
public:
    std::vector<platform::ProcessInfo> list() override
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<platform::ProcessInfo> out;
        for (const auto& [pid, p] : processes)
            out.push_back(p.info);
        return out;
    }
    std::optional<std::string> name(platform::ProcessId pid) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        auto it = processes.find(pid);
        return it == processes.end() ? std::nullopt : std::optional<std::string>(it->second.info.name);
    }
    std::optional<std::vector<std::string>> open_files(platform::ProcessId pid) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        auto it = processes.find(pid);
        if (it == processes.end() || it->second.hidden)
            return std::nullopt;
        return it->second.files;
    }
    platform::ProcessId self() override { return 4242; }
    bool terminate(platform::ProcessId pid) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        terminated.push_back(pid);
        return end(pid);
    }
    bool kill(platform::ProcessId pid) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        killed.push_back(pid);
        return end(pid);
    }
    bool running(platform::ProcessId pid) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        return processes.count(pid) > 0;
    }
    bool wait_for_exit(platform::ProcessId pid, std::chrono::milliseconds) override { return !running(pid); }

    void add(platform::ProcessId pid, const std::string& name, const std::string& user, std::vector<std::string> files,
             bool survives = false)
    {
        std::lock_guard<std::mutex> guard(mutex);
        processes[pid] = Process{{pid, name, user}, std::move(files), survives, false};
    }
    // Whether any listed process still holds `path`.
    bool held(const std::string& path)
    {
        std::lock_guard<std::mutex> guard(mutex);
        for (const auto& [pid, p] : processes)
            for (const auto& f : p.files)
                if (f == path)
                    return true;
        return false;
    }

    struct Process {
        platform::ProcessInfo info;
        std::vector<std::string> files;
        bool survives = false;
        bool hidden = false;
    };
    std::mutex mutex;
    std::map<platform::ProcessId, Process> processes;
    std::vector<platform::ProcessId> terminated;
    std::vector<platform::ProcessId> killed;

private:
    bool end(platform::ProcessId pid)
    {
        auto it = processes.find(pid);
        if (it == processes.end())
            return false;
        if (it->second.survives)
            return true; // delivered, and ignored
        processes.erase(it);
        return true;
    }
};

// A solid-colour screen of the given size.
inline QImage solid_screen(int width, int height, QRgb colour = qRgb(10, 120, 200))
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Everything a file test needs: a temporary home, a controller on fakes and the monitor
// identity that the router would stamp on a collection.
struct FilesRig {
    QTemporaryDir temp;
    QString home = temp.path() + "/home";
    EnvGuard home_guard{"HOME", (temp.path() + "/home").toStdString()};
    FilesTransport transport;
    InMemoryConfigDatabase database;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    FakeHolders processes;
    std::atomic<int> bin_empties{0};
    std::string bin_error;
    std::atomic<int> captures{0};
    std::atomic<bool> capture_fails{false};
    std::atomic<int> next_id{0};
    std::unique_ptr<LocalAgentController> controller;
    std::mutex pause_mutex;
    std::vector<std::chrono::milliseconds> pauses;

    explicit FilesRig(bool with_database = true)
    {
        QDir().mkpath(home);
        ControllerCollaborators c;
        c.transport = &transport;
        c.cfgsql = with_database ? &database : nullptr;
        c.clock = clock;
        c.new_id = [this](std::string_view prefix) {
            char digits[33];
            std::snprintf(digits, sizeof digits, "%032x", next_id.fetch_add(1) + 1);
            return std::string(prefix) + "-" + digits;
        };
        controller = std::make_unique<LocalAgentController>("LAB-PC07", std::move(c));
        FileServices services;
        services.capture_screen = [this] {
            ++captures;
            if (capture_fails)
                throw std::runtime_error("No X display available for screen capture");
            return solid_screen(1600, 900);
        };
        services.processes = &processes;
        services.empty_recycle_bin = [this] {
            if (!bin_error.empty())
                throw std::runtime_error(bin_error);
            ++bin_empties;
        };
        services.verify_password = [](const std::string& entered, const std::string& stored) {
            return !stored.empty() && entered == stored;
        };
        services.stream_pause = [this](std::chrono::milliseconds requested) {
            std::lock_guard<std::mutex> guard(pause_mutex);
            pauses.push_back(requested);
            return std::chrono::milliseconds(1);
        };
        controller->set_file_services(std::move(services));
    }

    static Json monitor(const std::string& id = "mon-a")
    {
        return Json{{"connection_id", id}, {"id", id}, {"name", "Console " + id}, {"host", "127.0.0.1"}, {"port", 0}};
    }

    // Creates a file (folders included) under the temporary folder and gives its full path.
    QString write(const QString& relative, const QByteArray& content = "x")
    {
        const QString path = temp.path() + "/" + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            qFatal("cannot write test file %s", qPrintable(path));
        return path;
    }

    // The bytes of a transfer reassembled from its chunks.
    std::string reassemble(const std::string& id) const
    {
        std::string out;
        for (const Json& m : transport.of_file(id))
            if (protocol::string_or(m, "type") == "file_chunk")
                out += platform::base64_decode_strict(protocol::string_or(m, "data")).value_or("<bad base64>");
        return out;
    }
};

} // namespace tarnwick::agent::testing
