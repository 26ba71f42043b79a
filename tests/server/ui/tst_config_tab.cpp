#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "server/ui/tabs/config_tab.h"
#include "server/ui/tabs/editable_item.h"
#include "tests/support/widget_test.h"

using tarnwick::Json;
using tarnwick::monitor::ConfigTab;
using tarnwick::monitor::EditableItem;

namespace {

QGroupBox* group_of(QWidget* w)
{
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (auto* g = qobject_cast<QGroupBox*>(p))
            return g;
    return nullptr;
}

QString form_label(QWidget* field)
{
    auto* form = group_of(field)->findChild<QFormLayout*>();
    auto* label = form ? qobject_cast<QLabel*>(form->labelForField(field)) : nullptr;
    return label ? label->text() : QString();
}

void add_row(QListWidget* list, EditableItem* row)
{
    auto* item = new QListWidgetItem(list);
    item->setSizeHint(row->sizeHint());
    list->setItemWidget(item, row);
}

} // namespace

class ConfigTabTest : public QObject {
    Q_OBJECT

private slots:
    void rowWithoutActionsChecksTheTwoDefaults_data()
    {
        QTest::addColumn<bool>("given_empty_list");
        QTest::newRow("no-list") << false;
        QTest::newRow("empty-list") << true;
    }
    void rowWithoutActionsChecksTheTwoDefaults()
    {
        QFETCH(bool, given_empty_list);
        EditableItem row("exam", true, given_empty_list ? std::optional<QStringList>(QStringList()) : std::nullopt,
                         true);
        QCOMPARE(row.selected_actions(), (QStringList{"close_tab", "lock_screen"}));
        QCOMPARE(row.actions_btn->text(), QStringLiteral("Actions (2)"));
        QCOMPARE(row.rule_value(), (Json{{"enabled", true}, {"actions", {"close_tab", "lock_screen"}}}));
        QCOMPARE(row.line_edit->text(), QStringLiteral("exam"));
        QCOMPARE(row.objectName(), QStringLiteral("ruleRow"));
        QVERIFY(row.testAttribute(Qt::WA_StyledBackground));
        QCOMPARE(row.parentWidget(), nullptr);
    }

    void menuEntriesInOrder()
    {
        EditableItem row;
        const QList<QAction*> entries = row.actions_menu->actions();
        const QStringList texts{"Always block this site", "Close tab",       "Lock screen",
                                "Show message",           "Take screenshot", "Log only"};
        QCOMPARE(entries.size(), texts.size());
        for (int i = 0; i < texts.size(); ++i) {
            QCOMPARE(entries[i]->text(), texts[i]);
            QVERIFY(entries[i]->isCheckable());
            QCOMPARE(row.action_items.value(EditableItem::ACTIONS[i].first), entries[i]);
        }
        QCOMPARE(row.actions_btn->menu(), row.actions_menu);
    }

    void actionsTextAndRuleValueFollowTheMenu_data()
    {
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<QStringList>("toggle");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("selected");
        QTest::newRow("uncheck-all") << QStringList{"close_tab", "lock_screen"}
                                     << QStringList{"close_tab", "lock_screen"} << "Actions" << QStringList{};
        QTest::newRow("menu-order-not-given-order")
            << QStringList{"log_only", "screenshot", "block_site"} << QStringList{} << "Actions (3)"
            << QStringList{"block_site", "screenshot", "log_only"};
        QTest::newRow("add-one") << QStringList{"show_message"} << QStringList{"close_tab"} << "Actions (2)"
                                 << QStringList{"close_tab", "show_message"};
        QTest::newRow("unknown-keys-ignored")
            << QStringList{"explode", "close_tab"} << QStringList{} << "Actions (1)" << QStringList{"close_tab"};
    }
    void actionsTextAndRuleValueFollowTheMenu()
    {
        QFETCH(QStringList, given);
        QFETCH(QStringList, toggle);
        QFETCH(QString, text);
        QFETCH(QStringList, selected);
        EditableItem row("news", false, given, true);
        for (const QString& key : toggle)
            row.action_items.value(key)->toggle();
        QCOMPARE(row.actions_btn->text(), text);
        QCOMPARE(row.selected_actions(), selected);
        Json actions = Json::array();
        for (const QString& key : selected)
            actions.push_back(key.toStdString());
        QCOMPARE(row.rule_value(), (Json{{"enabled", false}, {"actions", actions}}));
    }

