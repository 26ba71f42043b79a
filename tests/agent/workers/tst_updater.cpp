// The updater against a real HTTPS server on 127.0.0.1 with a certificate made here. The installer
// launcher is always a fake: downloaded bytes are never run.

#include <QDir>
#include <QDirIterator>
#include <QScopeGuard>
#include <QFile>
#include <QFileInfo>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "agent/workers/updater.h"
#include "platform/crypto.h"
#include "protocol/json_access.h"
#include "tests/support/https_test_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/signal_log.h"

using namespace tarnwick;
using namespace tarnwick::agent;
using tarnwick::test::HttpAnswer;
using tarnwick::test::HttpsTestServer;
using tarnwick::test::SignalLog;

namespace {

// JSON written with single quotes, turned into double quotes.
QByteArray q(const char* text)
{
    return QByteArray(text).replace('\'', '"');
}

platform::LaunchResult started_result()
{
    platform::LaunchResult r;
    r.outcome = platform::LaunchResult::Outcome::started;
    return r;
}

// A started installer whose end the test decides.
class FakeProcess : public platform::LaunchedProcess {
public:
    bool has_ended() override { return ended; }
    std::atomic<bool> ended{false};
};

class FakeLauncher : public platform::InstallerLauncher {
public:
    platform::LaunchResult launch_installer(const platform::LaunchRequest& request) override
    {
        std::lock_guard lock(mutex);
        installs.push_back(request);
        if (result.outcome == platform::LaunchResult::Outcome::started) {
            processes.push_back(std::make_shared<FakeProcess>());
            platform::LaunchResult started = result;
            started.process = processes.back();
            launched_bytes.push_back(read_launched(request));
            return started;
        }
        launched_bytes.push_back(read_launched(request));
        return result;
    }
    // What was launched must be the verified file.
    static QByteArray read_launched(const platform::LaunchRequest& request)
    {
        const QString path = QString::fromStdString(request.program);
        return QFile::exists(path) ? tarnwick::test::read_file(path) : QByteArray();
    }
    platform::LaunchResult start_program(const platform::LaunchRequest& request) override
    {
        std::lock_guard lock(mutex);
        programs.push_back(request);
        return result;
    }
    std::size_t install_count()
    {
        std::lock_guard lock(mutex);
        return installs.size();
    }

    std::mutex mutex;
    platform::LaunchResult result = started_result();
    std::vector<platform::LaunchRequest> installs;
    std::vector<QByteArray> launched_bytes;
    std::vector<std::shared_ptr<FakeProcess>> processes;
    std::vector<platform::LaunchRequest> programs;
};

QStringList texts_of(const SignalLog& log, const std::string& kind)
{
    QStringList out;
    for (const Json& r : log.of(kind))
        out << QString::fromStdString(protocol::string_or(r, "data", "<record>"));
    return out;
}

QStringList as_list(const std::vector<std::string>& v)
{
    QStringList out;
    for (const auto& s : v)
        out << QString::fromStdString(s);
    return out;
}

// Every file and folder left under a folder.
QStringList left_in(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

} // namespace

class UpdaterTest : public QObject {
    Q_OBJECT

private:
    tarnwick::test::TestCertificate identity_;
    std::unique_ptr<HttpsTestServer> server_;
    std::unique_ptr<QTemporaryDir> temp_;
    FakeLauncher launcher_;
    SignalLog log_;
    const QByteArray payload_ = QByteArray(600 * 1024, 'x') + "end";

    QString digest_of(const QByteArray& bytes) const
    {
        return QString::fromStdString(platform::sha256_hex(std::string_view(bytes.constData(), bytes.size())));
    }

    QByteArray manifest(const QString& version, const QString& url, const QString& sha) const
    {
        return QByteArray::fromStdString(Json{
            {"version", version.toStdString()},
            {"url", url.toStdString()},
            {"sha256", sha.toStdString()},
            {"notes", "Fixes"}}.dump());
    }

    Json offer_for(const QString& url, const QString& sha) const
    {
        return Json{{"version", "4.1"},
                    {"url", url.toStdString()},
                    {"sha256", sha.toStdString()},
                    {"notes", ""},
                    {"name", "Tarnwick"}};
    }

    std::unique_ptr<UUPDATER> make(Json settings, UpdaterOptions options = {})
    {
        if (!settings.contains("version"))
            settings["version"] = "4.0.1";
        if (!settings.contains("version_url"))
            settings["version_url"] = server_->url("/manifest.json").toStdString();
        options.launcher = &launcher_;
        options.temp_folder = temp_->path();
        options.executable_folder = temp_->filePath("exe");
        auto updater = std::make_unique<UUPDATER>(settings, temp_->filePath("base"), options);
        log_.record(updater.get(), &UUPDATER::started, "started");
        log_.record(updater.get(), &UUPDATER::checking, "checking");
        log_.record(updater.get(), &UUPDATER::available, "available");
        log_.record(updater.get(), &UUPDATER::downloaded, "downloaded");
        log_.record(updater.get(), &UUPDATER::updated, "updated");
        log_.record(updater.get(), &UUPDATER::complete, "complete");
        log_.record(updater.get(), &UUPDATER::error, "error");
        return updater;
    }

