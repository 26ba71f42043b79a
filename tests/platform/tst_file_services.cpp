#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <fstream>

#include "platform/file_path.h"
#include "platform/own_executable.h"
#include "platform/system_folders.h"
#include "platform/system_kind.h"

using namespace tarnwick;

class FileServicesTest : public QObject {
    Q_OBJECT

private slots:
    void pathsKeepTheirNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("ascii") << "notes.txt";
        QTest::newRow("accents") << QString::fromUtf8("Übung é.txt");
        QTest::newRow("cyrillic-and-cjk") << QString::fromUtf8("файл 試験.txt");
    }
    void pathsKeepTheirNames()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(name);
        const std::filesystem::path native = platform::to_fs_path(path);
        QCOMPARE(platform::from_fs_path(native), path);
        // The file made through the std::filesystem path is the one Qt sees under the name.
        std::ofstream(native) << "x";
        QVERIFY(QFileInfo::exists(path));
    }

    void namesCompareAsTheSystemDoes()
    {
        QCOMPARE(platform::file_name_case(), Qt::CaseSensitive);
        QVERIFY(!platform::running_on_windows());
    }

    void ownExecutableIsThisTest()
    {
        QCOMPARE(platform::from_fs_path(platform::own_executable_path()), QCoreApplication::applicationFilePath());
    }

    void rootFileSystemIsTheSystemDrive()
    {
        QVERIFY(platform::on_system_drive("/"));
        // A path not made yet is judged by the nearest folder that exists.
        QVERIFY(platform::on_system_drive("/no-such-folder/below/it"));
        const auto folders = platform::system_folders();
        for (const char* folder : {"/", "/etc", "/usr", "/var"})
            QVERIFY2(std::find(folders.begin(), folders.end(), folder) != folders.end(), folder);
    }
};

QTEST_GUILESS_MAIN(FileServicesTest)
#include "tst_file_services.moc"
