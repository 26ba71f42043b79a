#pragma once

// QCOMPARE for records and lists of records and names, printing both sides as wire texts.

#include <string>
#include <vector>

#include "protocol/json.h"
#include "tests/agent/core/fakes/json_compare.h"

namespace QTest {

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