    // Runs a call that must fail and returns its error text.
    template <class F> QString error_of(F&& call)
    {
        try {
            call();
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
        return QStringLiteral("<no error>");
    }

    void deliver() { QCoreApplication::processEvents(); }

private slots:
    void initTestCase()
    {
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS backend");
        identity_ = tarnwick::test::make_certificate();
        tarnwick::test::trust_for_this_process(identity_);
    }

    void init()
    {
        server_ = std::make_unique<HttpsTestServer>(identity_);
        QVERIFY(server_->listen());
        temp_ = std::make_unique<QTemporaryDir>();
        launcher_.installs.clear();
        launcher_.launched_bytes.clear();
        launcher_.processes.clear();
        launcher_.programs.clear();
        launcher_.result = started_result();
        // Reports still queued from an earlier case belong to it.
        QCoreApplication::processEvents();
        log_.entries.clear();
    }

    void cleanup()
    {
        server_.reset();
        temp_.reset();
    }

    void checkOfferingRunningVersionFindsNothing()
    {
        server_->route("/manifest.json",
                       {"200 OK", manifest("v4.0.1", server_->url("/setup.exe"), digest_of(payload_))});
        auto updater = make({});
        QVERIFY(!updater->check_once());
        deliver();
        QCOMPARE(texts_of(log_, "checking"),
                 QStringList{"Checking for updates from " + server_->url("/manifest.json")});
        QCOMPARE(texts_of(log_, "complete"), QStringList{"No updates available. Current version: 4.0.1"});
        QCOMPARE(log_.count("available"), std::size_t(0));
        QCOMPARE(server_->requests_of("/setup.exe"), 0);
    }

    void checkOfferingNewerVersion()
    {
        const QString digest = digest_of(payload_).toUpper();
        server_->route("/manifest.json", {"200 OK", manifest(" 4.1 ", server_->url("/setup.exe"), digest)});
        auto updater = make({});
        const std::optional<Json> offer = updater->check_once();
        QVERIFY(offer);
        const Json expected{{"version", "4.1"},
                            {"url", server_->url("/setup.exe").toStdString()},
                            {"sha256", digest.toLower().toStdString()},
                            {"notes", "Fixes"},
                            {"name", "Tarnwick"}};
        QCOMPARE(QString::fromStdString(offer->dump()), QString::fromStdString(expected.dump()));
        deliver();
        QCOMPARE(log_.of("available").size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(log_.of("available")[0].dump()),
                 QString::fromStdString(Json{{"data", expected}}.dump()));
        QCOMPARE(server_->requests_of("/setup.exe"), 0);
    }

    void checkFailures_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        const QByteArray sha(64, 'a');
        QTest::newRow("not-found") << QByteArray("404 Not Found") << QByteArray("{}")
                                   << "Manifest request failed with HTTP 404";
        QTest::newRow("server-error") << QByteArray("500 Internal Server Error") << QByteArray()
                                      << "Manifest request failed with HTTP 500";
        QTest::newRow("not-json") << QByteArray("200 OK") << QByteArray("<html>") << "invalid JSON message";
        QTest::newRow("not-an-object") << QByteArray("200 OK") << QByteArray("[1]")
                                       << "Update manifest is not a JSON object";
        QTest::newRow("no-version") << QByteArray("200 OK")
                                    << QByteArray(q("{'url':'https://h/a.exe','sha256':'") + sha + "\"}")
                                    << "Update manifest is missing 'version'";
        QTest::newRow("no-digest") << QByteArray("200 OK") << QByteArray(q("{'version':'9','url':'https://h/a.exe'}"))
                                   << "Update manifest is missing a valid SHA-256 digest";
        QTest::newRow("digest-63") << QByteArray("200 OK")
                                   << QByteArray(q("{'version':'9','url':'https://h/a.exe','sha256':'") + sha.left(63) +
                                                 "\"}")
                                   << "Update manifest is missing a valid SHA-256 digest";
    }
    void checkFailures()
    {
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        server_->route("/manifest.json", {status, body});
        auto updater = make({});
        const QString text = error_of([&] { updater->check_once(); });
        QVERIFY2(text.startsWith(error), qPrintable(text));
        deliver();
        QCOMPARE(log_.count("available"), std::size_t(0));
        QCOMPARE(log_.count("complete"), std::size_t(0));
    }

