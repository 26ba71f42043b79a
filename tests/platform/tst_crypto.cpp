#include <QtTest>

#include <QCryptographicHash>
#include <QTemporaryDir>

#include "platform/crypto.h"

using namespace tarnwick::platform;

class TestCrypto : public QObject {
    Q_OBJECT
private slots:
    void sha256Vectors_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("digest");
        QTest::newRow("empty") << QByteArray() << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
        QTest::newRow("abc") << QByteArray("abc") << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
        QTest::newRow("two-blocks") << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
                                    << "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
    }
    void sha256Vectors()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, digest);
        QCOMPARE(QString::fromStdString(sha256_hex(input.toStdString())), digest);
        Sha256 h;
        for (char c : input)
            h.update(&c, 1);
        QCOMPARE(QString::fromStdString(h.hex_digest()), digest);
    }

    void fileDigestMatchesContent()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("f.bin");
        QByteArray data(3 * 1024 * 1024 + 17, '\0');
        for (int i = 0; i < data.size(); ++i)
            data[i] = char(i * 31);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
        f.close();
        QCOMPARE(QString::fromStdString(sha256_file_hex(path.toStdString()).value_or("")),
                 QString(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex()));
        QVERIFY(!sha256_file_hex(dir.filePath("missing").toStdString()).has_value());
    }

    void base64RoundTrip_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("one") << QByteArray("f") << "Zg==";
        QTest::newRow("two") << QByteArray("fo") << "Zm8=";
        QTest::newRow("three") << QByteArray("foo") << "Zm9v";
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe\x80", 4) << "AP/+gA==";
    }
    void base64RoundTrip()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(base64_encode(raw.toStdString())), text);
        auto back = base64_decode_strict(text.toStdString());
        QVERIFY(back.has_value());
        QCOMPARE(QByteArray::fromStdString(*back), raw);
    }

    void strictDecodingRefuses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("bad-length") << "Zm9";
        QTest::newRow("white-space") << "Zm9v Zm9v";
        QTest::newRow("line-break") << "Zm9v\nZm9v";
        QTest::newRow("url-alphabet") << "Zm-_";
        QTest::newRow("padding-inside") << "Zg==Zm9v";
        QTest::newRow("three-pads") << "Z===";
        QTest::newRow("pad-then-char") << "Zm=v";
        QTest::newRow("non-ascii") << "Zm9\xc3\xa9";
    }
    void strictDecodingRefuses()
    {
        QFETCH(QString, text);
        QVERIFY(!base64_decode_strict(text.toStdString()).has_value());
        std::string out = "keep";
        QVERIFY(!base64_decode_strict_append(out, text.toStdString()));
        QCOMPARE(out, std::string("keep"));
    }

    void largeBufferMatchesQt()
    {
        QByteArray data(36864 * 3 + 5, '\0');
        for (int i = 0; i < data.size(); ++i)
            data[i] = char(i * 7 + 3);
        const std::string enc = base64_encode(data.toStdString());
        QCOMPARE(QByteArray::fromStdString(enc), data.toBase64());
        QCOMPARE(QByteArray::fromStdString(base64_decode_strict(enc).value_or("")), data);
    }

    void randomBytesDiffer()
    {
        QCOMPARE(random_bytes(32).size(), std::size_t(32));
        QVERIFY(random_bytes(32) != random_bytes(32));
    }
};

QTEST_GUILESS_MAIN(TestCrypto)
#include "tst_crypto.moc"
