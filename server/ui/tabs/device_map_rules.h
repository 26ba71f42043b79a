#pragma once

// The device map's rules that need no widget: its filter keys and labels, its texts and the
// arithmetic of its reflow.

#include <QString>

#include <array>

#include "protocol/json.h"

namespace tarnwick::monitor {

struct StatusFilterEntry {
    const char* key;
    const char* entry_text;
    // Empty for keys without a count button.
    const char* initial_label;
    const char* summary_label;
};

// The twelve entries of the status filter, "All Status" first.
const std::array<StatusFilterEntry, 12>& status_filter_entries();
// The keys that have a count button, in grid order.
const std::array<const char*, 4>& count_button_keys();

// "Online: 0" at construction.
QString count_button_initial_text(const QString& label);
// "Online  ·  5" after a summary.
QString count_button_text(const QString& label, long long count);

struct DeviceSummaryCounts {
    long long total = 0;
    long long visible = 0;
    long long online = 0;
    long long incidents = 0;
    long long active = 0;
    long long config_ok = 0;
};
// "{visible}/{total} shown | {online} online | {active} active | {config_ok} config OK | {incidents} incidents"
QString device_summary_text(const DeviceSummaryCounts& counts);
QString empty_state_text(long long total);
// Count shown on the count button of `key`; 0 for a key without a button.
long long count_for_key(const QString& key, const DeviceSummaryCounts& counts);

// "<time> | <PC> | <LEVEL> | <text>" for an incident row, with the defaults for missing keys.
QString incident_row_text(const Json& row);
// The row's `device`, "" when missing.
QString incident_row_device(const Json& row);
// The row's `detail`, "" when missing.
QString incident_row_detail(const Json& row);

QString selected_summary_text(long long selected);

// Reflow arithmetic. All widths in pixels; division drops the remainder.
int reflow_available_width(int tab_width);
bool tools_in_one_row(int available);
int count_button_columns(int available);
int quick_action_columns(int available);
// At most `columns` columns of equal cells in `width`, each cell at least `widest` wide, never fewer
// than one: a grid of buttons gets fewer columns rather than cut their texts.
int columns_that_fit(int width, int widest, int spacing, int columns);
struct CardGrid {
    int columns;
    int card_width;
};
CardGrid device_card_grid(int viewport_width);

} // namespace tarnwick::monitor
