#include "platform/call_chain.h"
#include "platform/unhandled_failure.h"

#include <QtTest>

#include <stdexcept>
#include <string>
#include <vector>

using namespace tarnwick::platform;

namespace chain_test {

struct DiskFull : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Exported and kept out of line, so each appears in the chain under its own name.
[[gnu::noinline]] std::vector<std::string> chain_from_inner_function(int skip, int max_frames)
{
    return capture_call_chain(skip, max_frames);
}

[[gnu::noinline]] std::vector<std::string> chain_from_outer_function(int skip, int max_frames)
{
    std::vector<std::string> chain = chain_from_inner_function(skip, max_frames);
    chain.shrink_to_fit(); // keeps this call from becoming a tail call
    return chain;
}

// Deeper than the bound, so that the bound is what cuts the chain.
[[gnu::noinline]] std::vector<std::string> chain_at_depth(int depth, int max_frames)
{
    if (depth == 0)
        return capture_call_chain(0, max_frames);
    std::vector<std::string> chain = chain_at_depth(depth - 1, max_frames);
    chain.shrink_to_fit();
    return chain;
}

} // namespace chain_test

namespace {

std::exception_ptr failure_of(const QString& kind)
{
    try {
        if (kind == "runtime-error")
            throw std::runtime_error("socket closed");
        if (kind == "own-type")
            throw chain_test::DiskFull("no space left");
        if (kind == "not-an-exception")
            throw 42;
        if (kind == "empty-message")
            throw std::logic_error("");
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

QString joined(const std::vector<std::string>& lines)
{
    QStringList out;
    for (const std::string& line : lines)
        out << QString::fromStdString(line);
    return out.join('\n');
}

} // namespace

class UnhandledFailureTest : public QObject {
    Q_OBJECT

private slots:
    void entryShape_data()
    {
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("chain");
        QTest::addColumn<QString>("expected");
        QTest::newRow("console-entry-without-chain")
            << "Traceback:"
            << "At start-up"
            << "ValueError"
            << "first" << QStringList{} << "Traceback:\n  At start-up\nValueError: first";
        QTest::newRow("console-entry-chain-beneath-the-error")
            << "Traceback:"
            << "In an event handler of Thrower"
            << "std::runtime_error"
            << "boom" << QStringList{"prog(handler()+0x1f) [0x10]", "prog(main+0x2) [0x20]"}
            << "Traceback:\n  In an event handler of Thrower\nstd::runtime_error: boom\n"
               "Stack (most recent call first):\n  prog(handler()+0x1f) [0x10]\n  prog(main+0x2) [0x20]";
        QTest::newRow("agent-entry-without-place")
            << "Unhandled exception"
            << ""
            << "std::runtime_error"
            << "slot failed" << QStringList{"f [0x1]"}
            << "Unhandled exception\nstd::runtime_error: slot failed\nStack (most recent call first):\n  f [0x1]";
        QTest::newRow("no-message-gives-the-type-alone")
            << "Unhandled thread exception in tcp-agent-beat"
            << ""
            << "int"
            << "" << QStringList{} << "Unhandled thread exception in tcp-agent-beat\nint";
        QTest::newRow("trailing-white-space-of-the-message-dropped")
            << "Unhandled exception"
            << ""
            << "std::runtime_error"
            << "disk full \r\n\t" << QStringList{} << "Unhandled exception\nstd::runtime_error: disk full";
        QTest::newRow("blank-message-gives-the-type-alone") << "Unhandled exception"
                                                            << ""
                                                            << "std::logic_error"
                                                            << " \n"
                                                            << QStringList{} << "Unhandled exception\nstd::logic_error";
        QTest::newRow("multi-line-message-kept")
            << "Unhandled exception"
            << ""
            << "std::runtime_error"
            << "first\nsecond" << QStringList{} << "Unhandled exception\nstd::runtime_error: first\nsecond";
        QTest::newRow("no-heading") << ""
                                    << ""
                                    << "std::logic_error"
                                    << "bad" << QStringList{} << "std::logic_error: bad";
    }
    void entryShape()
    {
        QFETCH(QString, heading);
        QFETCH(QString, place);
        QFETCH(QString, type);
        QFETCH(QString, message);
        QFETCH(QStringList, chain);
        QFETCH(QString, expected);
        UnhandledFailure entry{
            heading.toStdString(), place.toStdString(), {type.toStdString(), message.toStdString()}, {}};
        for (const QString& frame : chain)
            entry.call_chain.push_back(frame.toStdString());
        QCOMPARE(QString::fromStdString(format_unhandled_failure(entry)), expected);
    }

    void failuresAreDescribedByReadableType_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("message");
        QTest::newRow("runtime-error") << "runtime-error"
                                       << "std::runtime_error"
                                       << "socket closed";
        QTest::newRow("own-type") << "own-type"
                                  << "chain_test::DiskFull"
                                  << "no space left";
        QTest::newRow("not-an-exception") << "not-an-exception"
                                          << "int"
                                          << "";
        QTest::newRow("empty-message") << "empty-message"
                                       << "std::logic_error"
                                       << "";
        QTest::newRow("no-failure") << "none"
                                    << "unknown exception"
                                    << "";
    }
    void failuresAreDescribedByReadableType()
    {
        QFETCH(QString, kind);
        QFETCH(QString, type);
        QFETCH(QString, message);
        const FailureText text = describe_failure(failure_of(kind));
        QCOMPARE(QString::fromStdString(text.type), type);
        QCOMPARE(QString::fromStdString(text.message), message);
    }

    void capturedChainStartsAtTheCaller()
    {
        const std::vector<std::string> chain = chain_test::chain_from_outer_function(0, MAX_CALL_CHAIN_FRAMES);
        QVERIFY(!chain.empty());
        QVERIFY2(QString::fromStdString(chain.front()).contains("chain_from_inner_function"),
                 qPrintable(joined(chain)));
        QVERIFY2(QString::fromStdString(chain.at(1)).contains("chain_from_outer_function"), qPrintable(joined(chain)));
        QVERIFY2(!joined(chain).contains("capture_call_chain"), qPrintable(joined(chain)));
        for (const std::string& frame : chain)
            QVERIFY2(!frame.empty() && frame.find('\n') == std::string::npos, qPrintable(joined(chain)));
    }

    void skippedFramesAreLeftOut()
    {
        const std::vector<std::string> chain = chain_test::chain_from_outer_function(1, MAX_CALL_CHAIN_FRAMES);
        QVERIFY(!chain.empty());
        QVERIFY2(QString::fromStdString(chain.front()).contains("chain_from_outer_function"),
                 qPrintable(joined(chain)));
        QVERIFY2(!joined(chain).contains("chain_from_inner_function"), qPrintable(joined(chain)));
    }

    void chainIsBounded_data()
    {
        QTest::addColumn<int>("max_frames");
        QTest::addColumn<int>("expected");
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("two") << 2 << 2;
        QTest::newRow("beyond-the-bound") << 100000 << MAX_CALL_CHAIN_FRAMES;
    }
    void chainIsBounded()
    {
        QFETCH(int, max_frames);
        QFETCH(int, expected);
        const std::vector<std::string> chain = chain_test::chain_at_depth(2 * MAX_CALL_CHAIN_FRAMES, max_frames);
        QCOMPARE(int(chain.size()), expected);
        if (expected > 0)
            QVERIFY2(QString::fromStdString(chain.front()).contains("chain_at_depth"), qPrintable(joined(chain)));
    }
};

QTEST_GUILESS_MAIN(UnhandledFailureTest)
#include "tst_unhandled_failure.moc"
