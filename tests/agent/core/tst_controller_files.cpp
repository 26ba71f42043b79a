// File sending, receipts, screenshots and the screen stream of the controller, on fakes.

#include <QDateTime>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <system_error>

#include "agent/core/command_params.h"
#include "agent/core/file_stream_commands.h"
#include "platform/thread_entry.h"
#include "tests/agent/core/files_rig.h"

using namespace tarnwick;
using namespace tarnwick::agent;
using namespace tarnwick::agent::testing;

namespace {

std::vector<Json> of_type(const std::vector<Json>& messages, const std::string& type)
{
    std::vector<Json> out;
    for (const auto& m : messages)
        if (protocol::string_or(m, "type") == type)
            out.push_back(m);
    return out;
}

std::string bytes_of(std::size_t size)
{
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 31 + 7) & 0xFF);
    return out;
}

// The files and stream family on its own, over the rig's transport.
struct StreamFamily {
    FilesTransport transport;
    std::atomic<int> next_id{0};
    ControllerContext context{"LAB-PC07", &transport, std::make_shared<ManualClock>(), [this](std::string_view prefix) {
                                  return std::string(prefix) + "-" + std::to_string(next_id.fetch_add(1) + 1);
                              }};
    std::unique_ptr<FileStreamCommands> files;

    explicit StreamFamily(FileServices services)
    {
        if (!services.capture_screen)
            services.capture_screen = [] { return solid_screen(640, 360); };
        services.stream_pause = [](std::chrono::milliseconds) { return std::chrono::milliseconds(1); };
        context.set_file_services(std::move(services));
        files = std::make_unique<FileStreamCommands>(context);
    }
};

} // namespace

class TestControllerFiles : public QObject {
    Q_OBJECT

private slots:
    void sendsChunkTable_data()
    {
        QTest::addColumn<bool>("from_disk");
        QTest::addColumn<int>("size");
        QTest::addColumn<QList<int>>("chunk_lengths");
        for (bool disk : {false, true}) {
            const char* how = disk ? "disk" : "memory";
            QTest::addRow("%s-empty", how) << disk << 0 << QList<int>{};
            QTest::addRow("%s-exactly-one-chunk", how) << disk << 36864 << QList<int>{49152};
            QTest::addRow("%s-one-byte-more", how) << disk << 36865 << QList<int>{49152, 4};
            QTest::addRow("%s-three-chunks", how) << disk << 80000 << QList<int>{49152, 49152, 8364};
        }
    }
    void sendsChunkTable()
    {
        QFETCH(bool, from_disk);
        QFETCH(int, size);
        QFETCH(QList<int>, chunk_lengths);
        FilesRig rig;
        const std::string bytes = bytes_of(static_cast<std::size_t>(size));
        std::int64_t chunks = 0;
        if (from_disk) {
            const QString path = rig.write("out/data.bin", QByteArray::fromStdString(bytes));
            chunks = rig.controller->_send_path_as_file("collect-1", "collected_file", "data.bin", path.toStdString(),
                                                        "application/octet-stream", FilesRig::monitor());
        } else {
            chunks = rig.controller->_send_bytes_as_file("shot-1", "screenshot", "data.bin", bytes, "image/png");
        }
        const std::string id = from_disk ? "collect-1" : "shot-1";
        QCOMPARE(chunks, static_cast<std::int64_t>(chunk_lengths.size()));

        const auto messages = rig.transport.of_file(id);
        QCOMPARE(messages.size(), static_cast<std::size_t>(chunk_lengths.size() + 2));
        const Json& start = messages.front();
        QCOMPARE(protocol::string_or(start, "type"), std::string("file_start"));
        QCOMPARE(start.value("size", -1), size);
        QCOMPARE(protocol::string_or(start, "sha256"), platform::sha256_hex(bytes));
        QCOMPARE(protocol::string_or(start, "mime_type"),
                 std::string(from_disk ? "application/octet-stream" : "image/png"));
        QCOMPARE(protocol::string_or(start, "pc_name"), std::string("LAB-PC07"));
        for (int i = 0; i < chunk_lengths.size(); ++i) {
            const Json& chunk = messages[static_cast<std::size_t>(i + 1)];
            QCOMPARE(protocol::string_or(chunk, "type"), std::string("file_chunk"));
            QCOMPARE(chunk.value("index", -1), i);
            QCOMPARE(static_cast<int>(protocol::string_or(chunk, "data").size()), chunk_lengths[i]);
        }
        QCOMPARE(protocol::string_or(messages.back(), "type"), std::string("file_end"));
        QCOMPARE(messages.back().value("chunks", -1), chunk_lengths.size());
        QCOMPARE(rig.reassemble(id), bytes);

        // Targeted transfers go to their monitor only; the others to every monitor.
        for (const auto& s : rig.transport.sent())
            QCOMPARE(s.to_all, !from_disk);
        const Json receipt = rig.controller->file_receipts().value(id, Json::object());
        QCOMPARE(protocol::string_or(receipt, "state"), std::string("awaiting_confirmation"));
        QCOMPARE(receipt.value("size", -1), size);
    }

