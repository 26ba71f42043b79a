#include "server/app/lab_network_rules.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "server/core/ip_range_scanner.h"

namespace tarnwick::monitor {

namespace {

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::vector<std::string> split_dots(const std::string& text)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return parts;
}

// A decimal octet 0-255 of at most three digits; -1 otherwise.
int octet_value(const std::string& part)
{
    if (part.empty() || part.size() > 3)
        return -1;
    int value = 0;
    for (char c : part) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value <= 255 ? value : -1;
}

std::uint32_t parse_address(const std::string& text)
{
    const auto parts = split_dots(text);
    if (parts.size() != 4)
        throw ScanSpecError("'" + text + "' does not appear to be an IPv4 address");
    std::uint32_t value = 0;
    for (const auto& part : parts) {
        const int octet = octet_value(part);
        if (octet < 0)
            throw ScanSpecError("'" + text + "' does not appear to be an IPv4 address");
        value = (value << 8) | static_cast<std::uint32_t>(octet);
    }
    return value;
}

std::string address_text(std::uint32_t value)
{
    return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xFF) + "." +
           std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
}

std::uint32_t prefix_mask(int prefix)
{
    return prefix == 0 ? 0u : ~std::uint32_t{0} << (32 - prefix);
}

std::string network_label(const std::string& cidr)
{
    const auto slash = cidr.find('/');
    const std::uint32_t address = parse_address(trimmed(cidr.substr(0, slash)));
    const std::string prefix_text = trimmed(cidr.substr(slash + 1));
    int prefix = -1;
    if (!prefix_text.empty() && prefix_text.size() <= 2 &&
        prefix_text.find_first_not_of("0123456789") == std::string::npos)
        prefix = std::stoi(prefix_text);
    if (prefix < 0 || prefix > 32)
        throw ScanSpecError("'" + cidr + "' does not appear to be an IPv4 network");
    return address_text(address & prefix_mask(prefix)) + "/" + std::to_string(prefix);
}

std::string range_label(const std::string& range)
{
    const auto dash = range.find('-');
    std::uint64_t start = parse_address(trimmed(range.substr(0, dash)));
    const std::uint64_t end = parse_address(trimmed(range.substr(dash + 1)));
    if (end < start)
        throw ScanSpecError("Range end must not be before range start");
    std::string label;
    while (start <= end) {
        // The largest aligned block that starts here and ends within the range.
        int prefix = 32;
        while (prefix > 0) {
            const std::uint64_t size = std::uint64_t{1} << (32 - (prefix - 1));
            if (start % size != 0 || start + size - 1 > end)
                break;
            --prefix;
        }
        if (!label.empty())
            label += ", ";
        label += address_text(static_cast<std::uint32_t>(start)) + "/" + std::to_string(prefix);
        start += std::uint64_t{1} << (32 - prefix);
    }
    return label;
}

} // namespace

std::string friendly_ip_spec(const std::string& text)
{
    const std::string value = trimmed(text);
    if (value.empty() || value.find('/') != std::string::npos || value.find('-') != std::string::npos)
        return value;
    const auto parts = split_dots(value);
    // An empty part ("192.168..10") is a mistyped network, not an address.
    const bool empty_part =
        parts.size() > 1 && std::any_of(parts.begin(), parts.end(), [](const std::string& p) { return p.empty(); });
    if (parts.size() == 3 || empty_part) {
        for (const auto& part : parts)
            if (octet_value(part) < 0)
                throw ScanSpecError("Enter a network such as 192.168.0");
        return value + ".0/24";
    }
    const std::uint32_t address = parse_address(value);
    if ((address & 0xFF) == 0)
        return value + "/24";
    return value;
}

std::string subnet_label(const std::string& text)
{
    const std::string range_text = friendly_ip_spec(text);
    if (range_text.find('/') != std::string::npos)
        return network_label(range_text);
    if (range_text.find('-') != std::string::npos)
        return range_label(range_text);
    return address_text(parse_address(range_text) & prefix_mask(24)) + "/24";
}

} // namespace tarnwick::monitor
