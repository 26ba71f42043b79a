#pragma once

#include <string>
#include <vector>

namespace tarnwick::agent {

// The words an agent announces in hello and discovery_response.
inline const std::vector<std::string>& agent_capabilities()
{
    static const std::vector<std::string> words = {
        "usb",      "browser",     "app", "blockscreen", "sha256_file_transfer", "streamed_collection",
        "file_ack", "remote_power"};
    return words;
}

} // namespace tarnwick::agent
