#include <QtTest>

#include <QStorageInfo>

#include <fstream>
#include <limits>

#include "platform/crypto.h"
#include "protocol/messages.h"
#include "server/core/file_receiver.h"
#include "server/core/server_command_dispatcher.h"

using namespace tarnwick;
using namespace tarnwick::monitor;
namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Registers a transfer and feeds its content in chunks of `piece` Base64 characters.
void feed(FileReceiver& r, const std::string& source, const std::string& id, const std::string& kind,
          const std::string& filename, const std::string& content, std::size_t piece = 8, bool digest = true,
          const std::string& pc = "PC-A")
{
    Json start = protocol::file_start(pc, id, kind, filename, static_cast<std::int64_t>(content.size()));
    if (digest)
        start["sha256"] = platform::sha256_hex(content);
    r.start(start, source);
    const std::string b64 = platform::base64_encode(content);
    std::int64_t index = 0;
    for (std::size_t at = 0; at < b64.size(); at += piece) {
        Json chunk = protocol::file_chunk(pc, id, index++, b64.substr(at, piece));
        r.add_chunk(chunk, source);
    }
}

Json end_of(const std::string& id, std::int64_t chunks)
{
    return protocol::file_end("PC-A", id, chunks);
}

std::int64_t chunk_count(const std::string& content, std::size_t piece = 8)
{
    const std::size_t n = platform::base64_encode(content).size();
    return static_cast<std::int64_t>((n + piece - 1) / piece);
}

std::string pattern(std::size_t size, unsigned seed = 1)
{
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 131 + seed * 17) ^ (i >> 7));
    return out;
}

std::vector<std::string> split(const std::string& text, std::size_t piece)
{
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size(); at += piece)
        out.push_back(text.substr(at, piece));
    return out;
}

void add(FileReceiver& r, const std::string& source, const std::string& id, std::int64_t index, const std::string& text)
{
    Json chunk = protocol::file_chunk("PC-A", id, index, text);
    r.add_chunk(chunk, source);
}

// Every regular file below `root`, as paths relative to it.
QStringList files_under(const fs::path& root)
{
    QStringList out;
    std::error_code ec;
    if (!fs::exists(root, ec))
        return out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            out << QString::fromStdString(fs::relative(entry.path(), root).generic_string());
    out.sort();
    return out;
}

} // namespace

class TestFileReceiver : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;
    fs::path base() const { return fs::path(dir_.path().toStdString()); }

