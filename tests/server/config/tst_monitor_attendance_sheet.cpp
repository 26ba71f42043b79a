#include <QtTest>

#include "protocol/json_text.h"
#include "server/config/attendance_sheet.h"

using namespace tarnwick;
using namespace tarnwick::monitor;

namespace {

QByteArray read_all(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return f.readAll();
}

Json metadata()
{
    Json m = Json::object();
    m["Venue"] = "Lab 3"; // order of the given keys does not matter
    m["Attendance Session"] = "session-0123456789ab";
    m["Module Code"] = "CS101";
    m["Module"] = "Programming, Part 1";
    m["Group"] = "A";
    m["Block"] = 2;
    m["Date"] = "2026-03-04";
    m["Time"] = "09:00";
    m["Type"] = "Lab";
    m["Unknown label"] = "dropped";
    return m;
}

Json row(const char* number, const char* last_name, const char* note)
{
    Json r = Json::object();
    r["studentNumber"] = number;
    r["lastName"] = last_name;
    r["initials"] = "J";
    r["status"] = "present";
    r["note"] = note;
    r["markedAt"] = "2026-03-04 09:03:10";
    r["scanSource"] = "PC-07";
    return r;
}

const QByteArray NEW_SHEET = "\xEF\xBB\xBF"
                             "Attendance Session,session-0123456789ab\r\n"
                             "Brindlemark Format,1\r\n"
                             "Module Code,CS101\r\n"
                             "Module,\"Programming, Part 1\"\r\n"
                             "Group,A\r\n"
                             "Block,2\r\n"
                             "Date,2026-03-04\r\n"
                             "Time,09:00\r\n"
                             "Type,Lab\r\n"
                             "Venue,Lab 3\r\n"
                             "\r\n"
                             "studentNumber,lastName,initials,status,note,markedAt,scanSource\r\n"
                             "20231234,Doe,J,present,,2026-03-04 09:03:10,PC-07\r\n";

} // namespace

