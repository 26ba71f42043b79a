#pragma once

// The "Applied rules" page: the rules most agents in scope report as applied, the coverage counts
// and the PCs grouped by configuration status. Rebuilt from the device table on every refresh.

#include <QWidget>

#include "protocol/json.h"

class QLabel;
class QPushButton;
class QTableWidget;
class QTextEdit;

namespace tarnwick::monitor {

class AppliedRulesTab : public QWidget {
    Q_OBJECT

public:
    explicit AppliedRulesTab(QWidget* parent = nullptr);

    // The device table: PC name to device record.
    void set_devices(const Json& devices);

    QLabel* summary_label;
    QPushButton* refresh_btn;
    QLabel* majority_label;
    QLabel* implemented_label;
    QLabel* different_label;
    QLabel* unknown_label;
    QTableWidget* rules_table;
    QTableWidget* status_table;
    QTextEdit* detail_text;

signals:
    void snapshots_requested();
};

} // namespace tarnwick::monitor
