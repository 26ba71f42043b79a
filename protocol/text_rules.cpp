#include "protocol/text_rules.h"

#include <QString>

namespace tarnwick::protocol {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string trimmed(std::string_view text)
{
    std::size_t b = 0, e = text.size();
    while (b < e && is_blank(text[b]))
        ++b;
    while (e > b && is_blank(text[e - 1]))
        --e;
    return std::string(text.substr(b, e - b));
}

std::string trimmed_end(std::string_view text)
{
    std::size_t e = text.size();
    while (e > 0 && is_blank(text[e - 1]))
        --e;
    return std::string(text.substr(0, e));
}

std::string lower_ascii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string trimmed_unicode(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed().toStdString();
}

} // namespace tarnwick::protocol
