#pragma once

// Runs the console developer console as a child process on 127.0.0.1 with ports picked by the
// system and private home folders, and reads what it prints.

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <string>

namespace tarnwick::testing {

class MonitorDevConsoleProcess {
public:
    // `token` empty runs without authentication; `port` 0 lets the system pick.
    bool start(const QString& home, const QString& token, int port = 0)
    {
        const QString program = qEnvironmentVariable("TARNWICK_MONITOR_DEV_CONSOLE");
        if (program.isEmpty())
            return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name :
             {"TARNWICK_TCP_HOST", "TARNWICK_TCP_PORT", "TARNWICK_TCP_DISCOVERY_PORT", "TARNWICK_TCP_AUTH_TOKEN",
              "TARNWICK_MONITOR_ID", "TARNWICK_MONITOR_NAME", "DBUS_SESSION_BUS_ADDRESS", "LOCALAPPDATA"})
            env.remove(name);
        env.insert("HOME", home);
        env.insert("XDG_DATA_HOME", home + "/data");
        env.insert("XDG_CONFIG_HOME", home + "/config");
        env.insert("TARNWICK_TCP_HOST", "127.0.0.1");
        env.insert("TARNWICK_TCP_PORT", QString::number(port));
        env.insert("TARNWICK_TCP_DISCOVERY_PORT", "0");
        env.insert("TARNWICK_MONITOR_ID", "monitor-0d0e0f101112");
        if (!token.isEmpty())
            env.insert("TARNWICK_TCP_AUTH_TOKEN", token);
        process.setProcessEnvironment(env);
        process.start(program, {});
        return process.waitForStarted(10000);
    }

    // Everything printed so far on standard output.
    const QByteArray& output()
    {
        process.waitForReadyRead(20);
        out += process.readAllStandardOutput();
        return out;
    }
    QByteArray errors() { return err += process.readAllStandardError(); }

    int count(const QByteArray& text) { return output().count(text); }

    // The number printed after `prefix`, once it is there; 0 before.
    int number_after(const QString& prefix)
    {
        const QRegularExpression re(QRegularExpression::escape(prefix) + "(\\d+)");
        const auto m = re.match(QString::fromUtf8(output()));
        return m.hasMatch() ? m.captured(1).toInt() : 0;
    }
    int tcp_port() { return number_after("TCP server listening on 127.0.0.1:"); }
    int discovery_port() { return number_after("Discovery responder listening on UDP "); }

    void type(const QByteArray& line)
    {
        process.write(line);
        process.waitForBytesWritten(5000);
    }

    QProcess process;

private:
    QByteArray out;
    QByteArray err;
};

} // namespace tarnwick::testing