    void blockSiteSwitchesTheBehaviour()
    {
        EditableItem row("games", true, std::nullopt, true);
        QCOMPARE(row.property("ruleBehavior").toString(), QStringLiteral("standard"));
        QCOMPARE(row.toolTip(), QStringLiteral("Allowed site"));
        row.action_items.value("block_site")->trigger();
        QCOMPARE(row.property("ruleBehavior").toString(), QStringLiteral("blocked"));
        QCOMPARE(row.toolTip(), QStringLiteral("Always blocked site"));
        QCOMPARE(row.actions_btn->text(), QStringLiteral("Actions (3)"));
        row.action_items.value("block_site")->trigger();
        QCOMPARE(row.property("ruleBehavior").toString(), QStringLiteral("standard"));
        QCOMPARE(row.toolTip(), QStringLiteral("Allowed site"));
    }

    void blockedStyleIsReadAtOnce()
    {
        EditableItem row("games", true, QStringList{"close_tab"}, true);
        row.setStyleSheet("QWidget#ruleRow[ruleBehavior=\"blocked\"] QLineEdit { color: #B42318; }");
        QVERIFY(tarnwick::test::show_at(&row, 420, 40));
        const QColor before = row.line_edit->palette().color(QPalette::Text);
        row.action_items.value("block_site")->trigger();
        tarnwick::test::settle();
        QCOMPARE(row.line_edit->palette().color(QPalette::Text), QColor("#B42318"));
        QVERIFY(before != QColor("#B42318"));
    }

    void applicationRowShowsIconAndBrowseOnly()
    {
        EditableItem row("games.exe", true, std::nullopt, false, true, true);
        QVERIFY(tarnwick::test::show_at(&row, 420, 40));
        QVERIFY(!row.actions_btn->isVisible());
        QVERIFY(row.icon_label->isVisible());
        QVERIFY(row.browse_btn->isVisible());
        QVERIFY(row.delete_btn->isVisible());
        QCOMPARE(row.property("ruleBehavior").toString(), QStringLiteral("standard"));
        QCOMPARE(row.toolTip(), QStringLiteral("Allowed site"));
        QCOMPARE(row.selected_actions(), (QStringList{"close_tab", "lock_screen"}));
        QCOMPARE(row.browse_btn->text(), QStringLiteral("..."));
        QCOMPARE(row.delete_btn->text(), QStringLiteral("X"));
        QCOMPARE(row.browse_btn->width(), 34);
        QCOMPARE(row.delete_btn->width(), 30);
        QCOMPARE(row.icon_label->size(), QSize(24, 24));
        QCOMPARE(row.layout()->contentsMargins(), QMargins(6, 5, 6, 5));
    }

    void ruleRowShowsActionsOnly()
    {
        EditableItem row("news", true, std::nullopt, true);
        QVERIFY(tarnwick::test::show_at(&row, 420, 40));
        QVERIFY(row.actions_btn->isVisible());
        QVERIFY(!row.icon_label->isVisible());
        QVERIFY(!row.browse_btn->isVisible());
        QVERIFY(row.actions_btn->width() >= 92 && row.actions_btn->width() <= 112);
        QVERIFY(row.line_edit->width() >= 80);
    }

    void setIconShowsAndClears()
    {
        EditableItem row("x.exe", true, std::nullopt, false, true, true);
        QPixmap pm(64, 64);
        pm.fill(Qt::darkCyan);
        row.set_icon(QIcon(pm));
        QVERIFY(!row.icon_label->pixmap().isNull());
        QCOMPARE(row.icon_label->pixmap().size(), QSize(24, 24));
        row.set_icon(QIcon());
        QVERIFY(row.icon_label->pixmap().isNull());
    }

    void checkboxAndTextFeedTheRuleValue()
    {
        EditableItem row("", false, QStringList{"screenshot"}, true);
        QVERIFY(row.checkbox->text().isEmpty());
        row.checkbox->setChecked(true);
        QCOMPARE(row.rule_value(), (Json{{"enabled", true}, {"actions", {"screenshot"}}}));
    }

