#include "server/ui/tabs/settings_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "server/app/value_rules.h"

namespace tarnwick::monitor {

namespace {

struct Card {
    QFrame* frame;
    QVBoxLayout* box;
};

Card make_card(const QString& heading, const QString& description)
{
    auto* frame = new QFrame();
    frame->setObjectName(QStringLiteral("settingsCard"));
    auto* box = new QVBoxLayout(frame);
    auto* title = new QLabel(heading, frame);
    title->setObjectName(QStringLiteral("settingsHeading"));
    auto* text = new QLabel(description, frame);
    text->setObjectName(QStringLiteral("pageSubtitle"));
    text->setWordWrap(true);
    box->addWidget(title);
    box->addWidget(text);
    box->addSpacing(12);
    return {frame, box};
}

QPushButton* primary(const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QStringLiteral("primaryButton"));
    return b;
}

void add_right_aligned(QVBoxLayout* box, QPushButton* button)
{
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    row->addWidget(button);
    box->addLayout(row);
}

QSpinBox* number_field(int low, int high, const QString& suffix, QWidget* parent)
{
    auto* spin = new QSpinBox(parent);
    spin->setRange(low, high);
    spin->setSuffix(suffix);
    return spin;
}

void clamp_into(QSpinBox* spin, long long value)
{
    spin->setValue(static_cast<int>(std::clamp<long long>(value, spin->minimum(), spin->maximum())));
}

// The entry whose value is `value`, else entry 0.
void select_data(QComboBox* combo, const QVariant& value)
{
    const int index = combo->findData(value);
    combo->setCurrentIndex(index < 0 ? 0 : index);
}

const std::pair<const char*, int> SCAN_CHOICES[] = {
    {"Off", 0},         {"Every 5 minutes", 300},       {"Every 15 minutes", 900},
    {"Hourly", 3600},   {"Every 6 hours", 21600},       {"Daily", 86400},
    {"Weekly", 604800}, {"Monthly (30 days)", 2592000},
};

} // namespace

