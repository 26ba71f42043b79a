#include "platform/removable_volumes.h"

#include <algorithm>
#include <iterator>

namespace tarnwick::platform {

std::vector<std::string> drives_of_unit_mask(std::uint32_t mask)
{
    std::vector<std::string> out;
    for (int i = 0; i < 26; ++i) {
        if (mask & (std::uint32_t{1} << i))
            out.push_back(std::string(1, static_cast<char>('A' + i)) + ":\\");
    }
    return out;
}

std::string decode_mount_field(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], d = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && d >= '0' && d <= '7') {
                out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (d - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

std::vector<MountEntry> parse_mount_table(std::string_view text)
{
    std::vector<MountEntry> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;

        // Fields are separated by blanks; blanks inside a field are escaped.
        std::vector<std::string_view> fields;
        std::size_t pos = 0;
        while (pos < line.size() && fields.size() < 2) {
            while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
                ++pos;
            std::size_t stop = pos;
            while (stop < line.size() && line[stop] != ' ' && line[stop] != '\t')
                ++stop;
            if (stop > pos)
                fields.push_back(line.substr(pos, stop - pos));
            pos = stop;
        }
        if (fields.size() == 2)
            out.push_back(MountEntry{decode_mount_field(fields[0]), decode_mount_field(fields[1])});
    }
    return out;
}

std::vector<VolumeChange> volume_changes(const std::vector<std::string>& before, const std::vector<std::string>& after)
{
    std::vector<std::string> gone, added;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(gone));
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    std::vector<VolumeChange> out;
    if (!gone.empty())
        out.push_back(VolumeChange{VolumeChange::Kind::removal, std::move(gone)});
    if (!added.empty())
        out.push_back(VolumeChange{VolumeChange::Kind::arrival, std::move(added)});
    return out;
}

} // namespace tarnwick::platform