    void targetedTransferToGoneMonitorSendsNothing()
    {
        FilesRig rig;
        rig.transport.close_connection("mon-a");
        const QString path = rig.write("a.txt", "hello");
        try {
            rig.controller->_send_path_as_file("collect-1", "collected_file", "a.txt", path.toStdString(),
                                               "application/octet-stream", FilesRig::monitor("mon-a"));
            QFAIL("the transfer should fail");
        } catch (const FileIoError& e) {
            QCOMPARE(std::string(e.what()), std::string("File transfer failed while sending metadata"));
        }
        QVERIFY(rig.transport.sent().empty());
        QVERIFY(rig.controller->file_receipts().empty());
    }

    void sendFailures_data()
    {
        QTest::addColumn<QString>("fail_type");
        QTest::addColumn<int>("fail_index");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("receipt_state");
        QTest::newRow("metadata") << "file_start" << -1 << "File transfer failed while sending metadata"
                                  << "";
        QTest::newRow("second-chunk") << "file_chunk" << 1 << "File transfer failed while sending chunk 1"
                                      << "";
        QTest::newRow("completion") << "file_end" << -1 << "File transfer failed while sending completion"
                                    << "send_failed";
    }
    void sendFailures()
    {
        QFETCH(QString, fail_type);
        QFETCH(int, fail_index);
        QFETCH(QString, error);
        QFETCH(QString, receipt_state);
        FilesRig rig;
        rig.transport.before_send = [&](const Json& m) {
            const bool hit = protocol::string_or(m, "type") == fail_type.toStdString() &&
                             (fail_index < 0 || m.value("index", -2) == fail_index);
            rig.transport.accept_sends = !hit;
        };
        try {
            rig.controller->_send_bytes_as_file("f-1", "screenshot", "s.png", bytes_of(80000), "image/png");
            QFAIL("the transfer should fail");
        } catch (const FileIoError& e) {
            QCOMPARE(QString::fromStdString(e.what()), error);
        }
        const Json receipts = rig.controller->file_receipts();
        if (receipt_state.isEmpty()) {
            QVERIFY(receipts.empty());
        } else {
            QCOMPARE(QString::fromStdString(protocol::string_or(receipts.value("f-1", Json::object()), "state")),
                     receipt_state);
            QCOMPARE(
                protocol::string_or(rig.controller->get_status().value("latest_file_receipt", Json::object()), "state"),
                receipt_state.toStdString());
        }
    }

    void fileGrowingAfterHashSendsOnlyAnnouncedSize()
    {
        FilesRig rig;
        const std::string original = bytes_of(40000);
        const QString path = rig.write("grow.bin", QByteArray::fromStdString(original));
        rig.transport.before_send = [&](const Json& m) {
            if (protocol::string_or(m, "type") == "file_start") {
                QFile f(path);
                QVERIFY(f.open(QIODevice::Append));
                f.write(QByteArray(100000, 'z'));
            }
        };
        const auto chunks =
            rig.controller->_send_path_as_file("collect-1", "collected_file", "grow.bin", path.toStdString(),
                                               "application/octet-stream", FilesRig::monitor());
        QCOMPARE(chunks, std::int64_t(2));
        QCOMPARE(rig.reassemble("collect-1"), original);
        QCOMPARE(rig.transport.of_file("collect-1").front().value("size", -1), 40000);
    }