    void notHttpsIsRefusedWithoutRequest_data()
    {
        QTest::addColumn<bool>("manifest");
        QTest::newRow("manifest-address") << true;
        QTest::newRow("installer-address") << false;
    }
    void notHttpsIsRefusedWithoutRequest()
    {
        QFETCH(bool, manifest);
        QTcpServer plain;
        QVERIFY(plain.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        const QString address = QStringLiteral("http://127.0.0.1:%1/file").arg(plain.serverPort());
        auto updater = make({{"version_url", manifest ? address.toStdString() : ""}});
        const QString text = manifest
                                 ? error_of([&] { updater->check_once(); })
                                 : error_of([&] { updater->install_update(offer_for(address, digest_of(payload_))); });
        QCOMPARE(text, "Update address is not an https address with a host: " + address);
        QTest::qWait(0);
        QVERIFY(!plain.hasPendingConnections());
        QCOMPARE(launcher_.install_count(), std::size_t(0));
        QCOMPARE(left_in(temp_->path()), QStringList());
    }

    void redirects_data()
    {
        QTest::addColumn<bool>("to_https");
        QTest::newRow("https-to-https-followed") << true;
        QTest::newRow("https-to-http-refused") << false;
    }
    void redirects()
    {
        QFETCH(bool, to_https);
        QTcpServer plain;
        QVERIFY(plain.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        const QString http_target = QStringLiteral("http://127.0.0.1:%1/manifest.json").arg(plain.serverPort());
        HttpAnswer moved{"302 Found", QByteArray()};
        moved.headers = {"Location: " + (to_https ? QByteArray("/manifest.json") : http_target.toUtf8())};
        server_->route("/old.json", moved);
        server_->route("/manifest.json", {"200 OK", manifest("4.1", server_->url("/setup.exe"), digest_of(payload_))});
        auto updater = make({{"version_url", server_->url("/old.json").toStdString()}});
        if (to_https) {
            QVERIFY(updater->check_once());
            QCOMPARE(server_->requests_of("/manifest.json"), 1);
        } else {
            QCOMPARE(error_of([&] { updater->check_once(); }),
                     "Update redirect to an address that is not https was refused: " + http_target);
            QTest::qWait(0);
            QVERIFY(!plain.hasPendingConnections());
        }
    }

    void downloadsVerifiesAndLaunches_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("silent") << true
                                << QStringList{"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/COMPONENTS=agent",
                                               "/TASKS=startupagent"};
        QTest::newRow("not-silent") << false << QStringList{};
    }
    void downloadsVerifiesAndLaunches()
    {
        QFETCH(bool, silent);
        QFETCH(QStringList, arguments);
        server_->route("/dl/Agent%20Setup.exe", {"200 OK", payload_});
        auto updater = make({{"silent", silent}});
        const QString url = server_->url("/dl/Agent%20Setup.exe?ticket=1");
        const Json offer = offer_for(url, digest_of(payload_));
        updater->install_update(offer);
        deliver();

        QCOMPARE(launcher_.installs.size(), std::size_t(1));
        const platform::LaunchRequest& request = launcher_.installs[0];
        const QString path = QString::fromStdString(request.program);
        QCOMPARE(QFileInfo(path).fileName(), QString("Agent_Setup.exe"));
        QVERIFY(QFileInfo(path).absolutePath().startsWith(temp_->path() + "/tarnwick-update-"));
        QCOMPARE(launcher_.launched_bytes[0], payload_);
        QCOMPARE(as_list(request.arguments), arguments);
        QCOMPARE(QString::fromStdString(request.working_folder), QFileInfo(path).absolutePath());
        QVERIFY(!QFile::exists(path + ".part"));
        // Only its owner may read, change or start the installer.
        QCOMPARE(QFileInfo(path).permissions() &
                     ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        QCOMPARE(texts_of(log_, "checking"),
                 (QStringList{"Downloading update 4.1 from " + url, "Running installer: " + path}));
        const std::vector<Json> progress = log_.of("downloaded");
        QVERIFY(progress.size() >= 3);
        std::int64_t previous = 0;
        for (const Json& p : progress) {
            const Json& d = p["data"];
            QCOMPARE(QString::fromStdString(d["path"].get<std::string>()), path);
            QCOMPARE(d["total"].get<std::int64_t>(), std::int64_t(payload_.size()));
            QVERIFY(d["bytes"].get<std::int64_t>() > previous);
            QVERIFY(d["bytes"].get<std::int64_t>() - previous <= 262144);
            previous = d["bytes"].get<std::int64_t>();
        }
        QCOMPARE(progress.back()["data"]["bytes"].get<std::int64_t>(), std::int64_t(payload_.size()));
        QCOMPARE(progress.back()["data"]["percent"].get<int>(), 100);
        QCOMPARE(texts_of(log_, "complete"), QStringList{"Installer launched"});
        QCOMPARE(QString::fromStdString(log_.of("updated").at(0).dump()),
                 QString::fromStdString(Json{{"data", offer}}.dump()));
        QCOMPARE(log_.kinds().back(), std::string("updated"));
        // The server was asked for the bytes exactly as stored.
        QVERIFY(server_->heads().back().toLower().contains("accept-encoding: identity"));
    }

    void downloadWithoutAnnouncedLength()
    {
        HttpAnswer answer{"200 OK", payload_};
        answer.content_length = -1;
        server_->route("/setup.exe", answer);
        auto updater = make({});
        updater->install_update(offer_for(server_->url("/setup.exe"), digest_of(payload_)));
        deliver();
        const Json last = log_.of("downloaded").back()["data"];
        QCOMPARE(last["total"].get<int>(), 0);
        QVERIFY(last["percent"].is_null());
        QCOMPARE(launcher_.install_count(), std::size_t(1));
    }

    void failedDownloadsLeaveNothing_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("announced");
        QTest::addColumn<QString>("sha");
        QTest::addColumn<QString>("error");
        const QByteArray body(1000, 'y');
        const QString right = digest_of(body);
        QTest::newRow("wrong-digest") << QByteArray("200 OK") << body << qint64(-2) << QString(64, 'a')
                                      << "Downloaded installer failed SHA-256 verification";
        QTest::newRow("short") << QByteArray("200 OK") << body.left(900) << qint64(1000) << right
                               << "Incomplete installer download: expected 1000 bytes, received 900";
        QTest::newRow("empty") << QByteArray("200 OK") << QByteArray() << qint64(-2) << right
                               << "Downloaded installer is empty";
        QTest::newRow("not-found") << QByteArray("404 Not Found") << QByteArray("missing") << qint64(-2) << right
                                   << "Installer request failed with HTTP 404";
        QTest::newRow("offer-without-valid-digest") << QByteArray("200 OK") << body << qint64(-2) << right.left(63)
                                                    << "Update does not include a valid SHA-256 digest";
    }
    void failedDownloadsLeaveNothing()
    {
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, body);
        QFETCH(qint64, announced);
        QFETCH(QString, sha);
        QFETCH(QString, error);
        HttpAnswer answer{status, body};
        if (announced != -2)
            answer.content_length = announced;
        server_->route("/setup.exe", answer);
        auto updater = make({});
        QCOMPARE(error_of([&] { updater->install_update(offer_for(server_->url("/setup.exe"), sha)); }), error);
        QCOMPARE(launcher_.install_count(), std::size_t(0));
        QCOMPARE(left_in(temp_->path()), QStringList());
        QVERIFY(!updater->running_flag());
        deliver();
        QCOMPARE(log_.count("updated"), std::size_t(0));
        QCOMPARE(log_.count("complete"), std::size_t(0));
    }