SettingsTab::SettingsTab(QWidget* parent) : QWidget(parent)
{
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(18, 16, 18, 16);
    auto* title = new QLabel(QStringLiteral("Settings"), this);
    title->setObjectName(QStringLiteral("pageTitle"));
    auto* subtitle =
        new QLabel(QStringLiteral("Manage Monitor preferences, backups, appearance, and maintenance"), this);
    subtitle->setObjectName(QStringLiteral("pageSubtitle"));
    page->addWidget(title);
    page->addWidget(subtitle);
    page->addSpacing(8);

    auto* row = new QHBoxLayout();
    categories = new QListWidget(this);
    categories->setObjectName(QStringLiteral("settingsCategories"));
    categories->setFixedWidth(180);
    pages = new QStackedWidget(this);
    pages->setObjectName(QStringLiteral("settingsPages"));
    row->addWidget(categories);
    row->addWidget(pages, 1);
    page->addLayout(row, 1);

    // General
    Card general = make_card(QStringLiteral("General"),
                             QStringLiteral("Defaults used by discovery, monitoring, and the desktop interface."));
    auto* general_form = new QFormLayout();
    monitor_name_input = new QLineEdit(general.frame);
    default_port_input = number_field(1, 65535, QString(), general.frame);
    scan_timeout_input = number_field(100, 10000, QStringLiteral(" ms"), general.frame);
    offline_timeout_input = number_field(5, 600, QStringLiteral(" seconds"), general.frame);
    network_scan_interval = new QComboBox(general.frame);
    for (const auto& [label, seconds] : SCAN_CHOICES)
        network_scan_interval->addItem(QString::fromLatin1(label), seconds);
    confirm_disruptive =
        new QCheckBox(QStringLiteral("Confirm disruptive actions such as stopping sessions"), general.frame);
    general_form->addRow(QStringLiteral("Monitor name:"), monitor_name_input);
    general_form->addRow(QStringLiteral("Default PC port:"), default_port_input);
    general_form->addRow(QStringLiteral("Discovery timeout:"), scan_timeout_input);
    general_form->addRow(QStringLiteral("Mark PC offline after:"), offline_timeout_input);
    general_form->addRow(QStringLiteral("Routine network scans:"), network_scan_interval);
    general_form->addRow(confirm_disruptive);
    general.box->addLayout(general_form);
    save_general_btn = primary(QStringLiteral("Save General Settings"), general.frame);
    add_right_aligned(general.box, save_general_btn);
    general.box->addStretch(1);

    // Appearance
    Card appearance =
        make_card(QStringLiteral("Appearance"),
                  QStringLiteral("Choose how Tarnwick Monitor looks and how densely information is displayed."));
    auto* appearance_form = new QFormLayout();
    theme_combo = new QComboBox(appearance.frame);
    theme_combo->addItem(QStringLiteral("System"), QStringLiteral("system"));
    theme_combo->addItem(QStringLiteral("Light"), QStringLiteral("light"));
    theme_combo->addItem(QStringLiteral("Dark"), QStringLiteral("dark"));
    density_combo = new QComboBox(appearance.frame);
    density_combo->addItem(QStringLiteral("Comfortable"), QStringLiteral("comfortable"));
    density_combo->addItem(QStringLiteral("Compact"), QStringLiteral("compact"));
    device_view_combo = new QComboBox(appearance.frame);
    device_view_combo->addItem(QStringLiteral("Cards"), QStringLiteral("cards"));
    device_view_combo->addItem(QStringLiteral("List"), QStringLiteral("list"));
    appearance_form->addRow(QStringLiteral("Theme:"), theme_combo);
    appearance_form->addRow(QStringLiteral("Interface density:"), density_combo);
    appearance_form->addRow(QStringLiteral("Default device view:"), device_view_combo);
    appearance.box->addLayout(appearance_form);
    apply_appearance_btn = primary(QStringLiteral("Apply Appearance"), appearance.frame);
    add_right_aligned(appearance.box, apply_appearance_btn);
    appearance.box->addStretch(1);

    // Import & Export
    Card transfer = make_card(QStringLiteral("Import & Export"),
                              QStringLiteral("PC connections and policy rules use separate files so each can be "
                                             "transferred independently. Authentication tokens are not exported."));
    backup_summary = new QLabel(QStringLiteral("No saved configuration summary available"), transfer.frame);
    backup_summary->setObjectName(QStringLiteral("settingsSummary"));
    backup_summary->setWordWrap(true);
    transfer.box->addWidget(backup_summary);
    auto section = [&transfer](const QString& heading, const QString& help, QPushButton* first, QPushButton* second) {
        auto* h = new QLabel(heading, transfer.frame);
        h->setObjectName(QStringLiteral("settingsSectionTitle"));
        auto* t = new QLabel(help, transfer.frame);
        t->setObjectName(QStringLiteral("pageSubtitle"));
        t->setWordWrap(true);
        auto* buttons = new QHBoxLayout();
        buttons->addWidget(first);
        buttons->addWidget(second);
        buttons->addStretch(1);
        transfer.box->addWidget(h);
        transfer.box->addWidget(t);
        transfer.box->addLayout(buttons);
    };
    // A lone "&" would mark a shortcut letter on a button; "&&" shows the character itself.
    export_connections_btn = primary(QStringLiteral("Export PC Connections"), transfer.frame);
    import_connections_btn = new QPushButton(QStringLiteral("Import PC Connections"), transfer.frame);
    export_rules_btn = primary(QStringLiteral("Export Policies && Rules"), transfer.frame);
    import_rules_btn = new QPushButton(QStringLiteral("Import Policies && Rules"), transfer.frame);
    section(QStringLiteral("PC Connections"),
            QStringLiteral("Labs, subnets, saved PC names, device IDs, IP addresses, and ports."),
            export_connections_btn, import_connections_btn);
    transfer.box->addSpacing(18);
    section(QStringLiteral("Policies & Rules"),
            QStringLiteral("Application, browser, Tarnwick, session, and update policy templates."), export_rules_btn,
            import_rules_btn);
    transfer.box->addStretch(1);

    // Advanced
    Card advanced = make_card(QStringLiteral("Advanced"),
                              QStringLiteral("Maintenance tools for troubleshooting and restoring the interface."));
    reset_layout_btn = new QPushButton(QStringLiteral("Reset Window Layout"), advanced.frame);
    diagnostics_btn = new QPushButton(QStringLiteral("Export Diagnostics"), advanced.frame);
    auto* advanced_buttons = new QHBoxLayout();
    advanced_buttons->addWidget(reset_layout_btn);
    advanced_buttons->addWidget(diagnostics_btn);
    advanced_buttons->addStretch(1);
    advanced.box->addLayout(advanced_buttons);
    advanced.box->addStretch(1);

    for (const auto& [name, card] : {std::pair{QStringLiteral("General"), general.frame},
                                     std::pair{QStringLiteral("Appearance"), appearance.frame},
                                     std::pair{QStringLiteral("Import & Export"), transfer.frame},
                                     std::pair{QStringLiteral("Advanced"), advanced.frame}}) {
        categories->addItem(name);
        pages->addWidget(card);
    }
    connect(categories, &QListWidget::currentRowChanged, pages, &QStackedWidget::setCurrentIndex);
    categories->setCurrentRow(0);

    connect(save_general_btn, &QPushButton::clicked, this, [this] { emit save_requested(values()); });
    connect(apply_appearance_btn, &QPushButton::clicked, this, [this] { emit save_requested(values()); });
    connect(export_connections_btn, &QPushButton::clicked, this, &SettingsTab::connections_export_requested);
    connect(import_connections_btn, &QPushButton::clicked, this, &SettingsTab::connections_import_requested);
    connect(export_rules_btn, &QPushButton::clicked, this, &SettingsTab::rules_export_requested);
    connect(import_rules_btn, &QPushButton::clicked, this, &SettingsTab::rules_import_requested);
    connect(reset_layout_btn, &QPushButton::clicked, this, &SettingsTab::reset_layout_requested);
    connect(diagnostics_btn, &QPushButton::clicked, this, &SettingsTab::diagnostics_requested);

    apply_values(Json::object());
}

