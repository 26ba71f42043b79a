#include "server/ui/tabs/config_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "server/ui/flow_layout.h"

namespace tarnwick::monitor {

ConfigTab::ConfigTab(QWidget* parent) : QWidget(parent)
{
    auto* grid = new QGridLayout(this);

    auto* app_group = new QGroupBox(QStringLiteral("APP BLOCKING"), this);
    auto* app_box = new QVBoxLayout(app_group);
    app_list_widget = new QListWidget(app_group);
    btn_add_app = new QPushButton(QStringLiteral("+ Add App"), app_group);
    app_box->addWidget(app_list_widget, 1);
    app_box->addWidget(btn_add_app);
    grid->addWidget(app_group, 0, 0);

    auto* rule_group = new QGroupBox(QStringLiteral("FILTERING RULES"), this);
    auto* rule_box = new QVBoxLayout(rule_group);
    mode_drop = new QComboBox(rule_group);
    mode_drop->addItems({QStringLiteral("Block everything except..."), QStringLiteral("Enable everything except...")});
    mode_drop->setCurrentIndex(0);
    rule_list_widget = new QListWidget(rule_group);
    btn_add_rule = new QPushButton(QStringLiteral("+ Add Keyword / Actions"), rule_group);
    rule_box->addWidget(mode_drop);
    rule_box->addWidget(rule_list_widget, 1);
    rule_box->addWidget(btn_add_rule);
    grid->addWidget(rule_group, 0, 1);

    auto* update_group = new QGroupBox(QStringLiteral("AGENT UPDATES"), this);
    auto* form = new QFormLayout(update_group);
    update_version_url_input = new QLineEdit(QString::fromLatin1(DEFAULT_UPDATE_MANIFEST_URL), update_group);
    update_app_url_input = new QLineEdit(QString::fromLatin1(DEFAULT_UPDATE_INSTALLER_URL), update_group);
    update_interval_spin = new QSpinBox(update_group);
    update_interval_spin->setRange(UPDATE_INTERVAL_MIN, UPDATE_INTERVAL_MAX);
    update_interval_spin->setValue(UPDATE_INTERVAL_DEFAULT);
    update_interval_spin->setSuffix(QStringLiteral(" sec"));
    chk_update_enabled = new QCheckBox(QStringLiteral("Enable scheduled update checks"), update_group);
    chk_update_enabled->setChecked(true);
    chk_update_auto_install = new QCheckBox(QStringLiteral("Auto-install available updates"), update_group);
    chk_update_auto_install->setChecked(false);
    chk_update_silent = new QCheckBox(QStringLiteral("Silent installer"), update_group);
    chk_update_silent->setChecked(true);
    btn_push_update_config = new QPushButton(QStringLiteral("PUSH UPDATE CONFIG"), update_group);
    btn_check_updates = new QPushButton(QStringLiteral("CHECK FOR UPDATES"), update_group);
    btn_install_updates = new QPushButton(QStringLiteral("INSTALL AGENT UPDATES"), update_group);
    // Both rows wrap rather than push the page wider than a narrow window.
    auto* update_buttons = new FlowLayout();
    update_buttons->addWidget(btn_push_update_config);
    update_buttons->addWidget(btn_check_updates);
    update_buttons->addWidget(btn_install_updates);
    form->addRow(QStringLiteral("Manifest URL:"), update_version_url_input);
    form->addRow(QStringLiteral("Fallback installer URL:"), update_app_url_input);
    form->addRow(QStringLiteral("Check interval:"), update_interval_spin);
    form->addRow(chk_update_enabled);
    form->addRow(chk_update_auto_install);
    form->addRow(chk_update_silent);
    form->addRow(update_buttons);
    grid->addWidget(update_group, 1, 0, 1, 2);

    auto* button_row = new FlowLayout();
    btn_load = new QPushButton(QStringLiteral("LOAD CONFIG"), this);
    btn_load->setObjectName(QStringLiteral("loadBtn"));
    btn_save = new QPushButton(QStringLiteral("SAVE CONFIG"), this);
    btn_save->setObjectName(QStringLiteral("saveBtn"));
    chk_persist_device_db = new QCheckBox(QStringLiteral("Save to device DB"), this);
    chk_persist_device_db->setChecked(false);
    chk_auto_sync_desired = new QCheckBox(QStringLiteral("Auto-sync new devices"), this);
    chk_auto_sync_desired->setChecked(true);
    btn_admin_password = new QPushButton(QStringLiteral("UPDATE ADMIN PASSWORD"), this);
    btn_broadcast = new QPushButton(QStringLiteral("BROADCAST TO ALL"), this);
    btn_broadcast->setObjectName(QStringLiteral("broadcastBtn"));
    button_row->addWidget(btn_load);
    button_row->addWidget(btn_save);
    button_row->addWidget(chk_persist_device_db);
    button_row->addWidget(chk_auto_sync_desired);
    button_row->addWidget(btn_admin_password);
    button_row->addWidget(btn_broadcast);
    grid->addLayout(button_row, 2, 0, 1, 2);

    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(0, 1);
}

} // namespace tarnwick::monitor
