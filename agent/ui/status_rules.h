#pragma once

// The status window's rules, free of widgets: PC number, time text, light colours, modes, texts
// and geometry.

#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>

#include "protocol/json.h"

namespace tarnwick::agent {

// "Unknown" for a blank host name; the digits after a trailing "PC" (any case); else the last
// non-empty part between runs of "-", "_" and white space; else the whole (trimmed) name.
QString pc_number_from_hostname(const QString& hostname);

// hh:mm:ss when there is at least one hour, else mm:ss; negative counts as 0.
QString format_remaining(std::int64_t seconds);

// A light's colour: -1 amber, 0 red, 1 green (true and false count as 1 and 0), else "gray".
QString light_colour(const Json& state);
// The light's whole style sheet for a state.
QString light_style(const Json& state);

// "summary", "minimal", "message", "timer" or "session": the payload's mode, trimmed and
// compared without case; anything else is "summary".
QString status_mode(const Json& payload);

// The window's fixed size in a mode (an unknown mode has the summary's).
QSize status_mode_size(const QString& mode);

// The title colour of a message level (info for anything unknown).
QString level_colour(const Json& level);

// A whole number of seconds from a member: a number (a fraction is cut off) or nothing.
std::optional<std::int64_t> seconds_member(const Json& payload, const char* key);
// The first of the two members that is given and not 0, never below 0; 0 when neither is.
std::int64_t seconds_or(const Json& payload, const char* first, const char* second);

// The minimal view's text: the message, else the title, else "v" and the version, else "Ready".
QString minimal_text(const Json& payload, const QString& version);

// Session view: the Submit button shows unless the submission's `enabled` is exactly false;
// it reads "Submit & End" unless `end_session_on_submit` is given and false.
bool session_submit_visible(const Json& session);
QString session_submit_text(const Json& session);
// `session_name`, else `name`, else "Session".
QString session_title(const Json& session);

// `current` resized to `size` with its bottom-right corner kept.
QRect resized_keeping_bottom_right(const QRect& current, const QSize& size);
// `rect` moved the least distance that puts it wholly inside `available` (to its top-left
// corner in a dimension where it cannot fit).
QRect moved_into(const QRect& rect, const QRect& available);

} // namespace tarnwick::agent