private slots:
    void safeNames_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "report.pdf"
                               << "file"
                               << "report.pdf";
        QTest::newRow("slash-in-pc-name") << "LAB/01"
                                          << "unknown"
                                          << "LAB_01";
        QTest::newRow("empty-pc-name") << ""
                                       << "unknown"
                                       << "unknown";
        QTest::newRow("run-of-unsafe") << "a<>:\"|?*b"
                                       << "file"
                                       << "a_b";
        QTest::newRow("traversal") << "../../etc/passwd"
                                   << "file"
                                   << "_.._etc_passwd";
        QTest::newRow("backslash-traversal") << "..\\..\\boot.ini"
                                             << "file"
                                             << "_.._boot.ini";
        QTest::newRow("control-chars") << QString("a\x01\x02z") << "file"
                                       << "a_z";
        QTest::newRow("dots-and-blanks") << " . .. . "
                                         << "file"
                                         << "file";
        QTest::newRow("trimmed") << "  name.txt \t"
                                 << "file"
                                 << "name.txt";
        QTest::newRow("device-name") << "CON"
                                     << "file"
                                     << "_CON";
        QTest::newRow("device-name-ext") << "nul.txt"
                                         << "file"
                                         << "_nul.txt";
        QTest::newRow("device-com") << "Com3.log"
                                    << "file"
                                    << "_Com3.log";
        QTest::newRow("not-device") << "CONSOLE.txt"
                                    << "file"
                                    << "CONSOLE.txt";
        QTest::newRow("non-ascii-kept") << QString::fromUtf8("r\u00e9sum\u00e9.doc") << "file"
                                        << QString::fromUtf8("r\u00e9sum\u00e9.doc");
    }
    void safeNames()
    {
        QFETCH(QString, input);
        QFETCH(QString, fallback);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(FileReceiver::safe_name_text(input.toStdString(), fallback.toStdString())),
                 expected);
    }

    void absentNameIsFile()
    {
        QCOMPARE(FileReceiver::safe_name(nullptr), std::string("file"));
        Json n = 42;
        QCOMPARE(FileReceiver::safe_name(&n), std::string("42"));
    }

    void wholeNumbers_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("value");
        QTest::newRow("absent") << "{}" << true << qint64(0);
        QTest::newRow("null") << R"({"size":null})" << true << qint64(0);
        QTest::newRow("empty-text") << R"({"size":""})" << true << qint64(0);
        QTest::newRow("integer") << R"({"size":1234})" << true << qint64(1234);
        QTest::newRow("integral-float") << R"({"size":12.0})" << true << qint64(12);
        QTest::newRow("digit-text") << R"({"size":" 77 "})" << true << qint64(77);
        QTest::newRow("negative") << R"({"size":-3})" << true << qint64(-3);
        QTest::newRow("fraction") << R"({"size":1.5})" << false << qint64(0);
        QTest::newRow("word") << R"({"size":"many"})" << false << qint64(0);
        QTest::newRow("blank-text") << R"({"size":"  "})" << false << qint64(0);
        QTest::newRow("bool") << R"({"size":true})" << false << qint64(0);
        QTest::newRow("object") << R"({"size":{}})" << false << qint64(0);
        QTest::newRow("huge") << R"({"size":1e300})" << false << qint64(0);
    }
    void wholeNumbers()
    {
        QFETCH(QString, json);
        QFETCH(bool, ok);
        QFETCH(qint64, value);
        const Json m = Json::parse(json.toStdString());
        if (ok)
            QCOMPARE(whole_number_field(m, "size"), value);
        else
            QVERIFY_THROWS_EXCEPTION(FieldValueError, whole_number_field(m, "size"));
    }

    void savesVerifiedFileByteForByte()
    {
        FileReceiver r(base() / "verified");
        std::string content;
        for (int i = 0; i < 1000; ++i)
            content.push_back(static_cast<char>(i * 7));
        feed(r, "conn1", "f1", "collected_file", "data.bin", content, 100);
        auto saved = r.finish(end_of("f1", chunk_count(content, 100)), "conn1");
        QVERIFY(saved);
        const fs::path expected = base() / "verified" / "collected_files" / "PC-A" / "data.bin";
        QCOMPARE((*saved)["path"].get<std::string>(), expected.string());
        QCOMPARE((*saved)["size"].get<std::int64_t>(), std::int64_t(1000));
        QCOMPARE((*saved)["filename"].get<std::string>(), std::string("data.bin"));
        QCOMPARE(read_file(expected), content);
        QCOMPARE(r.transfer_count(), std::size_t(0));
    }

    void emptyFileWithNoChunks()
    {
        FileReceiver r(base() / "empty");
        feed(r, "c", "f0", "collected_file", "empty.txt", "");
        auto saved = r.finish(end_of("f0", 0), "c");
        QVERIFY(saved);
        QCOMPARE((*saved)["size"].get<std::int64_t>(), std::int64_t(0));
        QVERIFY(fs::exists(base() / "empty" / "collected_files" / "PC-A" / "empty.txt"));
    }

    void chunksOutOfOrderAndRepeated()
    {
        FileReceiver r(base() / "order");
        const std::string content = "The quick brown fox jumps over the lazy dog";
        const std::string b64 = platform::base64_encode(content);
        Json start = protocol::file_start("PC-A", "f", "collected_file", "fox.txt", content.size());
        start["sha256"] = platform::sha256_hex(content);
        r.start(start, "c");
        Json c1 = protocol::file_chunk("PC-A", "f", 1, b64.substr(30));
        Json c0 = protocol::file_chunk("PC-A", "f", 0, b64.substr(0, 30));
        Json c0again = protocol::file_chunk("PC-A", "f", 0, b64.substr(0, 30));
        r.add_chunk(c1, "c");
        r.add_chunk(c0, "c");
        auto info = r.add_chunk(c0again, "c");
        QVERIFY(info);
        QCOMPARE(info->received_encoded, std::int64_t(b64.size()));
        auto saved = r.finish(end_of("f", 2), "c");
        QVERIFY(saved);
        QCOMPARE(read_file((*saved)["path"].get<std::string>()), content);
    }

    void failedChecks_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("error");
        QTest::newRow("missing-middle-chunk") << "missing"
                                              << "missing chunks: expected 3, received 2";
        QTest::newRow("count-too-high") << "count"
                                        << "missing chunks: expected 5, received 3";
        QTest::newRow("negative-count") << "negative"
                                        << "missing chunks: expected -1, received 3";
        QTest::newRow("upper-case-digest") << "upper"
                                           << "File integrity check failed: SHA-256 mismatch";
        QTest::newRow("wrong-digest") << "digest"
                                      << "File integrity check failed: SHA-256 mismatch";
        QTest::newRow("size-differs") << "size"
                                      << "size mismatch: expected 13, received 12";
        QTest::newRow("bad-alphabet") << "alphabet"
                                      << "invalid Base64 data: character outside the standard alphabet";
        QTest::newRow("inner-padding") << "padding"
                                       << "invalid Base64 data: padding before the end";
        QTest::newRow("bad-length") << "length"
                                    << "invalid Base64 data: length is not a multiple of 4";
    }
    void failedChecks()
    {
        QFETCH(QString, mode);
        QFETCH(QString, error);
        const fs::path root = base() / ("fail-" + mode.toStdString());
        FileReceiver r(root);
        const std::string content = "twelve bytes"; // 16 Base64 characters
        Json start = protocol::file_start("PC-A", "f", "collected_file", "x.txt",
                                          mode == "size" ? 13 : static_cast<std::int64_t>(content.size()));
        std::string digest = platform::sha256_hex(content);
        if (mode == "upper")
            digest = QString::fromStdString(digest).toUpper().toStdString();
        if (mode == "digest")
            digest[0] = digest[0] == 'a' ? 'b' : 'a';
        start["sha256"] = digest;
        r.start(start, "c");
        std::vector<std::string> pieces = {"dHdlbHZl", "IGJ5", "dGVz"};
        if (mode == "alphabet")
            pieces[1] = "IG!5";
        if (mode == "padding")
            pieces = {"dHdl", "bA==", "IGJ5", "dGVz"};
        if (mode == "length")
            pieces[2] = "dGV";
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (mode == "missing" && i == 1)
                continue;
            Json chunk = protocol::file_chunk("PC-A", "f", static_cast<std::int64_t>(i), pieces[i]);
            r.add_chunk(chunk, "c");
        }
        std::int64_t count = static_cast<std::int64_t>(pieces.size());
        if (mode == "count")
            count = 5;
        if (mode == "negative")
            count = -1;
        try {
            r.finish(end_of("f", count), "c");
            QFAIL("finish did not fail");
        } catch (const TransferError& e) {
            QCOMPARE(QString::fromStdString(e.what()), error);
        }
        // Nothing reached the destination, no temporary file is left, and the transfer is gone.
        QVERIFY(!fs::exists(root / "collected_files"));
        QCOMPARE(files_under(root), QStringList());
        QCOMPARE(r.transfer_count(), std::size_t(0));
        QVERIFY(!r.finish(end_of("f", count), "c"));
    }

    void manyChunksDecodeAlike_data()
    {
        QTest::addColumn<int>("piece");
        QTest::addColumn<bool>("corrupt");
        QTest::newRow("whole-groups") << 400 << false;
        QTest::newRow("whole-groups-bad-middle") << 400 << true;
        QTest::newRow("split-mid-group") << 401 << false;
        QTest::newRow("split-mid-group-bad-middle") << 401 << true;
    }
    void manyChunksDecodeAlike()
    {
        QFETCH(int, piece);
        QFETCH(bool, corrupt);
        FileReceiver r(base() / ("many-" + std::to_string(piece) + (corrupt ? "-bad" : "")));
        std::string content;
        for (int i = 0; i < 120001; ++i) // not a multiple of 3: the last group is padded
            content.push_back(static_cast<char>((i * 131) ^ (i >> 7)));
        Json start = protocol::file_start("PC-A", "big", "collected_file", "big.bin", content.size());
        start["sha256"] = platform::sha256_hex(content);
        r.start(start, "c");
        std::string b64 = platform::base64_encode(content);
        if (corrupt)
            b64[b64.size() / 2] = '#';
        std::int64_t index = 0;
        for (std::size_t at = 0; at < b64.size(); at += static_cast<std::size_t>(piece)) {
            Json chunk = protocol::file_chunk("PC-A", "big", index++, b64.substr(at, static_cast<std::size_t>(piece)));
            r.add_chunk(chunk, "c");
        }
        QVERIFY(index > 300);
        if (corrupt) {
            try {
                r.finish(end_of("big", index), "c");
                QFAIL("finish did not fail");
            } catch (const TransferError& e) {
                QCOMPARE(QString(e.what()), QString("invalid Base64 data: character outside the standard alphabet"));
            }
            return;
        }
        auto saved = r.finish(end_of("big", index), "c");
        QVERIFY(saved);
        QCOMPARE(read_file((*saved)["path"].get<std::string>()), content);
    }

    void chunksBeyondTheAnnouncedSizeFailAtOnce_data()
    {
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("error");
        QTest::newRow("whole-group-too-many") << "QUJD"
                                              << "size mismatch: expected 3, received 6";
        QTest::newRow("padded-group-too-many") << "QQ=="
                                               << "size mismatch: expected 3, received 4";
        QTest::newRow("partial-group-too-many") << "QUJDQUJDQ"
                                                << "size mismatch: expected 3, received 9";
    }
    void chunksBeyondTheAnnouncedSizeFailAtOnce()
    {
        QFETCH(QString, second);
        QFETCH(QString, error);
        const fs::path root = base() / ("overflow-" + std::string(QTest::currentDataTag()));
        FileReceiver r(root);
        r.start(protocol::file_start("PC-A", "f", "collected_file", "x.bin", 3), "c"); // 4 Base64 chars allowed
        Json ok = protocol::file_chunk("PC-A", "f", 0, "QUJD");
        auto first = r.add_chunk(ok, "c");
        QVERIFY(first && !first->failure);
        Json extra = protocol::file_chunk("PC-A", "f", 1, second.toStdString());
        auto failed = r.add_chunk(extra, "c");
        QVERIFY(failed && failed->failure);
        QCOMPARE(QString::fromStdString(*failed->failure), error);
        // What was written so far is gone at once; later chunks are dropped.
        QCOMPARE(files_under(root), QStringList());
        Json later = protocol::file_chunk("PC-A", "f", 2, "QUJD");
        QVERIFY(!r.add_chunk(later, "c"));
        try {
            r.finish(end_of("f", 3), "c");
            QFAIL("finish did not fail");
        } catch (const TransferError& e) {
            QVERIFY(e.already_reported());
            QCOMPARE(QString(e.what()), error);
        }
    }

    void hugeAnnouncedSizesFailCleanly_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("nine-quintillion") << qint64(9000000000000000000LL);
        QTest::newRow("largest-integer") << std::numeric_limits<qint64>::max();
        QTest::newRow("just-past-exact-encoding") << std::numeric_limits<qint64>::max() / 4 * 3 + 1;
        QTest::newRow("largest-exact-encoding") << std::numeric_limits<qint64>::max() / 4 * 3;
    }
    void hugeAnnouncedSizesFailCleanly()
    {
        QFETCH(qint64, size);
        const fs::path root = base() / ("huge-" + std::string(QTest::currentDataTag()));
        FileReceiver r(root);
        r.start(protocol::file_start("PC-A", "f", "collected_file", "x.bin", size), "c");
        Json chunk = protocol::file_chunk("PC-A", "f", 0, "QUJD");
        auto info = r.add_chunk(chunk, "c");
        QVERIFY(info);
        QVERIFY(!info->failure);
        try {
            r.finish(end_of("f", 1), "c");
            QFAIL("finish did not fail");
        } catch (const TransferError& e) {
            QVERIFY(!e.already_reported());
            QCOMPARE(QString(e.what()), QString("size mismatch: expected %1, received 3").arg(size));
        }
        QCOMPARE(files_under(root), QStringList());
    }

    void chunkBoundaries_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("piece");
        QTest::addColumn<bool>("empty_last");
        QTest::newRow("empty-last-chunk-after-many") << 1921 << 40 << true;
        QTest::newRow("empty-last-chunk-after-few") << 1921 << 400 << true;
        QTest::newRow("group-split-between-chunks") << 1000 << 7 << false;
        QTest::newRow("every-character-its-own-chunk") << 50 << 1 << false;
        QTest::newRow("padding-split-from-its-group") << 4 << 7 << false; // "AAECAw==" as 7 + 1
        QTest::newRow("split-groups-and-empty-last") << 2000 << 401 << true;
    }
    void chunkBoundaries()
    {
        QFETCH(int, size);
        QFETCH(int, piece);
        QFETCH(bool, empty_last);
        FileReceiver r(base() / ("bounds-" + std::string(QTest::currentDataTag())));
        const std::string content = pattern(static_cast<std::size_t>(size));
        Json start = protocol::file_start("PC-A", "f", "collected_file", "b.bin", size);
        start["sha256"] = platform::sha256_hex(content);
        r.start(start, "c");
        std::vector<std::string> pieces = split(platform::base64_encode(content), static_cast<std::size_t>(piece));
        if (empty_last)
            pieces.push_back("");
        for (std::size_t i = 0; i < pieces.size(); ++i)
            add(r, "c", "f", static_cast<std::int64_t>(i), pieces[i]);
        auto saved = r.finish(end_of("f", static_cast<std::int64_t>(pieces.size())), "c");
        QVERIFY(saved);
        QCOMPARE((*saved)["size"].get<std::int64_t>(), std::int64_t(size));
        QVERIFY(read_file((*saved)["path"].get<std::string>()) == content);
    }

    // The bytes only decode to the announced size and digest when the padding is counted as data.
    void paddingIsNeverSavedAsData()
    {
        const fs::path root = base() / "padding-as-data";
        FileReceiver r(root);
        const std::string content = pattern(193);
        Json start = protocol::file_start("PC-A", "f", "collected_file", "p.bin", 195);
        start["sha256"] = platform::sha256_hex(content + std::string(2, '\0'));
        r.start(start, "c");
        std::vector<std::string> pieces = split(platform::base64_encode(content), 4);
        pieces.push_back("");
        QVERIFY(pieces.size() >= 64);
        for (std::size_t i = 0; i < pieces.size(); ++i)
            add(r, "c", "f", static_cast<std::int64_t>(i), pieces[i]);
        try {
            r.finish(end_of("f", static_cast<std::int64_t>(pieces.size())), "c");
            QFAIL("finish did not fail");
        } catch (const TransferError& e) {
            QCOMPARE(QString(e.what()), QString("size mismatch: expected 195, received 193"));
        }
        QCOMPARE(files_under(root), QStringList());
    }

    void chunksAheadOfTheirTurn_data()
    {
        QTest::addColumn<int>("memory");
        QTest::addColumn<QString>("order");
        QTest::newRow("reversed-in-memory") << (1 << 20) << "reversed";
        QTest::newRow("reversed-spooled") << 0 << "reversed";
        QTest::newRow("reversed-partly-spooled") << 1000 << "reversed";
        QTest::newRow("held-chunk-replaced-in-memory") << (1 << 20) << "replaced";
        QTest::newRow("held-chunk-replaced-spooled") << 0 << "replaced";
        QTest::newRow("decoded-chunk-repeated-spooled") << 0 << "repeated";
    }
    void chunksAheadOfTheirTurn()
    {
        QFETCH(int, memory);
        QFETCH(QString, order);
        const fs::path root = base() / ("ahead-" + std::string(QTest::currentDataTag()));
        FileReceiver r(root);
        r.set_held_chunk_memory(static_cast<std::size_t>(memory));
        const std::string content = pattern(5000, 3);
        const std::string b64 = platform::base64_encode(content);
        const std::vector<std::string> pieces = split(b64, 101); // groups split between chunks
        Json start = protocol::file_start("PC-A", "f", "collected_file", "o.bin", content.size());
        start["sha256"] = platform::sha256_hex(content);
        r.start(start, "c");
        const auto n = static_cast<std::int64_t>(pieces.size());
        if (order == "reversed") {
            for (std::int64_t i = n - 1; i >= 0; --i)
                add(r, "c", "f", i, pieces[static_cast<std::size_t>(i)]);
        } else if (order == "replaced") {
            // A wrong text held for index 5 is replaced by the right one before its turn.
            add(r, "c", "f", 5, std::string(pieces[5].size() - 1, '#'));
            for (std::int64_t i = n - 1; i >= 1; --i)
                add(r, "c", "f", i, pieces[static_cast<std::size_t>(i)]);
            add(r, "c", "f", 0, pieces[0]);
        } else {
            for (std::int64_t i = n - 1; i >= 2; --i)
                add(r, "c", "f", i, pieces[static_cast<std::size_t>(i)]);
            add(r, "c", "f", 0, pieces[0]);
            add(r, "c", "f", 0, pieces[0]);
            add(r, "c", "f", 1, pieces[1]);
            add(r, "c", "f", 1, pieces[1]);
        }
        const auto info = r.transfer("c", "f");
        QVERIFY(info);
        QCOMPARE(info->received_encoded, std::int64_t(b64.size()));
        auto saved = r.finish(end_of("f", n), "c");
        QVERIFY(saved);
        QVERIFY(read_file((*saved)["path"].get<std::string>()) == content);
        QCOMPARE(files_under(root), QStringList{"collected_files/PC-A/o.bin"});
    }

    // Out-of-turn chunks in memory stay within the connection's and the console's bounds whatever
    // the number of transfers; the rest wait on disk, and every file still arrives whole. An
    // ended connection gives its memory back.
    void heldChunkMemoryIsBoundedPerConnectionAndInTotal_data()
    {
        QTest::addColumn<int>("per_connection");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("connections");
        QTest::newRow("connection-bound") << 150000 << (1 << 30) << 1;
        QTest::newRow("console-bound") << (1 << 30) << 250000 << 3;
    }
    void heldChunkMemoryIsBoundedPerConnectionAndInTotal()
    {
        QFETCH(int, per_connection);
        QFETCH(int, total);
        QFETCH(int, connections);
        const fs::path root = base() / ("held-" + std::string(QTest::currentDataTag()));
        FileReceiver r(root);
        FileReceiverLimits limits;
        limits.held_chunk_memory_per_connection = static_cast<std::size_t>(per_connection);
        limits.held_chunk_memory_total = static_cast<std::size_t>(total);
        r.set_limits(limits);
        const std::string content = pattern(3 * 36864, 5); // three chunks of 49152 characters
        const std::vector<std::string> pieces = split(platform::base64_encode(content), 49152);
        QCOMPARE(pieces.size(), std::size_t(3));
        const auto sources = [&] {
            std::vector<std::string> out;
            for (int c = 0; c < connections; ++c)
                out.push_back("c" + std::to_string(c));
            return out;
        }();
        // Every transfer holds its two last chunks, 98,304 characters, ahead of the first.
        for (const auto& source : sources) {
            for (int f = 0; f < 8; ++f) {
                const std::string id = "f" + std::to_string(f);
                Json start = protocol::file_start("PC-A", id, "collected_file", id + ".bin", content.size());
                start["sha256"] = platform::sha256_hex(content);
                QVERIFY(!r.start(start, source).refused);
                add(r, source, id, 2, pieces[2]);
                add(r, source, id, 1, pieces[1]);
                const HeldMemory held = r.held_memory(source);
                QVERIFY2(held.chunks <= static_cast<std::size_t>(per_connection), QByteArray::number(held.chunks));
                QVERIFY2(held.total_chunks <= static_cast<std::size_t>(total), QByteArray::number(held.total_chunks));
            }
        }
        QVERIFY(r.held_memory(sources[0]).total_chunks > 0);
        // The last source's transfers end with the connection; the others complete.
        QCOMPARE(r.fail_all(sources.back()).size(), std::size_t(8));
        QCOMPARE(r.held_memory(sources.back()).chunks, std::size_t(0));
        for (std::size_t c = 0; c + 1 < sources.size(); ++c) {
            for (int f = 0; f < 8; ++f) {
                const std::string id = "f" + std::to_string(f);
                add(r, sources[c], id, 0, pieces[0]);
                auto saved = r.finish(end_of(id, 3), sources[c]);
                QVERIFY(saved);
                QVERIFY(read_file((*saved)["path"].get<std::string>()) == content);
            }
        }
        QCOMPARE(r.held_memory(sources[0]).total_chunks, std::size_t(0));
        std::error_code ec;
        QVERIFY(!fs::exists(root / ".incoming", ec) || fs::is_empty(root / ".incoming", ec));
    }

    // Screen frames are held whole, so what they declare is bounded one by one and together.
    void screenFrameMemoryIsBounded_data()
    {
        QTest::addColumn<qint64>("declared");
        QTest::addColumn<QString>("second_source");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("largest-frame-accepted") << qint64(MAX_SCREEN_FRAME_BYTES) << ""
                                                << "";
        QTest::newRow("larger-frame-refused") << qint64(MAX_SCREEN_FRAME_BYTES + 1) << ""
                                              << QString("screen frame too large: %1 bytes declared, at most %2")
                                                     .arg(MAX_SCREEN_FRAME_BYTES + 1)
                                                     .arg(MAX_SCREEN_FRAME_BYTES);
        QTest::newRow("connection-full") << qint64(600) << "c1"
                                         << "too many screen frames in progress";
        QTest::newRow("console-full") << qint64(600) << "c2"
                                      << "too many screen frames in progress";
        QTest::newRow("both-fit") << qint64(400) << "c2"
                                  << "";
    }
    void screenFrameMemoryIsBounded()
    {
        QFETCH(qint64, declared);
        QFETCH(QString, second_source);
        QFETCH(QString, refusal);
        FileReceiver r(base() / "frames");
        FileReceiverLimits limits;
        if (!second_source.isEmpty()) {
            limits.screen_frame_memory_per_connection = 1000;
            limits.screen_frame_memory_total = second_source == "c1" ? 1 << 20 : 1000;
        }
        r.set_limits(limits);
        const std::string first_source = second_source == "c1" ? "c1" : "c0";
        if (!second_source.isEmpty())
            QVERIFY(!r.start(protocol::file_start("PC-A", "first", "screen_frame", "a.jpg", declared), first_source)
                         .refused);
        const std::string source = second_source.isEmpty() ? "c1" : second_source.toStdString();
        const TransferInfo info =
            r.start(protocol::file_start("PC-B", "frame", "screen_frame", "b.jpg", declared), source);
        QCOMPARE(QString::fromStdString(info.refused.value_or("")), refusal);
        QCOMPARE(r.transfer(source, "frame").has_value(), refusal.isEmpty());
        if (second_source.isEmpty())
            return;
        // An ended frame makes room, and so does one started over smaller.
        r.fail("first", first_source);
        QVERIFY(!r.start(protocol::file_start("PC-B", "frame", "screen_frame", "b.jpg", declared), source).refused);
        QVERIFY(!r.start(protocol::file_start("PC-B", "frame", "screen_frame", "b.jpg", 4), source).refused);
        QVERIFY(
            !r.start(protocol::file_start("PC-A", "first", "screen_frame", "a.jpg", declared), first_source).refused);
        feed(r, source, "frame", "screen_frame", "b.jpg", "jpeg", 8, true, "PC-B");
        auto frame = r.finish(end_of("frame", chunk_count("jpeg")), source);
        QVERIFY(frame);
        QCOMPARE(r.held_memory(first_source).frames, std::size_t(declared));
        r.fail_all(first_source);
        QCOMPARE(r.held_memory(first_source).total_frames, std::size_t(0));
    }

    void gapAtTheEndFailsAndLeavesNothing_data()
    {
        QTest::addColumn<int>("memory");
        QTest::newRow("held-in-memory") << (1 << 20);
        QTest::newRow("held-in-spool") << 0;
    }
    void gapAtTheEndFailsAndLeavesNothing()
    {
        QFETCH(int, memory);
        const fs::path root = base() / ("gap-" + std::string(QTest::currentDataTag()));
        FileReceiver r(root);
        r.set_held_chunk_memory(static_cast<std::size_t>(memory));
        const std::string content = pattern(300000);
        const std::vector<std::string> pieces = split(platform::base64_encode(content), 49152);
        r.start(protocol::file_start("PC-A", "f", "collected_file", "g.bin", content.size()), "c");
        for (std::size_t i = 0; i < pieces.size(); ++i)
            if (i != 5)
                add(r, "c", "f", static_cast<std::int64_t>(i), pieces[i]);
        // The decoded part and the held chunks wait on disk (written by the transfer's own thread).
        QTRY_VERIFY_WITH_TIMEOUT(!files_under(root).isEmpty(), 10000);
        const auto n = static_cast<std::int64_t>(pieces.size());
        try {
            r.finish(end_of("f", n), "c");
            QFAIL("finish did not fail");
        } catch (const TransferError& e) {
            QCOMPARE(QString(e.what()), QString("missing chunks: expected %1, received %2").arg(n).arg(n - 1));
        }
        QCOMPARE(files_under(root), QStringList());
    }

    void transferInProgressIsInvisible_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("folder");
        QTest::newRow("collected-file") << "collected_file"
                                        << "collection";
        QTest::newRow("session-submission") << "session_submission"
                                            << "submissions";
        QTest::newRow("screenshot") << "screenshot"
                                    << "screenshots";
    }
    void transferInProgressIsInvisible()
    {
        QFETCH(QString, kind);
        QFETCH(QString, folder);
        const fs::path root = base() / ("invisible-" + kind.toStdString());
        FileReceiver r(root / "data");
        r.set_collection_dir(root / "collection");
        r.set_session_submission_dir(root / "submissions");
        const fs::path destination =
            folder == "screenshots" ? root / "data" / "screenshots" : root / folder.toStdString();
        const std::string content = pattern(400000);
        const std::vector<std::string> pieces = split(platform::base64_encode(content), 49152);
        Json start = protocol::file_start("PC-A", "f", kind.toStdString(), "work.bin", content.size());
        start["sha256"] = platform::sha256_hex(content);
        r.start(start, "c");
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
            add(r, "c", "f", static_cast<std::int64_t>(i), pieces[i]);
        // The bytes so far are on disk, but nowhere under the destination and never under its name.
        QTRY_COMPARE_WITH_TIMEOUT(files_under(root).size(), 1, 10000);
        const QStringList waiting = files_under(root);
        QVERIFY(!waiting.front().contains("work.bin"));
        QCOMPARE(files_under(destination), QStringList());
        add(r, "c", "f", static_cast<std::int64_t>(pieces.size() - 1), pieces.back());
        QCOMPARE(files_under(destination), QStringList());
        auto saved = r.finish(end_of("f", static_cast<std::int64_t>(pieces.size())), "c");
        QVERIFY(saved);
        QCOMPARE(files_under(root), QStringList{QString::fromStdString(
                                        fs::relative(destination / "PC-A" / "work.bin", root).generic_string())});
        QVERIFY(read_file(destination / "PC-A" / "work.bin") == content);
    }

    void endedTransfersLeaveNoTemporaryFile_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("connection-lost") << "connection";
        QTest::newRow("agent-file-error") << "file_error";
        QTest::newRow("started-over") << "restart";
        QTest::newRow("receiver-closed") << "closed";
        QTest::newRow("wrong-digest") << "digest";
    }
    void endedTransfersLeaveNoTemporaryFile()
    {
        QFETCH(QString, ending);
        const fs::path root = base() / ("ended-" + ending.toStdString());
        auto r = std::make_unique<FileReceiver>(root);
        r->set_held_chunk_memory(0);
        const std::string content = pattern(400000);
        const std::vector<std::string> pieces = split(platform::base64_encode(content), 10000);
        for (const char* id : {"a", "b"}) {
            Json start = protocol::file_start("PC-A", id, "collected_file", "e.bin", content.size());
            start["sha256"] = platform::sha256_hex(ending == "digest" ? content + "!" : content);
            r->start(start, "c");
            // Decoded chunks go to the temporary file, the held last one to the spool.
            for (std::size_t i = 0; i + 1 < pieces.size() / 2; ++i)
                add(*r, "c", id, static_cast<std::int64_t>(i), pieces[i]);
            add(*r, "c", id, static_cast<std::int64_t>(pieces.size() - 1), pieces.back());
        }
        QTRY_COMPARE_WITH_TIMEOUT(files_under(root).size(), 4, 10000);
        if (ending == "connection") {
            QCOMPARE(r->fail_all("c").size(), std::size_t(2));
        } else if (ending == "file_error") {
            QVERIFY(r->fail("a", "c"));
            QVERIFY(r->fail("b", "c"));
        } else if (ending == "restart") {
            for (const char* id : {"a", "b"})
                r->start(protocol::file_start("PC-A", id, "collected_file", "e.bin", content.size()), "c");
        } else if (ending == "closed") {
            r.reset();
        } else {
            for (const char* id : {"a", "b"}) {
                for (std::size_t i = pieces.size() / 2 - 1; i + 1 < pieces.size(); ++i)
                    add(*r, "c", id, static_cast<std::int64_t>(i), pieces[i]);
                QVERIFY_THROWS_EXCEPTION(TransferError,
                                         r->finish(end_of(id, static_cast<std::int64_t>(pieces.size())), "c"));
            }
        }
        QCOMPARE(files_under(root), QStringList());
    }

    void droppedConnectionThroughTheDispatcher()
    {
        struct NoTransport : CommandTransport {
            int send_command(const Json&) override { return 0; }
            bool send_to_connection(const ClientRecordPtr&, const Json&) override { return true; }
        } transport;
        const fs::path root = base() / "dispatcher-drop";
        DispatcherOptions options;
        options.data_folder = root;
        ServerCommandDispatcher d(transport, {}, options);
        std::vector<Json> progress;
        d.on_file_progress = [&](const Json& p) { progress.push_back(p); };
        auto record =
            std::make_shared<ClientRecord>("conn-1", nullptr, "127.0.0.1", 9001, std::chrono::system_clock::now());
        record->set_identity("PC-A", "", {}, true);
        const std::string content = pattern(400000);
        const std::vector<std::string> pieces = split(platform::base64_encode(content), 49152);
        d.handle_message(record, protocol::file_start("PC-A", "f", "collected_file", "d.bin", content.size()));
        for (std::size_t i = 0; i < 5; ++i)
            d.handle_message(record, protocol::file_chunk("PC-A", "f", static_cast<std::int64_t>(i), pieces[i]));
        QTRY_COMPARE_WITH_TIMEOUT(files_under(root).size(), 1, 10000);
        d.handle_disconnect(record);
        QCOMPARE(files_under(root), QStringList());
        QVERIFY(!progress.empty());
        QCOMPARE(progress.back().value("state", ""), std::string("failed"));
        QCOMPARE(progress.back().value("error", ""), std::string("Connection lost"));
    }

    void collectionRootOnAnotherVolume()
    {
        QTemporaryDir elsewhere(QDir::cleanPath("/dev/shm/tst_file_receiver-XXXXXX"));
        if (!elsewhere.isValid() || QStorageInfo(elsewhere.path()).rootPath() == QStorageInfo(dir_.path()).rootPath())
            QSKIP("no second volume to collect into");
        const fs::path root = base() / "volumes";
        const fs::path collection = fs::path(elsewhere.path().toStdString()) / "collection";
        FileReceiver r(root);
        r.set_collection_dir(collection);
        r.set_session_submission_dir(fs::path(elsewhere.path().toStdString()) / "subs");
        QStringList names;
        for (int i = 0; i < 2; ++i) {
            const std::string content = pattern(30000, static_cast<unsigned>(i));
            const std::string id = "v" + std::to_string(i);
            feed(r, "c", id, "collected_file", "far.bin", content, 4000);
            auto saved = r.finish(end_of(id, chunk_count(content, 4000)), "c");
            QVERIFY(saved);
            names << QString::fromStdString((*saved)["filename"].get<std::string>());
            QVERIFY(read_file((*saved)["path"].get<std::string>()) == content);
        }
        QCOMPARE(names, (QStringList{"far.bin", "far(1).bin"}));
        for (const char* text : {"first", "second"}) {
            feed(r, "c", "s", "session_submission", "work.txt", text);
            QVERIFY(r.finish(end_of("s", chunk_count(text)), "c"));
        }
        QCOMPARE(read_file(fs::path(elsewhere.path().toStdString()) / "subs" / "PC-A" / "work.txt"),
                 std::string("second"));
        QCOMPARE(files_under(root), QStringList());
        QCOMPARE(files_under(collection), (QStringList{"PC-A/far(1).bin", "PC-A/far.bin"}));
    }

    void collectedFilesNeverOverwrite_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("pdf") << "report.pdf" << QStringList{"report.pdf", "report(1).pdf", "report(2).pdf"};
        QTest::newRow("double-suffix") << "archive.tar.gz"
                                       << QStringList{"archive.tar.gz", "archive.tar(1).gz", "archive.tar(2).gz"};
        QTest::newRow("no-suffix") << "README" << QStringList{"README", "README(1)", "README(2)"};
    }
    void collectedFilesNeverOverwrite()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, expected);
        FileReceiver r(base() / ("dupes-" + name.toStdString()));
        QStringList got;
        for (int i = 0; i < 3; ++i) {
            const std::string content = "copy " + std::to_string(i);
            const std::string id = "f" + std::to_string(i);
            feed(r, "c", id, "collected_file", name.toStdString(), content);
            auto saved = r.finish(end_of(id, chunk_count(content)), "c");
            QVERIFY(saved);
            got << QString::fromStdString((*saved)["filename"].get<std::string>());
            QCOMPARE(read_file((*saved)["path"].get<std::string>()), content);
        }
        QCOMPARE(got, expected);
    }

    void screenshotsReplaceAndFramesStayInMemory()
    {
        FileReceiver r(base() / "kinds");
        feed(r, "c", "s1", "screenshot", "shot.png", "first");
        r.finish(end_of("s1", chunk_count("first")), "c");
        feed(r, "c", "s2", "screenshot", "shot.png", "second");
        auto saved = r.finish(end_of("s2", chunk_count("second")), "c");
        QVERIFY(saved);
        const fs::path shot = base() / "kinds" / "screenshots" / "PC-A" / "shot.png";
        QCOMPARE((*saved)["path"].get<std::string>(), shot.string());
        QCOMPARE(read_file(shot), std::string("second"));

        feed(r, "c", "fr", "screen_frame", "frame.jpg", "jpeg-bytes");
        auto frame = r.finish(end_of("fr", chunk_count("jpeg-bytes")), "c");
        QVERIFY(frame);
        QCOMPARE((*frame)["path"].get<std::string>(), std::string());
        const auto& bin = (*frame)["data"].get_binary();
        QCOMPARE(std::string(bin.begin(), bin.end()), std::string("jpeg-bytes"));
        QVERIFY(!fs::exists(base() / "kinds" / "collected_files"));
    }

    void rootsAndFolders()
    {
        FileReceiver r(base() / "roots");
        QCOMPARE(r.collection_dir(), base() / "roots" / "collected_files");
        QCOMPARE(r.session_submission_dir(), base() / "roots" / "session_submissions");

        const fs::path d = base() / "elsewhere";
        r.set_collection_dir(d);
        feed(r, "c", "a", "collected_file", "a.txt", "A");
        // The root is read at the end, so a change during the transfer applies.
        const fs::path sub = base() / "subs";
        feed(r, "c", "s", "session_submission", "work.docx", "W");
        r.set_session_submission_dir(sub);
        QCOMPARE((*r.finish(end_of("a", 1), "c"))["path"].get<std::string>(), (d / "PC-A" / "a.txt").string());
        QCOMPARE((*r.finish(end_of("s", 1), "c"))["path"].get<std::string>(), (sub / "PC-A" / "work.docx").string());

        r.set_collection_dir({});
        feed(r, "c", "b", "collected_file", "b.txt", "B", 8, true, "");
        QCOMPARE((*r.finish(end_of("b", 1), "c"))["path"].get<std::string>(),
                 (base() / "roots" / "collected_files" / "unknown" / "b.txt").string());
    }

    void connectionNameChoosesTheFolder()
    {
        FileReceiver r(base() / "trusted");
        Json start = protocol::file_start("..\\OTHER-PC", "f", "collected_file", "x.txt", 1);
        r.start(start, "c", "LAB-07");
        Json chunk = protocol::file_chunk("..\\OTHER-PC", "f", 0, "eA==");
        r.add_chunk(chunk, "c");
        auto saved = r.finish(end_of("f", 1), "c");
        QVERIFY(saved);
        QCOMPARE((*saved)["pc_name"].get<std::string>(), std::string("..\\OTHER-PC"));
        QCOMPARE((*saved)["path"].get<std::string>(),
                 (base() / "trusted" / "collected_files" / "LAB-07" / "x.txt").string());
    }

    void sourcesNeverMix()
    {
        FileReceiver r(base() / "mix");
        feed(r, "conn-a", "same", "collected_file", "a.txt", "from a");
        feed(r, "conn-b", "same", "collected_file", "b.txt", "from b");
        QCOMPARE(r.transfer_count(), std::size_t(2));
        QCOMPARE(r.fail_all("conn-a").size(), std::size_t(1));
        auto saved = r.finish(end_of("same", chunk_count("from b")), "conn-b");
        QVERIFY(saved);
        QCOMPARE(read_file((*saved)["path"].get<std::string>()), std::string("from b"));
        QVERIFY(!r.fail("same", "conn-a"));
    }

    // A file where the data folder should be: nothing can be written, and the checks still come
    // first.
    void unwritableFolderFailsWithSystemText_data()
    {
        QTest::addColumn<bool>("good_digest");
        QTest::newRow("write-error") << true;
        QTest::newRow("digest-checked-before-the-write-error") << false;
    }
    void unwritableFolderFailsWithSystemText()
    {
        QFETCH(bool, good_digest);
        const fs::path blocker = base() / ("blocker-" + std::string(QTest::currentDataTag()));
        std::ofstream(blocker) << "a file where a folder should be";
        FileReceiver r(blocker);
        Json start = protocol::file_start("PC-A", "f", "collected_file", "x.txt", 1);
        start["sha256"] = platform::sha256_hex(good_digest ? "x" : "y");
        r.start(start, "c");
        add(r, "c", "f", 0, "eA==");
        try {
            r.finish(end_of("f", 1), "c");
            QFAIL("finish did not fail");
        } catch (const TransferError& e) {
            const QString text = e.what();
            if (good_digest) {
                QVERIFY(!text.isEmpty());
                QVERIFY(!text.contains("SHA-256"));
            } else {
                QCOMPARE(text, QString("File integrity check failed: SHA-256 mismatch"));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestFileReceiver)
#include "tst_file_receiver.moc"