    void tabWidgetsTextsAndDefaults()
    {
        ConfigTab tab;
        QCOMPARE(group_of(tab.app_list_widget)->title(), QStringLiteral("APP BLOCKING"));
        QCOMPARE(group_of(tab.btn_add_app), group_of(tab.app_list_widget));
        QCOMPARE(tab.btn_add_app->text(), QStringLiteral("+ Add App"));
        QCOMPARE(group_of(tab.rule_list_widget)->title(), QStringLiteral("FILTERING RULES"));
        QCOMPARE(tab.btn_add_rule->text(), QStringLiteral("+ Add Keyword / Actions"));
        QCOMPARE(tab.mode_drop->count(), 2);
        QCOMPARE(tab.mode_drop->itemText(0), QStringLiteral("Block everything except..."));
        QCOMPARE(tab.mode_drop->itemText(1), QStringLiteral("Enable everything except..."));
        QCOMPARE(tab.mode_drop->currentIndex(), 0);

        QCOMPARE(group_of(tab.update_version_url_input)->title(), QStringLiteral("AGENT UPDATES"));
        QCOMPARE(form_label(tab.update_version_url_input), QStringLiteral("Manifest URL:"));
        QCOMPARE(form_label(tab.update_app_url_input), QStringLiteral("Fallback installer URL:"));
        QCOMPARE(form_label(tab.update_interval_spin), QStringLiteral("Check interval:"));
        QVERIFY(tab.update_version_url_input->text().startsWith("https://"));
        QVERIFY(tab.update_app_url_input->text().startsWith("https://"));
        QCOMPARE(tab.update_interval_spin->value(), 3600);
        QCOMPARE(tab.update_interval_spin->suffix(), QStringLiteral(" sec"));
        QCOMPARE(tab.chk_update_enabled->text(), QStringLiteral("Enable scheduled update checks"));
        QVERIFY(tab.chk_update_enabled->isChecked());
        QCOMPARE(tab.chk_update_auto_install->text(), QStringLiteral("Auto-install available updates"));
        QVERIFY(!tab.chk_update_auto_install->isChecked());
        QCOMPARE(tab.chk_update_silent->text(), QStringLiteral("Silent installer"));
        QVERIFY(tab.chk_update_silent->isChecked());
        QCOMPARE(tab.btn_push_update_config->text(), QStringLiteral("PUSH UPDATE CONFIG"));
        QCOMPARE(tab.btn_check_updates->text(), QStringLiteral("CHECK FOR UPDATES"));
        QCOMPARE(tab.btn_install_updates->text(), QStringLiteral("INSTALL AGENT UPDATES"));

        QCOMPARE(tab.btn_load->text(), QStringLiteral("LOAD CONFIG"));
        QCOMPARE(tab.btn_load->objectName(), QStringLiteral("loadBtn"));
        QCOMPARE(tab.btn_save->text(), QStringLiteral("SAVE CONFIG"));
        QCOMPARE(tab.btn_save->objectName(), QStringLiteral("saveBtn"));
        QCOMPARE(tab.chk_persist_device_db->text(), QStringLiteral("Save to device DB"));
        QVERIFY(!tab.chk_persist_device_db->isChecked());
        QCOMPARE(tab.chk_auto_sync_desired->text(), QStringLiteral("Auto-sync new devices"));
        QVERIFY(tab.chk_auto_sync_desired->isChecked());
        QCOMPARE(tab.btn_admin_password->text(), QStringLiteral("UPDATE ADMIN PASSWORD"));
        QCOMPARE(tab.btn_broadcast->text(), QStringLiteral("BROADCAST TO ALL"));
        QCOMPARE(tab.btn_broadcast->objectName(), QStringLiteral("broadcastBtn"));
    }

    void updateIntervalClamps_data()
    {
        QTest::addColumn<int>("typed");
        QTest::addColumn<int>("shown");
        QTest::newRow("below") << 59 << 60;
        QTest::newRow("lowest") << 60 << 60;
        QTest::newRow("highest") << 86400 << 86400;
        QTest::newRow("above") << 86401 << 86400;
    }
    void updateIntervalClamps()
    {
        QFETCH(int, typed);
        QFETCH(int, shown);
        ConfigTab tab;
        tab.update_interval_spin->setValue(typed);
        QCOMPARE(tab.update_interval_spin->value(), shown);
    }

    void screenshots()
    {
        ConfigTab tab;
        QVERIFY(tarnwick::test::show_at(&tab, 1100, 720));
        QVERIFY(!tarnwick::test::save_screenshot(&tab, "config_tab_empty").isEmpty());

        for (const char* name : {"games.exe", "steam.exe"}) {
            auto* row = new EditableItem(name, true, std::nullopt, false, true, true);
            QPixmap pm(24, 24);
            pm.fill(Qt::darkCyan);
            row->set_icon(QIcon(pm));
            add_row(tab.app_list_widget, row);
        }
        add_row(tab.rule_list_widget, new EditableItem("moodle", true, std::nullopt, true));
        add_row(tab.rule_list_widget, new EditableItem("games", true, QStringList{"block_site", "screenshot"}, true));
        add_row(tab.rule_list_widget, new EditableItem("news", false, QStringList{"log_only"}, true));
        tarnwick::test::settle();
        QVERIFY(!tarnwick::test::save_screenshot(&tab, "config_tab_filled").isEmpty());
    }
};

TARNWICK_WIDGET_TEST_MAIN(ConfigTabTest)
#include "tst_config_tab.moc"