    void missingFileFailsBeforeSending()
    {
        FilesRig rig;
        QVERIFY_THROWS_EXCEPTION(FileIoError,
                                 rig.controller->_send_path_as_file("collect-1", "collected_file", "gone.txt",
                                                                    (rig.temp.path() + "/gone.txt").toStdString(),
                                                                    "application/octet-stream", FilesRig::monitor()));
        QVERIFY(rig.transport.sent().empty());
    }

    void receiptTableKeepsNewest200()
    {
        FilesRig rig;
        for (int i = 0; i < 201; ++i)
            rig.controller->_send_bytes_as_file("f-" + std::to_string(i), "screenshot", "s.png", "x");
        const Json receipts = rig.controller->file_receipts();
        QCOMPARE(receipts.size(), std::size_t(200));
        QVERIFY(!receipts.contains("f-0"));
        QCOMPARE(receipts.begin().key(), std::string("f-1"));
        QCOMPARE(protocol::string_or(rig.controller->get_status().value("latest_file_receipt", Json::object()), "id"),
                 std::string("f-200"));

        // An acknowledgement of an old id updates it in place; the order stays.
        rig.controller->file_ack(Json{{"type", "file_ack"}, {"id", " f-5 "}, {"ok", true}});
        const Json after = rig.controller->file_receipts();
        QCOMPARE(after.begin().key(), std::string("f-1"));
        QCOMPARE(protocol::string_or(after.value("f-5", Json::object()), "state"), std::string("saved"));
    }

    void acknowledgements_data()
    {
        QTest::addColumn<Json>("ack");
        QTest::addColumn<bool>("known");
        QTest::addColumn<Json>("expected");
        QTest::newRow("saved") << Json{{"type", "file_ack"}, {"id", "f-1"}, {"ok", true}, {"sha256", "ab"}} << true
                               << Json{{"id", "f-1"},   {"kind", "collected_file"}, {"filename", "a.txt"},
                                       {"size", 5},     {"state", "saved"},         {"sha256", "ab"},
                                       {"message", ""}, {"confirmed_at", "TIME"}};
        QTest::newRow("failed") << Json{{"type", "file_ack"},
                                        {"id", "f-1"},
                                        {"ok", false},
                                        {"message", "File integrity check failed: SHA-256 mismatch"}}
                                << true
                                << Json{{"id", "f-1"},
                                        {"kind", "collected_file"},
                                        {"filename", "a.txt"},
                                        {"size", 5},
                                        {"state", "failed"},
                                        {"sha256", ""},
                                        {"message", "File integrity check failed: SHA-256 mismatch"},
                                        {"confirmed_at", "TIME"}};
        QTest::newRow("unknown-id")
            << Json{{"type", "file_ack"}, {"id", "f-9"}, {"ok", true}, {"filename", "b.txt"}, {"size", "12"}} << false
            << Json{{"id", "f-9"},   {"filename", "b.txt"},   {"size", 12}, {"sha256", ""}, {"state", "saved"},
                    {"message", ""}, {"confirmed_at", "TIME"}};
    }
    void acknowledgements()
    {
        QFETCH(Json, ack);
        QFETCH(bool, known);
        QFETCH(Json, expected);
        FilesRig rig;
        const QString path = rig.write("a.txt", "hello");
        rig.controller->_send_path_as_file("f-1", "collected_file", "a.txt", path.toStdString(),
                                           "application/octet-stream", FilesRig::monitor());
        rig.transport.clear();
        const Json result = rig.controller->file_ack(ack);
        QCOMPARE(result.value("recorded", false), true);
        const std::string id = protocol::string_or(ack, "id");
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(qint64(rig.clock->wall_seconds() * 1000)).toLocalTime();
        expected["confirmed_at"] = local.toString("yyyy-MM-dd'T'HH:mm:ss").toStdString();
        QCOMPARE(result.value("file", Json::object()), expected);
        QCOMPARE(rig.controller->get_status().value("latest_file_receipt", Json::object()), expected);
        QCOMPARE(rig.controller->file_receipts().size(), std::size_t(known ? 1 : 2));
        QVERIFY(rig.transport.sent().empty()); // nothing is answered
    }