Json SettingsTab::values() const
{
    Json v = Json::object();
    v["monitor_name"] = monitor_name_input->text().trimmed().toStdString();
    v["default_port"] = default_port_input->value();
    v["scan_timeout_ms"] = scan_timeout_input->value();
    v["offline_timeout_seconds"] = offline_timeout_input->value();
    const QVariant scan = network_scan_interval->currentData();
    v["network_scan_interval_seconds"] = scan.isValid() ? scan.toInt() : 0;
    v["confirm_disruptive"] = confirm_disruptive->isChecked();
    v["theme"] = theme_combo->currentData().toString().toStdString();
    v["density"] = density_combo->currentData().toString().toStdString();
    v["device_view"] = device_view_combo->currentData().toString().toStdString();
    return v;
}

void SettingsTab::apply_values(const Json& preferences)
{
    const Json record = preferences.is_object() ? preferences : Json::object();
    auto number = [&record](const char* key, long long fallback) {
        const long long v = whole_number_or(record, key, 0);
        return v == 0 ? fallback : v;
    };
    auto word = [&record](const char* key, const char* fallback) {
        return record.contains(key) ? text_of(record, key) : QString::fromLatin1(fallback);
    };

    monitor_name_input->setText(text_of(record, "monitor_name"));
    clamp_into(default_port_input, number("default_port", 9001));
    clamp_into(scan_timeout_input, number("scan_timeout_ms", 800));
    clamp_into(offline_timeout_input, number("offline_timeout_seconds", 45));
    confirm_disruptive->setChecked(record.contains("confirm_disruptive") ? truthy(record, "confirm_disruptive") : true);
    const long long scan = whole_number_or(record, "network_scan_interval_seconds", 0);
    const int scan_index = scan < 0 || scan > 2592000 ? -1 : network_scan_interval->findData(static_cast<int>(scan));
    network_scan_interval->setCurrentIndex(scan_index < 0 ? 0 : scan_index);
    select_data(theme_combo, word("theme", "light"));
    select_data(density_combo, word("density", "comfortable"));
    select_data(device_view_combo, word("device_view", "cards"));
}

void SettingsTab::set_backup_summary(long long labs, long long devices, long long policies)
{
    backup_summary->setText(QStringLiteral("Current Monitor data: %1 saved lab(s), %2 saved PC connection(s), and %3 "
                                           "policy template(s).")
                                .arg(labs)
                                .arg(devices)
                                .arg(policies));
}

} // namespace tarnwick::monitor