    void launchFailures_data()
    {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("elevated");
        QTest::addColumn<QString>("error");
        QTest::newRow("approval-cancelled") << int(platform::LaunchResult::Outcome::cancelled) << true
                                            << "Administrator approval for the update was cancelled";
        QTest::newRow("elevated-failure-code") << int(platform::LaunchResult::Outcome::failed) << true
                                               << "Could not launch the update as administrator (code 5, error 2)";
        QTest::newRow("plain-start-failure")
            << int(platform::LaunchResult::Outcome::failed) << false << "Could not start the installer: No such file";
    }
    void launchFailures()
    {
        QFETCH(int, outcome);
        QFETCH(bool, elevated);
        QFETCH(QString, error);
        launcher_.result.outcome = static_cast<platform::LaunchResult::Outcome>(outcome);
        launcher_.result.elevated = elevated;
        launcher_.result.code = 5;
        launcher_.result.system_error = 2;
        launcher_.result.detail = "No such file";
        server_->route("/setup.exe", {"200 OK", payload_});
        auto updater = make({});
        QCOMPARE(error_of([&] { updater->install_update(offer_for(server_->url("/setup.exe"), digest_of(payload_))); }),
                 error);
        QCOMPARE(launcher_.install_count(), std::size_t(1));
        QCOMPARE(left_in(temp_->path()), QStringList());
        deliver();
        QCOMPARE(texts_of(log_, "checking").size(), 2);
        QCOMPARE(log_.count("complete"), std::size_t(0));
        QCOMPARE(log_.count("updated"), std::size_t(0));
    }

