// The updater's pure rules: flags, intervals, versions, manifests, file names and reports.

#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

#include "agent/workers/updater_download.h"
#include "agent/workers/updater_rules.h"
#include "protocol/json_text.h"

using namespace tarnwick;
using namespace tarnwick::agent;

namespace {

// JSON written with single quotes, turned into double quotes.
QByteArray q(const char* text)
{
    return QByteArray(text).replace('\'', '"');
}

Json parsed(const QByteArray& text)
{
    return Json::parse(text.toStdString());
}

QStringList as_list(const std::vector<std::string>& v)
{
    QStringList out;
    for (const auto& s : v)
        out << QString::fromStdString(s);
    return out;
}

} // namespace

class UpdaterRulesTest : public QObject {
    Q_OBJECT

private slots:
    void flagRule_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("expected");
        QTest::newRow("true") << QByteArray("true") << true;
        QTest::newRow("false") << QByteArray("false") << false;
        QTest::newRow("text-one") << QByteArray("\"1\"") << true;
        QTest::newRow("text-yes-padded-upper") << QByteArray("\"  YES \"") << true;
        QTest::newRow("text-on") << QByteArray("\"on\"") << true;
        QTest::newRow("text-enabled") << QByteArray("\"Enabled\"") << true;
        QTest::newRow("text-false") << QByteArray("\"false\"") << false;
        QTest::newRow("text-off") << QByteArray("\"off\"") << false;
        QTest::newRow("text-empty") << QByteArray("\"\"") << false;
        QTest::newRow("number-one") << QByteArray("1") << true;
        QTest::newRow("number-zero") << QByteArray("0") << false;
        QTest::newRow("null") << QByteArray("null") << false;
        QTest::newRow("list") << QByteArray("[0]") << true;
    }
    void flagRule()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, expected);
        QCOMPARE(updater_flag(Json::parse(value.toStdString())), expected);
    }

    void settingsFromRecord_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("version");
        QTest::addColumn<qint64>("interval");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("auto_install");
        QTest::addColumn<bool>("silent");
        QTest::newRow("empty-defaults") << QByteArray("{}") << "0" << qint64(3600) << true << true << true;
        QTest::newRow("nulls-are-missing")
            << QByteArray(q("{'version':null,'check_interval':null,'auto_update':null,'silent':null}")) << "0"
            << qint64(3600) << true << true << true;
        QTest::newRow("stored-values")
            << QByteArray(q("{'version':' 4.0.1 "
                            "','check_interval':7200,'auto_update':false,'auto_update_install':false,'silent':'no'}"))
            << "4.0.1" << qint64(7200) << false << false << false;
        QTest::newRow("interval-ten-raised")
            << QByteArray(q("{'check_interval':10}")) << "0" << qint64(60) << true << true << true;
        QTest::newRow("interval-text") << QByteArray(q("{'check_interval':' 900 '}")) << "0" << qint64(900) << true
                                       << true << true;
        QTest::newRow("empty-check-uses-upd")
            << QByteArray(q("{'check_interval':'','upd_interval':120}")) << "0" << qint64(120) << true << true << true;
        QTest::newRow("not-a-number-default")
            << QByteArray(q("{'check_interval':'soon'}")) << "0" << qint64(3600) << true << true << true;
        QTest::newRow("negative-raised") << QByteArray(q("{'upd_interval':-5}")) << "0" << qint64(60) << true << true
                                         << true;
        QTest::newRow("flags-as-text") << QByteArray(q("{'auto_update':'enabled','auto_update_install':'0'}")) << "0"
                                       << qint64(3600) << true << false << true;
    }
    void settingsFromRecord()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, version);
        QFETCH(qint64, interval);
        QFETCH(bool, enabled);
        QFETCH(bool, auto_install);
        QFETCH(bool, silent);
        const UpdaterSettings s = updater_settings_from(Json::parse(record.toStdString()));
        QCOMPARE(QString::fromStdString(s.version), version);
        QCOMPARE(s.interval, interval);
        QCOMPARE(s.enabled, enabled);
        QCOMPARE(s.auto_install, auto_install);
        QCOMPARE(s.silent, silent);
    }

    void changesApplyOnlyGivenKeys_data()
    {
        QTest::addColumn<QByteArray>("changes");
        QTest::addColumn<QString>("version_url");
        QTest::addColumn<qint64>("interval");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("auto_install");
        QTest::addColumn<bool>("silent");
        QTest::newRow("nothing") << QByteArray("{}") << "https://u/m.json" << qint64(600) << true << false << true;
        QTest::newRow("address") << QByteArray(q("{'version_url':' https://v/x.json '}")) << "https://v/x.json"
                                 << qint64(600) << true << false << true;
        QTest::newRow("interval-both-keys") << QByteArray(q("{'check_interval':900,'upd_interval':900}"))
                                            << "https://u/m.json" << qint64(900) << true << false << true;
        QTest::newRow("interval-empty-keeps") << QByteArray(q("{'check_interval':'','upd_interval':null}"))
                                              << "https://u/m.json" << qint64(600) << true << false << true;
        QTest::newRow("interval-small-raised")
            << QByteArray(q("{'upd_interval':5}")) << "https://u/m.json" << qint64(60) << true << false << true;
        QTest::newRow("flags") << QByteArray(q("{'auto_update':false,'auto_update_install':true}"))
                               << "https://u/m.json" << qint64(600) << false << true << true;
        QTest::newRow("stored-silent-key") << QByteArray(q("{'auto_update_silent':false}")) << "https://u/m.json"
                                           << qint64(600) << true << false << false;
        QTest::newRow("silent-wins-over-stored-key") << QByteArray(q("{'silent':true,'auto_update_silent':false}"))
                                                     << "https://u/m.json" << qint64(600) << true << false << true;
    }
    void changesApplyOnlyGivenKeys()
    {
        QFETCH(QByteArray, changes);
        QFETCH(QString, version_url);
        QFETCH(qint64, interval);
        QFETCH(bool, enabled);
        QFETCH(bool, auto_install);
        QFETCH(bool, silent);
        UpdaterSettings s = updater_settings_from(parsed(q("{'version_url':'https://u/m.json','app_url':'https://u/"
                                                           "a.exe','version':'4.0.1','check_interval':600,'auto_update'"
                                                           ":true,'auto_update_install':false,'silent':true}")));
        apply_update_changes(s, Json::parse(changes.toStdString()));
        QCOMPARE(QString::fromStdString(s.version_url), version_url);
        QCOMPARE(QString::fromStdString(s.app_url), QString("https://u/a.exe"));
        QCOMPARE(QString::fromStdString(s.version), QString("4.0.1"));
        QCOMPARE(s.interval, interval);
        QCOMPARE(s.enabled, enabled);
        QCOMPARE(s.auto_install, auto_install);
        QCOMPARE(s.silent, silent);
    }

    void parsesVersions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("numbers");
        QTest::newRow("plain") << "4.0.1" << QStringList{"4", "0", "1"};
        QTest::newRow("leading-v-and-blanks") << "  vV4.1 " << QStringList{"4", "1"};
        QTest::newRow("pre-release-digits") << "4.0.1-beta2" << QStringList{"4", "0", "1", "2"};
        QTest::newRow("build-digits-joined") << "4.0.1+build.5a7" << QStringList{"4", "0", "1", "57"};
        QTest::newRow("build-without-digits") << "4.0.1+abc" << QStringList{"4", "0", "1", "0"};
        QTest::newRow("plus-in-build-kept-whole") << "1+2+3" << QStringList{"1", "23"};
        QTest::newRow("leading-zeros") << "04.007" << QStringList{"4", "7"};
        QTest::newRow("no-number") << "latest" << QStringList{"0"};
        QTest::newRow("empty") << "" << QStringList{"0"};
        QTest::newRow("longer-than-64-bits")
            << "1.123456789012345678901234567890" << QStringList{"1", "123456789012345678901234567890"};
    }
    void parsesVersions()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, numbers);
        QCOMPARE(as_list(parse_version(text.toStdString())), numbers);
    }

    void comparesVersions_data()
    {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("running");
        QTest::addColumn<bool>("newer");
        QTest::newRow("patch-ten-over-nine") << "4.0.10"
                                             << "4.0.9" << true;
        QTest::newRow("nine-not-over-ten") << "4.0.9"
                                           << "4.0.10" << false;
        QTest::newRow("same") << "4.0.1"
                              << "4.0.1" << false;
        QTest::newRow("v-prefix-equals-padded") << "v4.1"
                                                << "4.1.0" << false;
        QTest::newRow("padded-equals-short") << "4.1.0"
                                             << "4.1" << false;
        QTest::newRow("build-over-plain") << "4.0.1+5"
                                          << "4.0.1" << true;
        QTest::newRow("beta-counts-as-fourth") << "4.0.1-beta2"
                                               << "4.0.1.1" << true;
        QTest::newRow("beta-equals-fourth") << "4.0.1-beta2"
                                            << "4.0.1.2" << false;
        QTest::newRow("major") << "5"
                               << "4.9.9" << true;
        QTest::newRow("older") << "3.9"
                               << "4.0.1" << false;
        QTest::newRow("any-over-nothing") << "0.0.1"
                                          << "0" << true;
        QTest::newRow("huge-numbers") << "1.100000000000000000000"
                                      << "1.99999999999999999999" << true;
    }
    void comparesVersions()
    {
        QFETCH(QString, offered);
        QFETCH(QString, running);
        QFETCH(bool, newer);
        QCOMPARE(is_newer(offered.toStdString(), running.toStdString()), newer);
    }

    void readsManifests_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QByteArray>("offer");
        const QByteArray digest(64, 'A');
        QTest::newRow("full") << QByteArray(q("{'version':' 4.1 ','url':'https://h/a.exe','sha256':' ") + digest +
                                            q(" ','notes':'Fixes','name':'Agent','other':1}"))
                              << ""
                              << QByteArray(q("{'version':'4.1','url':'https://h/a.exe','sha256':'") +
                                            digest.toLower() + q("','notes':'Fixes','name':'Agent'}"));
        QTest::newRow("app-url-key-and-defaults")
            << QByteArray(q("{'version':'4.1','app_url':'https://h/b.exe','sha256':'") + digest + q("'}")) << ""
            << QByteArray(q("{'version':'4.1','url':'https://h/b.exe','sha256':'") + digest.toLower() +
                          q("','notes':'','name':'Tarnwick'}"));
        QTest::newRow("configured-app-url")
            << QByteArray(q("{'version':'4.1','sha256':'") + digest + q("'}")) << ""
            << QByteArray(q("{'version':'4.1','url':'https://conf/setup.exe','sha256':'") + digest.toLower() +
                          q("','notes':'','name':'Tarnwick'}"));
        QTest::newRow("missing-version") << QByteArray(q("{'version':'  ','sha256':'x'}"))
                                         << "Update manifest is missing 'version'" << QByteArray();
        QTest::newRow("missing-digest") << QByteArray(q("{'version':'4.1'}"))
                                        << "Update manifest is missing a valid SHA-256 digest" << QByteArray();
        QTest::newRow("digest-63-digits") << QByteArray(q("{'version':'4.1','sha256':'") + digest.left(63) + q("'}"))
                                          << "Update manifest is missing a valid SHA-256 digest" << QByteArray();
        QTest::newRow("digest-not-hex") << QByteArray(q("{'version':'4.1','sha256':'") + QByteArray(64, 'g') + q("'}"))
                                        << "Update manifest is missing a valid SHA-256 digest" << QByteArray();
        QTest::newRow("not-an-object") << QByteArray(q("['4.1']")) << "Update manifest is not a JSON object"
                                       << QByteArray();
    }
    void readsManifests()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(QString, error);
        QFETCH(QByteArray, offer);
        try {
            const Json built =
                build_offer(read_manifest(Json::parse(manifest.toStdString()), "https://conf/setup.exe"));
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(QString::fromStdString(built.dump()),
                     QString::fromStdString(Json::parse(offer.toStdString()).dump()));
        } catch (const std::runtime_error& e) {
            QCOMPARE(QString::fromUtf8(e.what()), error);
        }
    }

    void missingInstallerAddressFails()
    {
        try {
            read_manifest(parsed(q("{'version':'4.1','url':'','sha256':'x'}")), " ");
            QFAIL("no error");
        } catch (const std::runtime_error& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QString("Update manifest is missing installer 'url'"));
        }
    }

    void installerFileNames_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "https://h/dl/Tarnwick_Setup_4.1.exe"
                               << "Tarnwick_Setup_4.1.exe";
        QTest::newRow("query-dropped") << "https://h/dl/setup.exe?token=1/2"
                                       << "setup.exe";
        QTest::newRow("fragment-dropped") << "https://h/dl/setup.exe#x"
                                          << "setup.exe";
        QTest::newRow("no-segment") << "https://h/"
                                    << "Tarnwick_Setup.exe";
        QTest::newRow("no-path") << "https://h"
                                 << "Tarnwick_Setup.exe";
        QTest::newRow("blank-decoded-replaced") << "https://h/Tarnwick%20Setup.exe"
                                                << "Tarnwick_Setup.exe";
        QTest::newRow("encoded-slash") << "https://h/a%2F..%2F..%2Fevil.exe"
                                       << "Tarnwick_Setup.exe";
        QTest::newRow("encoded-backslash") << "https://h/..%5Cevil.exe"
                                           << "Tarnwick_Setup.exe";
        QTest::newRow("encoded-nul") << "https://h/setup.exe%00.txt"
                                     << "Tarnwick_Setup.exe";
        QTest::newRow("leading-dots") << "https://h/..setup.exe"
                                      << "setup.exe";
        QTest::newRow("only-dots") << "https://h/.."
                                   << "Tarnwick_Setup.exe";
        QTest::newRow("drive-colon") << "https://h/C:evil.exe"
                                     << "C_evil.exe";
        QTest::newRow("device-name") << "https://h/NUL.exe"
                                     << "Tarnwick_Setup.exe";
        QTest::newRow("com-port") << "https://h/com1.txt"
                                  << "Tarnwick_Setup.exe";
        QTest::newRow("trailing-dot") << "https://h/setup.exe."
                                      << "setup.exe";
        QTest::newRow("nothing-safe") << "https://h/%E2%98%83"
                                      << "Tarnwick_Setup.exe";
        QTest::newRow("too-long") << "https://h/" + QString(200, 'a') + ".exe"
                                  << "Tarnwick_Setup.exe";
    }
    void installerFileNames()
    {
        QFETCH(QString, url);
        QFETCH(QString, name);
        QCOMPARE(QString::fromStdString(installer_file_name(url.toStdString())), name);
    }

    void installerArguments()
    {
        QCOMPARE(as_list(installer_arguments(true)), (QStringList{"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                                                                  "/COMPONENTS=agent", "/TASKS=startupagent"}));
        QVERIFY(installer_arguments(false).empty());
    }

    void downloadProgress_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("percent");
        QTest::newRow("fraction-dropped") << qint64(999) << qint64(1000) << "99";
        QTest::newRow("whole") << qint64(1000) << qint64(1000) << "100";
        QTest::newRow("none-announced") << qint64(512) << qint64(0) << "null";
    }
    void downloadProgress()
    {
        QFETCH(qint64, bytes);
        QFETCH(qint64, total);
        QFETCH(QString, percent);
        const Json p = download_progress("/t/setup.exe", bytes, total);
        QCOMPARE(QString::fromStdString(p.dump()),
                 QString(q("{'path':'/t/setup.exe','bytes':%1,'total':%2,'percent':%3}"))
                     .arg(bytes)
                     .arg(total)
                     .arg(percent));
    }

    void externalUpdaterConfig()
    {
        const Json offer =
            parsed(q("{'version':'4.1','url':'https://h/a.exe','sha256':'x','notes':'N','name':'Agent'}"));
        QCOMPARE(QString::fromStdString(external_updater_config(offer, false)),
                 QString(q("{'name': 'Agent', 'version': '4.1', 'url': 'https://h/a.exe', 'silent': false, "
                           "'extra': {'notes': 'N'}}")));
    }

    void httpsAddresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("https");
        QTest::newRow("https") << "https://updates.example/m.json" << true;
        QTest::newRow("upper-scheme") << "HTTPS://h/m.json" << true;
        QTest::newRow("http") << "http://h/m.json" << false;
        QTest::newRow("no-host") << "https:///m.json" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("relative") << "/m.json" << false;
        QTest::newRow("empty") << "" << false;
    }
    void httpsAddresses()
    {
        QFETCH(QString, url);
        QFETCH(bool, https);
        QCOMPARE(is_https_address(url.toStdString()), https);
    }

    // Chunks past an announced length are refused before they reach the disk.
    void downloadRefusesMoreThanAnnounced()
    {
        QTemporaryDir root;
        InstallerDownload file(root.path(), "setup.exe");
        QVERIFY(!file.write(QByteArray(8, 'a'), 10));
        const std::optional<std::string> refused = file.write(QByteArray(5, 'b'), 10);
        QVERIFY(refused);
        QCOMPARE(QString::fromStdString(*refused),
                 QString("Installer download is larger than announced: expected 10 bytes, received more than that"));
        QCOMPARE(file.received(), 8);
        file.finish();
        QCOMPARE(QFileInfo(file.final_path()).size(), 8);
    }

    // The partial file is always new: a file or link planted at its path is never written.
    void downloadFolderIsPrivateAndRemoved()
    {
        QTemporaryDir root;
        QString folder;
        {
            InstallerDownload file(root.path(), "setup.exe");
            folder = QFileInfo(file.part_path()).absolutePath();
            QVERIFY(folder.startsWith(root.path() + "/tarnwick-update-"));
            QCOMPARE(QFileInfo(folder).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                                        QFileDevice::WriteGroup | QFileDevice::WriteOther),
                     QFileDevice::Permissions());
            QVERIFY(QFile::exists(file.part_path()));
        }
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(QDir(root.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }
};

QTEST_GUILESS_MAIN(UpdaterRulesTest)
#include "tst_updater_rules.moc"
