#pragma once

// How the control page puts a device state into words, which command buttons a state allows, and
// how an incident is shown. No widget is involved.

#include <QString>

#include "protocol/json.h"

namespace tarnwick::monitor {

// "<app> - <title>", else the app, else the title, else "-".
QString control_focus_text(const Json& state);
// "Inactive", or "<session name> (<mm>:<ss>)".
QString control_session_text(const Json& state);
// "Active", "Active: USB, Apps, Browser, Session" (the parts that hold) or "Idle".
QString control_activity_text(const Json& state);
// From `config_status`: "Unknown", "<Status>" or "<Status> - <detail>".
QString control_config_text(const Json& state);
// From `update_status`: "-" or its parts joined by " - ".
QString control_update_text(const Json& state);
// From `last_command`: "-" or "<command> - OK|Failed - <monitor>[ - <message>]".
QString control_last_command_text(const Json& state);

struct ControlButtonStates {
    bool refresh = false;
    bool show_agent = false;
    bool screenshot = false;
    bool start = false;
    bool stop = false;
    bool usb_on = false;
    bool usb_off = false;
    bool lock = false;
    bool unlock = false;
    bool attendance = false;
    bool startup_on = false;
    bool startup_off = false;
    bool acknowledge = false;
};
// Buttons are live only for a named selection; a non-empty state refines the lock, USB and startup
// pairs; acknowledging needs an incident as well.
ControlButtonStates control_button_states(bool has_name, const Json& state, bool has_incident);

// An incident counts as given when it is a non-empty object.
bool incident_given(const Json& incident);

struct IncidentView {
    QString text;
    QString color;
};
// "No recent incidents" in #018786 without an incident, else its lines in the level's colour.
IncidentView control_incident_view(const Json& incident);

// Where the command groups stand: beside the device form in two columns (the full layout), below
// it in two columns, or below it in one column, whichever is the first to fit the width.
enum class ControlArrangement { beside, below, below_one_column };
// The least widths, in pixels, that the parts of the selected-device group need.
struct ControlWidths {
    int form = 0;
    int groups_two_columns = 0;
    int groups_one_column = 0;
    // Between the form and the groups when they stand side by side or one above the other.
    int spacing = 0;
    // Margins and frames around the form and the groups.
    int chrome = 0;
};
ControlArrangement control_arrangement(int width, const ControlWidths& widths);
// The least width of the narrowest arrangement.
int control_narrowest_width(const ControlWidths& widths);

} // namespace tarnwick::monitor