    // The running flag goes back to what it was, unless a stop came during the installation.
    void runningFlagAfterInstall_data()
    {
        QTest::addColumn<bool>("loop");
        QTest::addColumn<bool>("stop_midway");
        QTest::newRow("loop-off") << false << false;
        QTest::newRow("loop-on") << true << false;
        QTest::newRow("loop-off-stopped") << false << true;
        QTest::newRow("loop-on-stopped") << true << true;
    }
    void runningFlagAfterInstall()
    {
        QFETCH(bool, loop);
        QFETCH(bool, stop_midway);
        server_->route("/manifest.json",
                       {"200 OK", manifest("4.0.1", server_->url("/setup.exe"), digest_of(payload_))});
        auto updater = make({{"check_interval", 3600}});
        HttpAnswer answer{"200 OK", payload_};
        if (stop_midway) {
            answer.hold_open = true;
            answer.content_length = payload_.size() * 2;
            answer.after_first_piece = [&] { updater->stop(); };
        }
        server_->route("/setup.exe", answer);
        if (loop) {
            updater->start();
            QTRY_COMPARE(texts_of(log_, "complete").size(), 1);
        }
        QCOMPARE(updater->running_flag(), loop);
        const QString text =
            error_of([&] { updater->install_update(offer_for(server_->url("/setup.exe"), digest_of(payload_))); });
        if (stop_midway) {
            QCOMPARE(text, QString("Update download was cancelled"));
            QVERIFY(!updater->running_flag());
            QVERIFY(!updater->isRunning());
            QCOMPARE(launcher_.install_count(), std::size_t(0));
            QCOMPARE(left_in(temp_->path()), QStringList());
        } else {
            QCOMPARE(text, QString("<no error>"));
            QCOMPARE(updater->running_flag(), loop);
            QCOMPARE(updater->isRunning(), loop);
        }
    }

    // The download ends after a stretch without data, and in all once it takes longer than its
    // total bound: the longer of a fixed floor and its length at the least rate.
    void downloadTimeBounds_data()
    {
        QTest::addColumn<bool>("stall");
        QTest::addColumn<bool>("announce");
        QTest::addColumn<int>("idle_ms");
        QTest::addColumn<int>("total_ms");
        QTest::addColumn<qint64>("min_rate");
        QTest::addColumn<QString>("error");
        const qint64 slow = 64 * 1024;
        const qint64 fast = 64 * 1024 * 1024;
        QTest::newRow("stalled-transfer-ends") << true << true << 300 << 60000 << slow << "No data received for 300 ms";
        QTest::newRow("slow-transfer-goes-on") << false << true << 900 << 60000 << slow << "";
        // 600 KiB at 64 KiB/s may take 9 s, longer than the floor.
        QTest::newRow("slow-transfer-within-its-rate") << false << true << 900 << 300 << slow << "";
        QTest::newRow("trickle-past-the-floor")
            << false << true << 900 << 300 << fast << "Installer download did not finish within 300 ms";
        QTest::newRow("trickle-past-the-floor-without-length")
            << false << false << 900 << 300 << fast << "Installer download did not finish within 300 ms";
    }
    void downloadTimeBounds()
    {
        QFETCH(bool, stall);
        QFETCH(bool, announce);
        QFETCH(int, idle_ms);
        QFETCH(int, total_ms);
        QFETCH(qint64, min_rate);
        QFETCH(QString, error);
        HttpAnswer answer{"200 OK", payload_};
        if (stall) {
            answer.content_length = payload_.size() * 2;
            answer.hold_open = true;
        } else {
            // Longer in all than the idle limit, but never silent for that long.
            answer.pieces = 8;
            answer.gap_ms = 150;
        }
        if (!announce)
            answer.content_length = -1;
        server_->route("/setup.exe", answer);
        UpdaterOptions options;
        options.download_timeout = std::chrono::milliseconds(idle_ms);
        options.download_total = std::chrono::milliseconds(total_ms);
        options.download_min_rate = min_rate;
        auto updater = make({}, options);
        const QString url = server_->url("/setup.exe");
        const QString text = error_of([&] { updater->install_update(offer_for(url, digest_of(payload_))); });
        if (error.isEmpty()) {
            QCOMPARE(text, QString("<no error>"));
            QCOMPARE(launcher_.install_count(), std::size_t(1));
        } else {
            QCOMPARE(text, error + " from " + url);
            QCOMPARE(launcher_.install_count(), std::size_t(0));
            QCOMPARE(left_in(temp_->path()), QStringList());
        }
    }

