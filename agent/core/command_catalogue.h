#pragma once

// The agent's application layer: the commands it accepts with their handler keys and default
// results, the exclusive commands with their lock lifetimes, the agent event names and the
// transfer kinds of file transfers.

#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.h"

namespace tarnwick::agent {

struct CatalogueEntry {
    std::string_view command;     // wire name
    std::string_view handler_key; // key in the router handler table
    Json default_result;          // command result when the table has no handler for the key
};

// The allow-list: 31 commands in catalogue order.
const std::vector<CatalogueEntry>& command_catalogue();
// The entry of an exact, case-sensitive command name; nullptr outside the allow-list.
const CatalogueEntry* find_catalogue_entry(std::string_view command);

// Handler key of the file_ack message type, reached by type and not by a command.
inline constexpr std::string_view HANDLER_FILE_ACK = "file_ack";
// Every handler key of the full table: the 31 command keys and file_ack.
std::vector<std::string> handler_keys();

inline constexpr std::string_view RELEASE_TTL = "ttl";
inline constexpr std::string_view RELEASE_HANDLER = "handler";

struct ExclusiveCommand {
    std::string_view command;
    double lifetime_seconds;
    std::string_view release; // RELEASE_TTL or RELEASE_HANDLER
};

const std::vector<ExclusiveCommand>& exclusive_commands();
const ExclusiveCommand* find_exclusive_command(std::string_view command);

// Commands the agent accepts beyond the protocol's command constants.
inline constexpr std::string_view COMMAND_START_SESSION = "start_session";
inline constexpr std::string_view COMMAND_END_SESSION = "end_session";
inline constexpr std::string_view COMMAND_SESSION_RESTORE_REPLY = "session_restore_reply";
inline constexpr std::string_view COMMAND_SET_APP_RULES = "set_app_rules";
inline constexpr std::string_view COMMAND_SET_BROWSER_RULES = "set_browser_rules";
inline constexpr std::string_view COMMAND_SHOW_ATTENDANCE = "show_attendance";

// Agent events (name of an `event` message).
inline constexpr std::string_view EVENT_COMMAND_APPLIED = "command_applied";
inline constexpr std::string_view EVENT_USB_INSERTED = "usb_inserted";
inline constexpr std::string_view EVENT_USB_REMOVED = "usb_removed";
inline constexpr std::string_view EVENT_BLOCKSCREEN_UNLOCKED = "blockscreen_unlocked";
inline constexpr std::string_view EVENT_BLOCKED_APP = "blocked_app";
inline constexpr std::string_view EVENT_BLOCKED_TAB = "blocked_tab";
inline constexpr std::string_view EVENT_ATTENDANCE = "attendance";
inline constexpr std::string_view EVENT_SESSION_STARTED = "session_started";
inline constexpr std::string_view EVENT_SESSION_RESTORED = "session_restored";
inline constexpr std::string_view EVENT_SESSION_UPDATED = "session_updated";
inline constexpr std::string_view EVENT_SESSION_ENDED = "session_ended";
inline constexpr std::string_view EVENT_SESSION_SUBMISSION = "session_submission";
inline constexpr std::string_view EVENT_SESSION_END_REQUESTED = "session_end_requested";
inline constexpr std::string_view EVENT_UPDATE_PREFIX = "update_";

// Update statuses: reported by the updater worker, then those the controller sets itself.
const std::vector<std::string_view>& updater_statuses();
const std::vector<std::string_view>& controller_update_statuses();
// "update_" followed by the status.
std::string update_event_name(std::string_view status);

// Transfer kinds (the `kind` of file_start) and their file id prefixes.
inline constexpr std::string_view KIND_SCREENSHOT = "screenshot";
inline constexpr std::string_view KIND_SCREEN_FRAME = "screen_frame";
inline constexpr std::string_view KIND_COLLECTED_FILE = "collected_file";
inline constexpr std::string_view KIND_SESSION_SUBMISSION = "session_submission";

inline constexpr std::string_view FILE_ID_PREFIX_SCREENSHOT = "screenshot";
inline constexpr std::string_view FILE_ID_PREFIX_SCREEN_FRAME = "frame";
inline constexpr std::string_view FILE_ID_PREFIX_COLLECTED_FILE = "collect";
inline constexpr std::string_view FILE_ID_PREFIX_SUBMISSION = "submission";

inline constexpr std::string_view MIME_PNG = "image/png";
inline constexpr std::string_view MIME_JPEG = "image/jpeg";
inline constexpr std::string_view MIME_OCTET_STREAM = "application/octet-stream";

// A submitted file's id: the submission id, "-" and 8 lower-case hex digits.
std::string submission_file_id(std::string_view submission_id, std::string_view eight_hex);

// Lock sources of the lock-source stack.
inline constexpr std::string_view LOCK_SOURCE_USB = "usb";
inline constexpr std::string_view LOCK_SOURCE_MANUAL = "manual";
inline constexpr std::string_view LOCK_SOURCE_POLICY = "policy";
inline constexpr std::string_view LOCK_SOURCE_SESSION = "session";

} // namespace tarnwick::agent
