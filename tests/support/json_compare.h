#pragma once

// QCOMPARE for records, lists of records and lists of names: compares the wire texts, so key order
// counts and a failure prints both sides.

#include <string>
#include <vector>

#include <QString>
#include <QtCore/qfloat16.h>
#include <QTest>

#include "protocol/json.h"
#include "protocol/json_text.h"

namespace QTest {

inline bool qCompare(const tarnwick::Json& t1, const tarnwick::Json& t2, const char* actual, const char* expected,
                     const char* file, int line)
{
    return qCompare(QString::fromStdString(tarnwick::protocol::to_wire_text(t1)),
                    QString::fromStdString(tarnwick::protocol::to_wire_text(t2)), actual, expected, file, line);
}

inline bool qCompare(const std::string& t1, const std::string& t2, const char* actual, const char* expected,
                     const char* file, int line)
{
    return qCompare(QString::fromStdString(t1), QString::fromStdString(t2), actual, expected, file, line);
}

inline bool qCompare(const std::vector<tarnwick::Json>& t1, const std::vector<tarnwick::Json>& t2, const char* actual,
                     const char* expected, const char* file, int line)
{
    return qCompare(tarnwick::Json(t1), tarnwick::Json(t2), actual, expected, file, line);
}

inline bool qCompare(const std::vector<std::string>& t1, const std::vector<std::string>& t2, const char* actual,
                     const char* expected, const char* file, int line)
{
    return qCompare(tarnwick::Json(t1), tarnwick::Json(t2), actual, expected, file, line);
}

} // namespace QTest