    // The manifest request is bounded as a whole: a server that keeps sending a little at a time
    // does not hold the check.
    void manifestTimeBound_data()
    {
        QTest::addColumn<int>("pieces");
        QTest::addColumn<int>("gap_ms");
        QTest::addColumn<int>("bound_ms");
        QTest::addColumn<QString>("error");
        QTest::newRow("in-pieces-within-the-bound") << 4 << 20 << 20000 << "";
        QTest::newRow("trickle-past-the-bound") << 40 << 50 << 300 << "Manifest request did not finish within 300 ms";
    }
    void manifestTimeBound()
    {
        QFETCH(int, pieces);
        QFETCH(int, gap_ms);
        QFETCH(int, bound_ms);
        QFETCH(QString, error);
        HttpAnswer answer{"200 OK", manifest("4.1", server_->url("/setup.exe"), digest_of(payload_))};
        answer.pieces = pieces;
        answer.gap_ms = gap_ms;
        server_->route("/manifest.json", answer);
        UpdaterOptions options;
        options.manifest_timeout = std::chrono::milliseconds(bound_ms);
        auto updater = make({}, options);
        const QString text = error_of([&] { updater->check_once(); });
        QCOMPARE(text, error.isEmpty() ? QString("<no error>") : error + " from " + server_->url("/manifest.json"));
    }

    // A manifest is a small record: above 1 MiB it is refused, announced or not.
    void manifestSizeCap_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("announce");
        QTest::addColumn<QString>("error");
        const int mib = 1024 * 1024;
        QTest::newRow("exactly-1-MiB") << mib << true << "";
        QTest::newRow("announced-above-1-MiB") << mib + 1 << true << "Update manifest is larger than 1 MiB";
        QTest::newRow("unannounced-above-1-MiB") << mib + 1 << false << "Update manifest is larger than 1 MiB";
    }
    void manifestSizeCap()
    {
        QFETCH(int, size);
        QFETCH(bool, announce);
        QFETCH(QString, error);
        // A valid manifest, its notes padded to the size.
        QByteArray body = manifest("4.1", server_->url("/setup.exe"), digest_of(payload_));
        body.chop(1);
        body += ",\"pad\":\"\"}";
        body.insert(body.size() - 2, QByteArray(size - body.size(), ' '));
        QCOMPARE(body.size(), size);
        HttpAnswer answer{"200 OK", body};
        if (!announce)
            answer.content_length = -1;
        server_->route("/manifest.json", answer);
        auto updater = make({});
        const QString text = error_of([&] { updater->check_once(); });
        QCOMPARE(text, error.isEmpty() ? QString("<no error>") : error);
    }