    void acknowledgementWithoutIdIsNotRecorded()
    {
        FilesRig rig;
        for (const Json& id : {Json(nullptr), Json(""), Json("   ")}) {
            Json ack{{"type", "file_ack"}, {"ok", true}};
            if (!id.is_null())
                ack["id"] = id;
            QCOMPARE(rig.controller->file_ack(ack), (Json{{"recorded", false}}));
        }
        QVERIFY(rig.controller->file_receipts().empty());
    }

    void screenshotGoesToEveryMonitor()
    {
        FilesRig rig;
        const Json result = rig.controller->take_screenshot();
        QCOMPARE(result.value("screenshot", false), true);
        const std::string id = protocol::string_or(result, "file_id");
        QVERIFY(id.rfind("screenshot-", 0) == 0);
        QCOMPARE(id.size(), std::size_t(11 + 32));
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(qint64(rig.clock->wall_seconds() * 1000)).toLocalTime();
        const std::string filename = "LAB-PC07_" + local.toString("yyyyMMdd_HHmmss").toStdString() + ".png";
        QCOMPARE(protocol::string_or(result, "filename"), filename);

        const auto messages = rig.transport.of_file(id);
        const Json& start = messages.front();
        QCOMPARE(protocol::string_or(start, "kind"), std::string("screenshot"));
        QCOMPARE(protocol::string_or(start, "mime_type"), std::string("image/png"));
        const std::string png = rig.reassemble(id);
        QCOMPARE(result.value("bytes", -1), static_cast<int>(png.size()));
        QCOMPARE(result.value("chunks", -1), static_cast<int>(messages.size() - 2));
        const QImage decoded = QImage::fromData(QByteArray::fromStdString(png), "PNG");
        QCOMPARE(decoded.size(), QSize(1600, 900));
        QCOMPARE(decoded.pixel(5, 5), qRgb(10, 120, 200));
        for (const auto& s : rig.transport.sent())
            QVERIFY(s.to_all);
    }

    void screenshotFailureAnswersFileError()
    {
        FilesRig rig;
        rig.capture_fails = true;
        const Json result = rig.controller->take_screenshot();
        QCOMPARE(result, (Json{{"screenshot", false}, {"error", "No X display available for screen capture"}}));
        const auto errors = rig.transport.of_type("file_error");
        QCOMPARE(errors.size(), std::size_t(1));
        QVERIFY(protocol::string_or(errors[0], "id").rfind("screenshot-", 0) == 0);
        QCOMPARE(protocol::string_or(errors[0], "message"), std::string("No X display available for screen capture"));
    }

    void streamSecondStartAndRestart()
    {
        FilesRig rig;
        QCOMPARE(rig.controller->start_screen_stream(Json::object()), (Json{{"streaming", true}}));
        QCOMPARE(rig.controller->start_screen_stream(Json::object()),
                 (Json{{"streaming", true}, {"message", "Screen stream already running"}}));
        QTRY_VERIFY_WITH_TIMEOUT(rig.transport.of_type("file_end").size() >= 2, 10000);
        QCOMPARE(rig.controller->stop_screen_stream(), (Json{{"streaming", false}}));
        QVERIFY(!rig.controller->screen_stream_running());
        QCOMPARE(rig.controller->stop_screen_stream(), (Json{{"streaming", false}}));

        // A start right after the stop streams again.
        const int captured = rig.captures.load();
        QCOMPARE(rig.controller->start_screen_stream(Json::object()), (Json{{"streaming", true}}));
        QTRY_VERIFY_WITH_TIMEOUT(rig.captures.load() >= captured + 2, 10000);
        QVERIFY(rig.controller->screen_stream_running());
        rig.controller->stop_screen_stream();
    }

