#include "server/ui/tabs/applied_rules_tab.h"

#include <QAbstractItemView>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include "server/app/applied_rules.h"
#include "server/ui/console_theme.h"

namespace tarnwick::monitor {

namespace {

QTableWidget* make_table(const QStringList& headers, QWidget* parent)
{
    auto* table = new QTableWidget(0, static_cast<int>(headers.size()), parent);
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setAlternatingRowColors(true);
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->setVisible(false);
    return table;
}

// Sizing to contents shrinks the last column too; stretching it again gives it the free width.
void fit_columns(QTableWidget* table)
{
    table->resizeColumnsToContents();
    table->horizontalHeader()->setStretchLastSection(false);
    table->horizontalHeader()->setStretchLastSection(true);
}

void set_row(QTableWidget* table, int row, const QStringList& cells)
{
    for (int c = 0; c < cells.size(); ++c)
        table->setItem(row, c, new QTableWidgetItem(cells[c]));
}

} // namespace

AppliedRulesTab::AppliedRulesTab(QWidget* parent) : QWidget(parent)
{
    auto* page = new QVBoxLayout(this);

    auto* header = new QHBoxLayout();
    summary_label = new QLabel(QStringLiteral("No active agents"), this);
    summary_label->setObjectName(QStringLiteral("appliedRulesSummary"));
    set_readable_style_sheet(summary_label, QStringLiteral("font-weight: bold; color: #0F4C81;"));
    refresh_btn = new QPushButton(QStringLiteral("Request Snapshots"), this);
    header->addWidget(summary_label, 1);
    header->addWidget(refresh_btn);
    page->addLayout(header);

    auto* coverage = new QGroupBox(QStringLiteral("RULE COVERAGE"), this);
    auto* coverage_row = new QHBoxLayout(coverage);
    majority_label = new QLabel(QStringLiteral("Majority: -"), coverage);
    implemented_label = new QLabel(QStringLiteral("Implemented: 0"), coverage);
    different_label = new QLabel(QStringLiteral("Different: 0"), coverage);
    unknown_label = new QLabel(QStringLiteral("Unknown: 0"), coverage);
    for (QLabel* l : {majority_label, implemented_label, different_label, unknown_label}) {
        l->setMinimumWidth(140);
        coverage_row->addWidget(l);
    }
    coverage_row->addStretch(1);
    page->addWidget(coverage);

    auto* rules_group = new QGroupBox(QStringLiteral("MAJORITY APPLIED RULES"), this);
    auto* rules_box = new QVBoxLayout(rules_group);
    rules_table = make_table({QStringLiteral("Rule Area"), QStringLiteral("Applied Value")}, rules_group);
    rules_box->addWidget(rules_table);
    page->addWidget(rules_group, 2);

    auto* bottom = new QHBoxLayout();
    auto* groups_group = new QGroupBox(QStringLiteral("DEVICE GROUPS"), this);
    auto* groups_box = new QVBoxLayout(groups_group);
    status_table =
        make_table({QStringLiteral("Group"), QStringLiteral("Count"), QStringLiteral("Devices")}, groups_group);
    groups_box->addWidget(status_table);
    auto* detail_group = new QGroupBox(QStringLiteral("DETAIL"), this);
    auto* detail_box = new QVBoxLayout(detail_group);
    detail_text = new QTextEdit(detail_group);
    detail_text->setReadOnly(true);
    detail_text->setAcceptRichText(false);
    detail_box->addWidget(detail_text);
    bottom->addWidget(groups_group, 1);
    bottom->addWidget(detail_group, 1);
    page->addLayout(bottom, 2);

    connect(refresh_btn, &QPushButton::clicked, this, &AppliedRulesTab::snapshots_requested);

    set_devices(Json::object());
    // Before the first device table the summary says there is nothing yet.
    summary_label->setText(QStringLiteral("No active agents"));
}

void AppliedRulesTab::set_devices(const Json& devices)
{
    const AppliedRulesView view = applied_rules_view(devices);
    summary_label->setText(view.summary);
    majority_label->setText(view.majority_text);
    implemented_label->setText(view.implemented_text);
    different_label->setText(view.different_text);
    unknown_label->setText(view.unknown_text);

    rules_table->setRowCount(static_cast<int>(view.rule_rows.size()));
    for (int r = 0; r < static_cast<int>(view.rule_rows.size()); ++r)
        set_row(rules_table, r, {view.rule_rows[r].first, view.rule_rows[r].second});
    fit_columns(rules_table);

    status_table->setRowCount(static_cast<int>(view.status_rows.size()));
    for (int r = 0; r < static_cast<int>(view.status_rows.size()); ++r) {
        const AppliedRulesStatusRow& row = view.status_rows[r];
        set_row(status_table, r, {row.name, QString::number(row.count), row.devices});
    }
    fit_columns(status_table);

    detail_text->setPlainText(view.detail);
}

} // namespace tarnwick::monitor