    // Without any response the failure says what went wrong, as the system reports it.
    void failuresWithoutResponse_data()
    {
        QTest::addColumn<bool>("manifest");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("error");
        for (const bool manifest : {true, false}) {
            const QString prefix = manifest ? "Manifest request failed: " : "Installer request failed: ";
            const char* request = manifest ? "manifest" : "installer";
            QTest::addRow("%s-connection-refused", request) << manifest << "closed" << prefix + "Connection refused";
            QTest::addRow("%s-untrusted-certificate", request)
                << manifest << "untrusted"
                << prefix + "TLS handshake with 127.0.0.1 failed: The certificate is self-signed, and untrusted";
            QTest::addRow("%s-handshake-refused", request)
                << manifest << "hangs-up" << prefix + "TLS handshake with 127.0.0.1 failed: ";
        }
    }
    void failuresWithoutResponse()
    {
        QFETCH(bool, manifest);
        QFETCH(QString, peer);
        QFETCH(QString, error);
        QTcpServer plain;
        QVERIFY(plain.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        // A peer that takes the connection and closes it at once, before any TLS.
        connect(&plain, &QTcpServer::newConnection, &plain, [&plain] {
            while (QTcpSocket* socket = plain.nextPendingConnection()) {
                socket->abort();
                socket->deleteLater();
            }
        });
        HttpsTestServer untrusted(tarnwick::test::make_certificate());
        QVERIFY(untrusted.listen());
        untrusted.set_default({"200 OK", "{}"});
        QString address;
        if (peer == "closed") {
            address = QStringLiteral("https://127.0.0.1:%1/file").arg(plain.serverPort());
            plain.close();
        } else if (peer == "untrusted") {
            address = untrusted.url("/file");
        } else {
            address = QStringLiteral("https://127.0.0.1:%1/file").arg(plain.serverPort());
        }
        auto updater = make({{"version_url", address.toStdString()}});
        const QString text = manifest
                                 ? error_of([&] { updater->check_once(); })
                                 : error_of([&] { updater->install_update(offer_for(address, digest_of(payload_))); });
        // A peer that hangs up gives whatever reason the system saw first.
        if (error.endsWith(": "))
            QVERIFY2(text.startsWith(error) && text.size() > error.size(), qPrintable(text));
        else
            QCOMPARE(text, error);
        QCOMPARE(untrusted.requests(), 0);
        QCOMPARE(launcher_.install_count(), std::size_t(0));
        QCOMPARE(left_in(temp_->path()), QStringList());
    }

    // The private folder of a launched installer goes at the first check after it has ended;
    // while it runs, its folder stays.
    void launchedInstallerFoldersGoOnceEnded()
    {
        server_->route("/manifest.json",
                       {"200 OK", manifest("4.0.1", server_->url("/setup.exe"), digest_of(payload_))});
        server_->route("/setup.exe", {"200 OK", payload_});
        auto updater = make({});
        const Json offer = offer_for(server_->url("/setup.exe"), digest_of(payload_));
        updater->install_update(offer);
        updater->install_update(offer);
        QCOMPARE(launcher_.processes.size(), std::size_t(2));
        const QString first = QFileInfo(QString::fromStdString(launcher_.installs[0].program)).absolutePath();
        const QString second = QFileInfo(QString::fromStdString(launcher_.installs[1].program)).absolutePath();
        QVERIFY(first != second);

        QVERIFY(!updater->check_once());
        QVERIFY(QFileInfo::exists(first));
        QVERIFY(QFileInfo::exists(second));

        launcher_.processes[0]->ended = true;
        QVERIFY(!updater->check_once());
        QVERIFY(!QFileInfo::exists(first));
        QVERIFY(QFileInfo::exists(second));

        launcher_.processes[1]->ended = true;
        QVERIFY(!updater->check_once());
        QCOMPARE(left_in(temp_->path()), QStringList());
    }

    // A check that comes while an installer downloads waits for the download to end.
    void checkWaitsForARunningDownload()
    {
        server_->route("/manifest.json",
                       {"200 OK", manifest("4.0.1", server_->url("/setup.exe"), digest_of(payload_))});
        auto updater = make({});
        std::thread checker;
        std::thread installer;
        // Joined also when a check below fails.
        const auto join = qScopeGuard([&] {
            for (std::thread* t : {&installer, &checker})
                if (t->joinable())
                    t->join();
        });
        std::atomic<bool> checked{false};
        int manifest_requests_during_download = -1;
        HttpAnswer answer{"200 OK", payload_};
        answer.pieces = 2;
        answer.gap_ms = 300;
        answer.after_first_piece = [&] {
            checker = std::thread([&] {
                updater->check_once();
                checked = true;
            });
        };
        answer.after_last_piece = [&] { manifest_requests_during_download = server_->requests_of("/manifest.json"); };
        server_->route("/setup.exe", answer);
        std::atomic<bool> installed{false};
        installer = std::thread([&] {
            updater->install_update(offer_for(server_->url("/setup.exe"), digest_of(payload_)));
            installed = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(installed && checked, 20000);
        QCOMPARE(manifest_requests_during_download, 0);
        QCOMPARE(server_->requests_of("/manifest.json"), 1);
    }

    void loopChecksAndStops()
    {
        server_->route("/manifest.json",
                       {"200 OK", manifest("4.0.1", server_->url("/setup.exe"), digest_of(payload_))});
        auto updater = make({{"check_interval", 3600}});
        QVERIFY(!updater->isRunning());
        updater->start();
        QVERIFY(updater->isRunning());
        QTRY_COMPARE(texts_of(log_, "complete"), QStringList{"No updates available. Current version: 4.0.1"});
        QCOMPARE(texts_of(log_, "started"), QStringList{"Updater running"});
        QCOMPARE(texts_of(log_, "checking"),
                 QStringList{"Checking for updates from " + server_->url("/manifest.json")});
        updater->stop();
        QVERIFY(!updater->isRunning());
        QVERIFY(!updater->running_flag());
        // Started again, it begins with a fresh check.
        updater->start();
        QTRY_COMPARE(texts_of(log_, "complete").size(), 2);
        QCOMPARE(texts_of(log_, "started").size(), 2);
        QCOMPARE(server_->requests_of("/manifest.json"), 2);
    }

    void loopEndsWhenDisabled_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("text");
        QTest::newRow("disabled") << false << "https://127.0.0.1:1/m.json"
                                  << "Updater disabled by configuration";
        QTest::newRow("no-address") << true << ""
                                    << "Updater disabled: no version URL configured";
    }
    void loopEndsWhenDisabled()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, address);
        QFETCH(QString, text);
        auto updater = make({{"auto_update", enabled}, {"version_url", address.toStdString()}});
        QCOMPARE(updater->enabled(), enabled);
        updater->start();
        QTRY_COMPARE(texts_of(log_, "complete"), QStringList{text});
        QTRY_VERIFY(!updater->isRunning());
        QTRY_VERIFY(!updater->running_flag());
        QCOMPARE(texts_of(log_, "started"), QStringList{"Updater running"});
        QCOMPARE(log_.count("checking"), std::size_t(0));
    }

    void loopReportsErrorsAndGoesOn()
    {
        server_->route("/manifest.json", {"404 Not Found", "gone"});
        UpdaterOptions options;
        options.interval_second = std::chrono::milliseconds(1);
        auto updater = make({{"check_interval", 60}}, options);
        updater->start();
        QTRY_VERIFY(log_.count("error") >= 2);
        updater->stop();
        QCOMPARE(texts_of(log_, "error").first(), QString("update error: Manifest request failed with HTTP 404"));
    }