    void streamFramesFollowParameters_data()
    {
        QTest::addColumn<Json>("params");
        QTest::addColumn<int>("pause_ms");
        QTest::addColumn<int>("width");
        QTest::newRow("defaults") << Json::object() << 2000 << 1280;
        QTest::newRow("empty-values") << Json{{"interval_ms", ""}, {"quality", 0}, {"max_width", nullptr}} << 2000
                                      << 1280;
        QTest::newRow("floors") << Json{{"interval_ms", 100}, {"quality", 5}, {"max_width", 10}} << 500 << 320;
        QTest::newRow("texts") << Json{{"interval_ms", "750"}, {"quality", "95"}, {"max_width", "800"}} << 750 << 800;
        QTest::newRow("narrow-screen-unscaled") << Json{{"max_width", 4000}} << 2000 << 1600;
        QTest::newRow("huge-values") << Json{{"interval_ms", 9000000000000000000ll}, {"max_width", 9000000000000ll}}
                                     << 2147483647 << 1600;
    }
    void streamFramesFollowParameters()
    {
        QFETCH(Json, params);
        QFETCH(int, pause_ms);
        QFETCH(int, width);
        FilesRig rig;
        rig.controller->start_screen_stream(params);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.transport.of_type("file_end").empty(), 10000);
        rig.controller->stop_screen_stream();
        const Json start = rig.transport.of_type("file_start").front();
        QCOMPARE(protocol::string_or(start, "kind"), std::string("screen_frame"));
        QCOMPARE(protocol::string_or(start, "filename"), std::string("frame.jpg"));
        QCOMPARE(protocol::string_or(start, "mime_type"), std::string("image/jpeg"));
        QVERIFY(protocol::string_or(start, "id").rfind("frame-", 0) == 0);
        const QImage frame =
            QImage::fromData(QByteArray::fromStdString(rig.reassemble(protocol::string_or(start, "id"))), "JPEG");
        QCOMPARE(frame.width(), width);
        QCOMPARE(frame.height(), 900 * width / 1600);
        std::lock_guard<std::mutex> guard(rig.pause_mutex);
        QVERIFY(!rig.pauses.empty());
        QCOMPARE(static_cast<int>(rig.pauses.front().count()), pause_ms);
    }

    void streamWithBadIntervalEndsWithoutFrame()
    {
        FilesRig rig;
        QCOMPARE(rig.controller->start_screen_stream(Json{{"interval_ms", "fast"}}), (Json{{"streaming", true}}));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.controller->screen_stream_running(), 10000);
        QCOMPARE(rig.captures.load(), 0);
        QVERIFY(rig.transport.sent().empty());
        QCOMPARE(rig.controller->start_screen_stream(Json::object()), (Json{{"streaming", true}}));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.transport.of_type("file_end").empty(), 10000);
        rig.controller->stop_screen_stream();
    }

    void streamEndsWhenNoMonitorIsLeft()
    {
        FilesRig rig;
        rig.transport.is_connected = false;
        rig.controller->start_screen_stream(Json::object());
        QTRY_VERIFY_WITH_TIMEOUT(!rig.controller->screen_stream_running(), 10000);
        QCOMPARE(rig.captures.load(), 0);

        rig.transport.is_connected = true;
        QCOMPARE(rig.controller->start_screen_stream(Json::object()), (Json{{"streaming", true}}));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.transport.of_type("file_end").empty(), 10000);
        rig.transport.is_connected = false;
        QTRY_VERIFY_WITH_TIMEOUT(!rig.controller->screen_stream_running(), 10000);
    }

    void streamCaptureFailureSendsFileErrorAndGoesOn()
    {
        FilesRig rig;
        rig.capture_fails = true;
        rig.controller->start_screen_stream(Json::object());
        QTRY_VERIFY_WITH_TIMEOUT(rig.transport.of_type("file_error").size() >= 2, 10000);
        QVERIFY(rig.controller->screen_stream_running());
        rig.capture_fails = false;
        QTRY_VERIFY_WITH_TIMEOUT(!rig.transport.of_type("file_end").empty(), 10000);
        rig.controller->stop_screen_stream();
        const auto errors = rig.transport.of_type("file_error");
        QVERIFY(protocol::string_or(errors[0], "id").rfind("frame-", 0) == 0);
        QVERIFY(protocol::string_or(errors[0], "id") != protocol::string_or(errors[1], "id"));
    }

    void destroyingTheControllerStopsTheStream()
    {
        FilesRig rig;
        rig.controller->start_screen_stream(Json::object());
        QTRY_VERIFY_WITH_TIMEOUT(!rig.transport.of_type("file_end").empty(), 10000);
        // Stops and joins the stream thread; a thread left running would use the freed controller.
        rig.controller.reset();
        // A frame under way when the stop came was finished, never cut off.
        QCOMPARE(rig.transport.of_type("file_start").size(), rig.transport.of_type("file_end").size());
    }

    // When the stream's thread cannot be created the command fails and no stream counts as
    // running, so the next start is not answered "already running".
    void streamWhoseThreadCannotStartIsNotRunning()
    {
        std::atomic<int> attempts{0};
        FileServices services;
        services.start_thread = [&attempts](std::string name, std::function<void()> body) {
            if (attempts.fetch_add(1) == 0)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            return platform::start_thread(std::move(name), std::move(body));
        };
        StreamFamily family(std::move(services));
        try {
            family.files->start_screen_stream(Json::object());
            QFAIL("the start should fail");
        } catch (const CommandError& e) {
            QVERIFY2(std::string(e.what()).rfind("Screen stream could not be started: ", 0) == 0, e.what());
        }
        QVERIFY(!family.files->screen_stream_running());

        QCOMPARE(family.files->start_screen_stream(Json::object()), (Json{{"streaming", true}}));
        QVERIFY(family.files->screen_stream_running());
        QTRY_VERIFY_WITH_TIMEOUT(!family.transport.of_type("file_end").empty(), 10000);
        family.files->stop_screen_stream();
        QCOMPARE(attempts.load(), 2);
    }

    // The stream thread starts under its own name, within the 15 bytes a thread name may have.
    void streamThreadIsNamed()
    {
        std::mutex mutex;
        std::string seen;
        FileServices services;
        services.capture_screen = [&] {
            std::lock_guard<std::mutex> guard(mutex);
            seen = platform::current_thread_name();
            return solid_screen(640, 360);
        };
        StreamFamily family(std::move(services));
        family.files->start_screen_stream(Json::object());
        QTRY_VERIFY_WITH_TIMEOUT(!family.transport.of_type("file_end").empty(), 10000);
        family.files->stop_screen_stream();
        std::lock_guard<std::mutex> guard(mutex);
        QCOMPARE(seen, std::string("screen-stream"));
        QVERIFY(seen.size() <= 15);
    }

    // A file that changes between the first look and the end of hashing is refused before
    // anything is sent.
    void fileChangedWhileHashedIsNotSent_data()
    {
        QTest::addColumn<QByteArray>("appended");
        QTest::newRow("grew") << QByteArray("more");
        QTest::newRow("rewritten-same-size") << QByteArray();
    }
    void fileChangedWhileHashedIsNotSent()
    {
        QFETCH(QByteArray, appended);
        QTemporaryDir dir;
        const QString path = dir.path() + "/work.txt";
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("first version");
        }
        FileServices services;
        services.after_hashing = [&](const std::string&) {
            QFile f(path);
            if (appended.isEmpty()) {
                // Same size, later modification time.
                f.open(QIODevice::ReadWrite);
                f.write("FIRST");
                f.close();
                f.open(QIODevice::ReadWrite);
                f.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime);
            } else {
                f.open(QIODevice::Append);
                f.write(appended);
            }
        };
        StreamFamily family(std::move(services));
        try {
            family.files->send_path_as_file("collect-1", "collected_file", "work.txt", path.toStdString());
            QFAIL("the transfer should fail");
        } catch (const FileIoError& e) {
            QCOMPARE(std::string(e.what()), std::string("Source file changed while it was being hashed"));
        }
        QVERIFY(family.transport.sent().empty());
        QCOMPARE(family.files->file_receipts(), Json::object());
    }
};

QTEST_GUILESS_MAIN(TestControllerFiles)
#include "tst_controller_files.moc"
