#pragma once

// Which rules the agents actually apply: the agents in scope, their configuration status groups,
// the majority of their reported runtime configurations and the texts the applied rules page
// shows for it. Each call works from the device table alone.

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

#include "protocol/json.h"

namespace tarnwick::monitor {

struct AppliedRulesStatusRow {
    QString name;
    int count = 0;
    QString devices;
};

struct AppliedRulesView {
    QStringList scope;
    QStringList implemented;
    QStringList different;
    QStringList unknown; // distinct, sorted
    QStringList majority_devices;
    Json majority_runtime = Json::object();
    int majority_count = 0;
    int known_snapshots = 0;

    QString summary;
    QString majority_text;
    QString implemented_text;
    QString different_text;
    QString unknown_text;
    std::vector<std::pair<QString, QString>> rule_rows;
    std::vector<AppliedRulesStatusRow> status_rows;
    QString detail;
};

// The online PCs in name order (by character code); only those with `agent_active` true when any has it.
QStringList applied_rules_scope(const Json& devices);
// Compact JSON with sorted keys: two runtimes are the same rules exactly when these are equal.
std::string canonical_runtime_text(const Json& runtime);
// Names of true entries of an object, non-empty items of a list, or the one text of another
// value; sorted. Empty or missing gives none.
QStringList normalised_values(const Json& value);
// The items joined by ", ", "-" when none.
QString list_text(const QStringList& items);
// "key: value; ..." in key order, lists joined by ", "; "-" unless a non-empty object.
QString map_text(const Json& value);

AppliedRulesView applied_rules_view(const Json& devices);

} // namespace tarnwick::monitor
