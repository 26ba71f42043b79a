#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tarnwick::protocol {

inline constexpr std::string_view DEFAULT_HOST = "0.0.0.0";
inline constexpr int DEFAULT_PORT = 9001;
inline constexpr int DEFAULT_DISCOVERY_PORT = 9002;
inline constexpr std::string_view ENCODING = "utf-8";
inline constexpr char MESSAGE_DELIMITER = '\n';
inline constexpr std::size_t MAX_MESSAGE_BYTES = 1048576;
inline constexpr std::string_view DISCOVERY_REQUEST = "TARNWICK_TCP_DISCOVER";
inline constexpr std::string_view DISCOVERY_RESPONSE = "TARNWICK_TCP_SERVER";
inline constexpr std::array<std::string_view, 3> BROADCAST_TARGETS = {"*", "ALL", "all"};
inline constexpr std::size_t FILE_CHUNK_SIZE = 49152;
// Raw bytes behind one full chunk of Base64 text.
inline constexpr std::size_t FILE_CHUNK_RAW_BYTES = FILE_CHUNK_SIZE / 4 * 3;
inline constexpr int PROTOCOL_VERSION = 1;

inline constexpr std::string_view TYPE_HELLO = "hello";
inline constexpr std::string_view TYPE_HEARTBEAT = "heartbeat";
inline constexpr std::string_view TYPE_COMMAND = "command";
inline constexpr std::string_view TYPE_REPLY = "reply";
inline constexpr std::string_view TYPE_STATUS = "status";
inline constexpr std::string_view TYPE_EVENT = "event";
inline constexpr std::string_view TYPE_ERROR = "error";
inline constexpr std::string_view TYPE_DISCOVERY_REQUEST = "discovery_request";
inline constexpr std::string_view TYPE_DISCOVERY_RESPONSE = "discovery_response";
inline constexpr std::string_view TYPE_FILE_START = "file_start";
inline constexpr std::string_view TYPE_FILE_CHUNK = "file_chunk";
inline constexpr std::string_view TYPE_FILE_END = "file_end";
inline constexpr std::string_view TYPE_FILE_ERROR = "file_error";
inline constexpr std::string_view TYPE_FILE_ACK = "file_ack";

inline constexpr std::string_view COMMAND_GET_STATUS = "get_status";
inline constexpr std::string_view COMMAND_GET_CONFIG = "get_config";
inline constexpr std::string_view COMMAND_LOCK_SCREEN = "lock_screen";
inline constexpr std::string_view COMMAND_UNLOCK_SCREEN = "unlock_screen";
inline constexpr std::string_view COMMAND_SHOW_STATUS = "show_status";
inline constexpr std::string_view COMMAND_HIDE_STATUS = "hide_status";
inline constexpr std::string_view COMMAND_START_ALL = "start";
inline constexpr std::string_view COMMAND_STOP_ALL = "stop";
inline constexpr std::string_view COMMAND_SET_TARNWICK = "set_tarnwick";
inline constexpr std::string_view COMMAND_TAKE_SCREENSHOT = "take_screenshot";
inline constexpr std::string_view COMMAND_START_SCREEN_STREAM = "start_screen_stream";
inline constexpr std::string_view COMMAND_STOP_SCREEN_STREAM = "stop_screen_stream";
inline constexpr std::string_view COMMAND_COLLECT_FILES = "collect_files";
inline constexpr std::string_view COMMAND_REBOOT = "reboot";
inline constexpr std::string_view COMMAND_SHUTDOWN = "shutdown";
inline constexpr std::string_view COMMAND_UPDATE_SESSION = "update_session";
inline constexpr std::string_view COMMAND_SHOW_STATUS_CONTENT = "show_status_content";
inline constexpr std::string_view COMMAND_DISTRIBUTE_FILES = "distribute_files";
inline constexpr std::string_view COMMAND_DELETE_FILES = "delete_files";
inline constexpr std::string_view COMMAND_CHECK_UPDATE = "check_update";
inline constexpr std::string_view COMMAND_INSTALL_UPDATE = "install_update";
inline constexpr std::string_view COMMAND_SET_UPDATE_CONFIG = "set_update_config";
inline constexpr std::string_view COMMAND_SET_CONFIG_RULES = "set_config_rules";
inline constexpr std::string_view COMMAND_SET_ADMIN_PASSWORD = "set_admin_password";
inline constexpr std::string_view COMMAND_SET_START_WITH_WINDOWS = "set_start_with_windows";

inline bool is_broadcast_target(std::string_view target)
{
    for (auto t : BROADCAST_TARGETS)
        if (t == target)
            return true;
    return false;
}

} // namespace tarnwick::protocol
