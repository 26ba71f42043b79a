#pragma once

// The real tarnwick-agent program as a process of the test: private home, program data, XDG and
// runtime folders, a provisioning file with the test's token, the network settings given with
// --settings and the test's own display.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>
#include <sys/types.h>

#include "protocol/json.h"
#include "protocol/json_text.h"
#include "tests/support/scoped_env.h"

// The preloaded host-name library (tests/e2e/CMakeLists.txt); a program built without it starts
// agents under the machine's own name only.
#ifndef TARNWICK_TEST_HOST_NAME_LIBRARY
#define TARNWICK_TEST_HOST_NAME_LIBRARY ""
#endif

namespace tarnwick::test {

// A port that was free a moment ago on 127.0.0.1.
inline int free_local_port()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

class AgentProcess {
public:
    AgentProcess(const QString& root, const QString& display) : root_(root), display_(display) {}
    ~AgentProcess() { kill(); }
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    QString data_dir() const { return root_ + "/programdata/Morv Tech/Tarnwick TCP/agent"; }
    QString log_path() const { return data_dir() + "/logs/agent.log"; }
    QString settings_path() const { return root_ + "/tcp_settings.json"; }
    // The agent's working folder, where its attendance file goes on a machine without D: or E:.
    QString work_dir() const { return root_ + "/work"; }

    // Gives the agent a host name of its own, so several agents on one machine go by different PC
    // names. Empty for the machine's own name.
    void set_host_name(const QString& name) { host_name_ = name; }

    // Writes the settings and the provisioning file and starts the program.
    bool start(const Json& tcp_settings, const std::string& token)
    {
        if (!host_name_.isEmpty() && QStringLiteral(TARNWICK_TEST_HOST_NAME_LIBRARY).isEmpty())
            return false;
        if (!write_file(settings_path(), QByteArray::fromStdString(protocol::to_indented_text(tcp_settings, 2, false))))
            return false;
        if (!write_file(data_dir() + "/config/provisioning.json",
                        QByteArray::fromStdString(Json{{"auth_token", token}}.dump())))
            return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"TARNWICK_TCP_SERVER", "TARNWICK_TCP_PORT", "TARNWICK_TCP_DISCOVERY_PORT",
                                 "TARNWICK_TCP_AUTH_TOKEN", "TARNWICK_CONFIG_DB_URL", "QT_QPA_PLATFORM",
                                 "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER"})
            env.remove(name);
        const std::pair<const char*, QString> folders[] = {{"HOME", "/home"},
                                                           {"PROGRAMDATA", "/programdata"},
                                                           {"APPDATA", "/home/appdata"},
                                                           {"LOCALAPPDATA", "/home/localappdata"},
                                                           {"XDG_CONFIG_HOME", "/home/.config"},
                                                           {"XDG_DATA_HOME", "/home/.local/share"},
                                                           {"XDG_CACHE_HOME", "/home/.cache"},
                                                           {"XDG_RUNTIME_DIR", "/runtime"}};
        for (const auto& [name, folder] : folders) {
            QDir().mkpath(root_ + folder);
            env.insert(name, root_ + folder);
        }
        QFile::setPermissions(root_ + "/runtime",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert("DISPLAY", display_);
        QDir().mkpath(work_dir());
        process_.setWorkingDirectory(work_dir());
        if (!host_name_.isEmpty()) {
            // A preloaded test library answers the host-name calls; unlike a namespace of its own
            // this works in chroots and containers too, and the process stays the agent's.
            const QString preload = env.value("LD_PRELOAD");
            env.insert("LD_PRELOAD", QStringLiteral(TARNWICK_TEST_HOST_NAME_LIBRARY) +
                                         (preload.isEmpty() ? QString() : QStringLiteral(":") + preload));
            env.insert("TARNWICK_TEST_HOST_NAME", host_name_);
            env.insert("HOSTNAME", host_name_);
            // An instrumented agent would refuse a library loaded ahead of its sanitizer runtime.
            const QString asan = env.value("ASAN_OPTIONS");
            env.insert("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
        }
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        process_.start(QStringLiteral(TARNWICK_AGENT_PROGRAM), QStringList{"--settings", settings_path()});
        return process_.waitForStarted(20000);
    }

    QByteArray log_text() const
    {
        QFile file(log_path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    bool accepts_connections(int port) const
    {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(port));
        const bool up = probe.waitForConnected(200);
        probe.abort();
        return up;
    }

    bool running() const { return process_.state() != QProcess::NotRunning; }

    // SIGTERM, then waits for the end; false when it does not end in time.
    bool terminate(int timeout_ms = 30000)
    {
        if (!running())
            return true;
        ::kill(pid_t(process_.processId()), SIGTERM);
        return process_.waitForFinished(timeout_ms);
    }
    void kill()
    {
        if (!running())
            return;
        process_.kill();
        process_.waitForFinished(10000);
    }
    QProcess& process() { return process_; }

private:
    QString root_;
    QString display_;
    QString host_name_;
    QProcess process_;
};

} // namespace tarnwick::test