    void loopInstallsAndAStopCancelsIt()
    {
        server_->route("/manifest.json", {"200 OK", manifest("4.1", server_->url("/setup.exe"), digest_of(payload_))});
        auto updater = make({{"check_interval", 3600}, {"auto_update_install", true}});
        HttpAnswer answer{"200 OK", payload_};
        answer.content_length = payload_.size() * 2;
        answer.hold_open = true;
        answer.after_first_piece = [&] { updater->stop(); };
        server_->route("/setup.exe", answer);
        updater->start();
        QTRY_COMPARE(texts_of(log_, "error"), QStringList{"update error: Update download was cancelled"});
        QVERIFY(!updater->isRunning());
        QVERIFY(!updater->running_flag());
        QCOMPARE(log_.count("available"), std::size_t(1));
        QCOMPARE(launcher_.install_count(), std::size_t(0));
        QCOMPARE(left_in(temp_->path()), QStringList());
    }

    void loopInstallsOfferedUpdate()
    {
        server_->route("/manifest.json", {"200 OK", manifest("4.1", server_->url("/setup.exe"), digest_of(payload_))});
        server_->route("/setup.exe", {"200 OK", payload_});
        auto updater = make({{"check_interval", 3600}, {"auto_update_install", true}});
        updater->start();
        QTRY_COMPARE(texts_of(log_, "complete"), QStringList{"Installer launched"});
        QTRY_COMPARE(log_.count("updated"), std::size_t(1));
        QCOMPARE(launcher_.install_count(), std::size_t(1));
        QVERIFY(updater->running_flag());
        updater->stop();
    }

    void updateConfigChangesWhatTheLoopUses()
    {
        auto updater = make({{"auto_update", true}});
        updater->update_config(
            {{"auto_update", false}, {"version_url", " https://other/m.json "}, {"upd_interval", 30}});
        QVERIFY(!updater->enabled());
        QCOMPARE(QString::fromStdString(updater->settings().version_url), QString("https://other/m.json"));
        QCOMPARE(updater->settings().interval, std::int64_t(60));
        QCOMPARE(QString::fromStdString(updater->version()), QString("4.0.1"));
    }

    void externalUpdaterIsFoundInOrder_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("found");
        QTest::newRow("none") << QStringList{} << "";
        QTest::newRow("base-first") << QStringList{"base", "base/update", "exe"} << "base";
        QTest::newRow("update-folder") << QStringList{"base/update", "exe"} << "base/update";
        QTest::newRow("beside-executable") << QStringList{"exe"} << "exe";
    }
    void externalUpdaterIsFoundInOrder()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, found);
        for (const QString& folder : present)
            QVERIFY(tarnwick::test::write_file(temp_->filePath(folder + "/TarnwickUpdater.exe"), "stub"));
        auto updater = make({});
        const std::optional<QString> program = updater->find_external_updater();
        if (found.isEmpty())
            QVERIFY(!program);
        else
            QCOMPARE(program.value_or(""), temp_->filePath(found + "/TarnwickUpdater.exe"));
    }

    void externalUpdaterLaunch_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::newRow("silent-no-console") << true;
        QTest::newRow("not-silent") << false;
    }
    void externalUpdaterLaunch()
    {
        QFETCH(bool, silent);
        auto updater = make({{"silent", silent}});
        const Json offer{
            {"version", "4.1"}, {"url", "https://h/a.exe"}, {"sha256", "s"}, {"notes", "N"}, {"name", "Agent"}};
        updater->launch_external_updater(temp_->filePath("base/TarnwickUpdater.exe"), offer);
        QCOMPARE(launcher_.programs.size(), std::size_t(1));
        const platform::LaunchRequest& request = launcher_.programs[0];
        QCOMPARE(request.hide_console, silent);
        QCOMPARE(request.arguments.size(), std::size_t(2));
        QCOMPARE(QString::fromStdString(request.arguments[0]), QString("--config"));
        const Json config = Json::parse(request.arguments[1]);
        const Json expected{{"name", "Agent"},
                            {"version", "4.1"},
                            {"url", "https://h/a.exe"},
                            {"silent", silent},
                            {"extra", Json{{"notes", "N"}}}};
        QCOMPARE(QString::fromStdString(config.dump()), QString::fromStdString(expected.dump()));
        deliver();
        QCOMPARE(log_.count("updated"), std::size_t(1));
        QCOMPARE(texts_of(log_, "complete"), QStringList{"Updater launched for version 4.1"});
        QCOMPARE(launcher_.install_count(), std::size_t(0));
    }
};

QTEST_GUILESS_MAIN(UpdaterTest)
#include "tst_updater.moc"
