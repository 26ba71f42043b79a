#include "server/app/value_rules.h"

#include <QStringList>

#include <cmath>

#include "protocol/json_access.h"

namespace tarnwick::monitor {

bool truthy(const Json& value)
{
    return protocol::truthy(value);
}

bool truthy(const Json& obj, std::string_view key)
{
    const Json* v = protocol::find_member(obj, key);
    return v && protocol::truthy(*v);
}

bool exactly_true(const Json& value)
{
    return value.is_boolean() && value.get<bool>();
}

bool exactly_true(const Json& obj, std::string_view key)
{
    const Json* v = protocol::find_member(obj, key);
    return v && exactly_true(*v);
}

bool exactly_false(const Json& value)
{
    return value.is_boolean() && !value.get<bool>();
}

bool exactly_false(const Json& obj, std::string_view key)
{
    const Json* v = protocol::find_member(obj, key);
    return v && exactly_false(*v);
}

std::optional<std::int64_t> whole_number(const Json& value)
{
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = std::trunc(value.get<double>());
        // Outside this range the cast is undefined; such values are no usable count anyway.
        if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18)
            return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
        if (text.isEmpty())
            return std::nullopt;
        bool ok = false;
        const qlonglong n = text.toLongLong(&ok, 10);
        if (ok)
            return static_cast<std::int64_t>(n);
    }
    return std::nullopt;
}

std::int64_t whole_number_or(const Json& value, std::int64_t fallback)
{
    return whole_number(value).value_or(fallback);
}

std::int64_t whole_number_or(const Json& obj, std::string_view key, std::int64_t fallback)
{
    const Json* v = protocol::find_member(obj, key);
    return v ? whole_number_or(*v, fallback) : fallback;
}

std::int64_t whole_number_or(const QString& text, std::int64_t fallback)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return fallback;
    bool ok = false;
    const qlonglong n = trimmed.toLongLong(&ok, 10);
    return ok ? static_cast<std::int64_t>(n) : fallback;
}

QString text_of(const Json& value)
{
    return QString::fromStdString(protocol::as_text(value));
}

QString text_of(const Json& obj, std::string_view key)
{
    const Json* v = protocol::find_member(obj, key);
    return v ? text_of(*v) : QString();
}

QString first_non_empty(const Json& obj, std::initializer_list<std::string_view> keys)
{
    for (std::string_view key : keys) {
        const Json* v = protocol::find_member(obj, key);
        if (v && protocol::truthy(*v))
            return text_of(*v);
    }
    return {};
}

QString first_non_empty(std::initializer_list<QString> texts)
{
    for (const QString& t : texts)
        if (!t.isEmpty())
            return t;
    return {};
}

QString title_case_words(const QString& text)
{
    QString spaced = text;
    spaced.replace(QLatin1Char('_'), QLatin1Char(' '));
    // Split on blanks but keep them, so "a  b" keeps its two blanks.
    QString out;
    out.reserve(spaced.size());
    bool at_word_start = true;
    for (QChar c : spaced) {
        if (c == QLatin1Char(' ')) {
            out += c;
            at_word_start = true;
        } else if (at_word_start) {
            out += c.toUpper();
            at_word_start = false;
        } else {
            out += c.toLower();
        }
    }
    return out;
}

} // namespace tarnwick::monitor