class TestMonitorAttendanceSheet : public QObject {
    Q_OBJECT
private slots:
    void newSheetGetsMarkMetadataAndHeader()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("sheets/2026/CS101.csv");
        QCOMPARE(append_brindlemark_attendance(path, metadata(), row("20231234", "Doe", "")), path);
        QCOMPARE(read_all(path), NEW_SHEET);
        QCOMPARE(read_all(path).count("\r\n"), 13);
    }

    void laterRowsAreAppendedWithoutMarkOrMetadata()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("CS101.csv");
        append_brindlemark_attendance(path, metadata(), row("20231234", "Doe", ""));
        Json other = metadata();
        other["Module Code"] = "XX999";
        append_brindlemark_attendance(path, other, row("20239999", "M\xC3\xBCller", "late"));
        QCOMPARE(read_all(path), NEW_SHEET + "20239999,M\xC3\xBCller,J,present,late,2026-03-04 09:03:10,PC-07\r\n");
    }

    void emptyFileCountsAsNew()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("CS101.csv");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        append_brindlemark_attendance(path, metadata(), row("20231234", "Doe", ""));
        QCOMPARE(read_all(path), NEW_SHEET);
    }

    void fieldsAreQuotedOnlyWhenNeeded_data()
    {
        QTest::addColumn<QByteArray>("note");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("plain") << QByteArray("on time") << QByteArray("on time");
        QTest::newRow("separators-and-comma")
            << QByteArray("PC swap; seat 4; late, 5 min") << QByteArray("\"PC swap; seat 4; late, 5 min\"");
        QTest::newRow("double-quote") << QByteArray("said \"hi\"") << QByteArray("\"said \"\"hi\"\"\"");
        QTest::newRow("line-feed") << QByteArray("two\nlines") << QByteArray("\"two\nlines\"");
        QTest::newRow("carriage-return") << QByteArray("a\rb") << QByteArray("\"a\rb\"");
        QTest::newRow("semicolon-only") << QByteArray("a; b") << QByteArray("a; b");
        QTest::newRow("single-quote") << QByteArray("it's") << QByteArray("it's");
    }
    void fieldsAreQuotedOnlyWhenNeeded()
    {
        QFETCH(QByteArray, note);
        QFETCH(QByteArray, written);
        QTemporaryDir tmp;
        const QString path = tmp.filePath("s.csv");
        append_brindlemark_attendance(path, metadata(), row("1", "Doe", note.constData()));
        const QByteArray bytes = read_all(path);
        QVERIFY2(bytes.endsWith("\r\n1,Doe,J,present," + written + ",2026-03-04 09:03:10,PC-07\r\n"),
                 bytes.constData());
    }

    // Whatever a cell holds and whoever wrote it (a student at a PC, the lecturer at the console),
    // a spreadsheet opening the sheet never runs it as a formula.
    void everyCellThatReadsAsAFormulaIsNeutralised_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("equals") << QByteArray("=cmd|' /C calc'!A0") << QByteArray("'=cmd|' /C calc'!A0");
        QTest::newRow("plus") << QByteArray("+44 20") << QByteArray("'+44 20");
        QTest::newRow("minus") << QByteArray("-2+3") << QByteArray("'-2+3");
        QTest::newRow("at") << QByteArray("@SUM(A1)") << QByteArray("'@SUM(A1)");
        QTest::newRow("tab") << QByteArray("\t=1") << QByteArray("'\t=1");
        QTest::newRow("carriage-return") << QByteArray("\r=1") << QByteArray("\"'\r=1\"");
        QTest::newRow("formula-with-comma")
            << QByteArray("=HYPERLINK(\"x\",\"y\")") << QByteArray("\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\"");
        QTest::newRow("inside-is-harmless") << QByteArray("B2=room") << QByteArray("B2=room");
        QTest::newRow("apostrophe-already") << QByteArray("'=1") << QByteArray("'=1");
    }
    void everyCellThatReadsAsAFormulaIsNeutralised()
    {
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, written);
        Json meta = Json::object();
        for (const char* label : METADATA_FIELDS)
            meta[label] = value.toStdString();
        Json cells = Json::object();
        for (const char* column : BRINDLEMARK_HEADERS)
            cells[column] = value.toStdString();
        QTemporaryDir tmp;
        const QString path = tmp.filePath("s.csv");
        append_brindlemark_attendance(path, meta, cells);
        // A second row, which goes to an existing sheet.
        append_brindlemark_attendance(path, meta, cells);

        QByteArray expected = "\xEF\xBB\xBF";
        for (const char* label : METADATA_FIELDS)
            expected += QByteArray(label) + ',' + written + "\r\n";
        expected += "\r\nstudentNumber,lastName,initials,status,note,markedAt,scanSource\r\n";
        QByteArray line;
        for (std::size_t i = 0; i < BRINDLEMARK_HEADERS.size(); ++i)
            line += (i ? "," : "") + written;
        expected += line + "\r\n" + line + "\r\n";
        QCOMPARE(read_all(path), expected);
    }

    void rowKeepsOnlyTheHeaderColumns()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("s.csv");
        const Json r = protocol::parse_json_text(
            R"({"pc_name": "PC-07", "scanSource": "PC-07", "status": "present", "studentNumber": 42, "lastName": null})");
        append_brindlemark_attendance(path, Json::object(), r);
        const QByteArray bytes = read_all(path);
        QVERIFY2(bytes.endsWith("\r\nstudentNumber,lastName,initials,status,note,markedAt,scanSource\r\n"
                                "42,,,present,,,PC-07\r\n"),
                 bytes.constData());
        QVERIFY(!bytes.contains("pc_name"));
    }

    void metadataDefaultsToFormatOne()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("s.csv");
        append_brindlemark_attendance(path, Json{{"Module", "Networks"}}, Json::object());
        const QByteArray expected = "\xEF\xBB\xBF"
                                    "Attendance Session,\r\n"
                                    "Brindlemark Format,1\r\n"
                                    "Module Code,\r\n"
                                    "Module,Networks\r\n"
                                    "Group,\r\nBlock,\r\nDate,\r\nTime,\r\nType,\r\nVenue,\r\n"
                                    "\r\n"
                                    "studentNumber,lastName,initials,status,note,markedAt,scanSource\r\n"
                                    ",,,,,,\r\n";
        QCOMPARE(read_all(path), expected);
        // A given format is written as given.
        const QString second = tmp.filePath("t.csv");
        append_brindlemark_attendance(second, Json{{"Brindlemark Format", 2}}, Json::object());
        QVERIFY(read_all(second).contains("\r\nBrindlemark Format,2\r\n"));
    }

    void unwritablePlaceFails()
    {
        QTemporaryDir tmp;
        {
            QFile blocker(tmp.filePath("blocker"));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, append_brindlemark_attendance(tmp.filePath("blocker/s.csv"),
                                                                                   Json::object(), Json::object()));
        // A folder where the sheet should be.
        QDir().mkpath(tmp.filePath("sheet.csv"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, append_brindlemark_attendance(tmp.filePath("sheet.csv"),
                                                                                   Json::object(), Json::object()));
    }
};

QTEST_GUILESS_MAIN(TestMonitorAttendanceSheet)
#include "tst_monitor_attendance_sheet.moc"
