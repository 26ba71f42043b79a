#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include "server/ui/tabs/device_map_rules.h"
#include "server/ui/tabs/device_map_tab.h"
#include "tests/support/widget_test.h"

using tarnwick::Json;
using tarnwick::monitor::DeviceMapTab;

namespace {

QListWidgetItem* add_device(DeviceMapTab& tab, const QString& name, const QString& text = {})
{
    auto* item = new QListWidgetItem(text.isEmpty() ? name : text, tab.device_list);
    item->setData(Qt::UserRole, name);
    return item;
}

// A plain drawn card icon for the pictures, in the colour the map uses for the state.
QIcon card_icon(const QColor& colour)
{
    QPixmap pixmap(72, 72);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(colour.lighter(170));
    p.setPen(QPen(colour, 3));
    p.drawRoundedRect(QRectF(8, 10, 56, 38), 5, 5);
    p.drawLine(QPointF(36, 48), QPointF(36, 58));
    p.drawLine(QPointF(24, 60), QPointF(48, 60));
    return QIcon(pixmap);
}

void click_item(QListWidget* list, QListWidgetItem* item, Qt::KeyboardModifiers modifiers = {})
{
    tarnwick::test::settle(); // items are laid out on a posted request
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, list->visualItemRect(item).center());
}

} // namespace

class DeviceMapTabTest : public QObject {
    Q_OBJECT

private slots:
    void constructionState()
    {
        DeviceMapTab tab;
        QVERIFY(tarnwick::test::show_at(&tab, 1200, 900));
        QCOMPARE(tab.page_title->text(), QStringLiteral("Labs"));
        QVERIFY(!tab.page_subtitle->text().isEmpty());
        QCOMPARE(tab.device_summary->text(), QStringLiteral("0 devices"));
        QCOMPARE(tab.device_search->placeholderText(), QStringLiteral("Search PC, lab, focused app, or incident"));
        QCOMPARE(tab.status_filter->count(), 12);
        QCOMPARE(tab.status_filter->itemText(0), QStringLiteral("All Status"));
        QCOMPARE(tab.selected_status(), QStringLiteral("all"));
        QCOMPARE(tab.selected_lab(), QString());
        QCOMPARE(tab.lab_tabs->count(), 1);
        QCOMPARE(tab.lab_tabs->tabText(0), QStringLiteral("LIVE DEVICE MAP"));
        QCOMPARE(tab.lab_tabs->toolTip(),
                 QStringLiteral("Use LIVE DEVICE MAP to view and control PCs across every lab."));
        QVERIFY(!tab.lab_tabs->expanding());
        QVERIFY(tab.lab_tabs->usesScrollButtons());
        QCOMPARE(tab.lab_filter->count(), 1);
        QCOMPARE(tab.lab_filter->itemText(0), QStringLiteral("All Labs"));
        QVERIFY(tab.lab_filter->isHidden());
        QVERIFY(tab.scan_btn->isHidden());
        QCOMPARE(tab.scan_btn->text(), QStringLiteral("Find PCs"));
        QVERIFY(tab.incident_group->isHidden());
        QCOMPARE(tab.incident_group->title(), QStringLiteral("ACTIVE INCIDENTS"));
        QVERIFY(tab.incident_list->maximumHeight() <= 140);
        QVERIFY(tab.empty_state->isHidden());
        QCOMPARE(tab.empty_state->text(), QStringLiteral("No PCs found\nUse Find PCs to search a lab or subnet."));
        QVERIFY(tab.device_list->isVisible());
        QVERIFY(tab.actions_group->isHidden());
        QCOMPARE(tab.actions_group->title(), QStringLiteral("QUICK ACTIONS"));
        QCOMPARE(tab.selected_summary->text(), QStringLiteral("0 selected"));
        QCOMPARE(tab.ack_incident_btn->text(), QStringLiteral("Acknowledge"));
        QCOMPARE(tab.blkscrn_btn->text(), QStringLiteral("Lock Screen"));
        QCOMPARE(tab.unlockscrn_btn->text(), QStringLiteral("Unlock Screen"));

        QCOMPARE(tab.count_buttons.size(), 4);
        QCOMPARE(tab.count_buttons.value("online")->text(), QStringLiteral("Online: 0"));
        QCOMPARE(tab.count_buttons.value("offline")->text(), QStringLiteral("Offline: 0"));
        QCOMPARE(tab.count_buttons.value("incident")->text(), QStringLiteral("Incidents: 0"));
        QCOMPARE(tab.count_buttons.value("active")->text(), QStringLiteral("Protected: 0"));
        for (auto it = tab.count_buttons.cbegin(); it != tab.count_buttons.cend(); ++it) {
            QVERIFY(it.value()->isCheckable());
            QVERIFY(!it.value()->isChecked());
            QCOMPARE(it.value()->property("status").toString(), it.key());
        }

        QListWidget* list = tab.device_list;
        QCOMPARE(list->viewMode(), QListView::IconMode);
        QCOMPARE(list->iconSize(), QSize(72, 72));
        QCOMPARE(list->gridSize().height(), 145);
        QCOMPARE(list->spacing(), 8);
        QVERIFY(list->wordWrap());
        QCOMPARE(list->textElideMode(), Qt::ElideNone);
        QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(list->movement(), QListView::Static);
        QCOMPARE(list->resizeMode(), QListView::Adjust);
        QCOMPARE(list->contextMenuPolicy(), Qt::CustomContextMenu);
        QVERIFY(list->minimumHeight() >= 420);
    }

    void objectNames_data()
    {
        QTest::addColumn<QString>("attribute");
        QTest::addColumn<QString>("objectName");
        QTest::newRow("page_title") << "page_title"
                                    << "pageTitle";
        QTest::newRow("page_subtitle") << "page_subtitle"
                                       << "pageSubtitle";
        QTest::newRow("device_summary") << "device_summary"
                                        << "deviceSummaryBadge";
        QTest::newRow("group_box") << "group_box"
                                   << "deviceWorkspace";
        QTest::newRow("lab_tabs") << "lab_tabs"
                                  << "labTabs";
        QTest::newRow("lab_filter") << "lab_filter"
                                    << "labFilter";
        QTest::newRow("device_search") << "device_search"
                                       << "deviceSearch";
        QTest::newRow("status_filter") << "status_filter"
                                       << "statusFilter";
        QTest::newRow("clear_filters_btn") << "clear_filters_btn"
                                           << "secondaryButton";
        QTest::newRow("refresh_btn") << "refresh_btn"
                                     << "secondaryButton";
        QTest::newRow("scan_btn") << "scan_btn"
                                  << "primaryButton";
        QTest::newRow("select_all_btn") << "select_all_btn"
                                        << "secondaryButton";
        QTest::newRow("count_button") << "count_button"
                                      << "statusCard";
        QTest::newRow("incident_list") << "incident_list"
                                       << "incidentList";
        QTest::newRow("device_list") << "device_list"
                                     << "deviceList";
        QTest::newRow("empty_state") << "empty_state"
                                     << "deviceEmptyState";
        QTest::newRow("actions_group") << "actions_group"
                                       << "selectionBar";
        QTest::newRow("selected_summary") << "selected_summary"
                                          << "selectedSummary";
    }
    void objectNames()
    {
        QFETCH(QString, attribute);
        QFETCH(QString, objectName);
        DeviceMapTab tab;
        const QMap<QString, QWidget*> widgets{
            {"page_title", tab.page_title},
            {"page_subtitle", tab.page_subtitle},
            {"device_summary", tab.device_summary},
            {"group_box", tab.group_box},
            {"lab_tabs", tab.lab_tabs},
            {"lab_filter", tab.lab_filter},
            {"device_search", tab.device_search},
            {"status_filter", tab.status_filter},
            {"clear_filters_btn", tab.clear_filters_btn},
            {"refresh_btn", tab.refresh_btn},
            {"scan_btn", tab.scan_btn},
            {"select_all_btn", tab.select_all_btn},
            {"count_button", tab.count_buttons.value("offline")},
            {"incident_list", tab.incident_list},
            {"device_list", tab.device_list},
            {"empty_state", tab.empty_state},
            {"actions_group", tab.actions_group},
            {"selected_summary", tab.selected_summary},
        };
        QCOMPARE(widgets.value(attribute)->objectName(), objectName);
    }

    void quickActionsEmitTheirSignals_data()
    {
        QTest::addColumn<QString>("buttonText");
        QTest::addColumn<QByteArray>("signal");
        QTest::newRow("lock") << "Lock Selected" << QByteArray(SIGNAL(block_screen_requested()));
        QTest::newRow("unlock") << "Unlock Selected" << QByteArray(SIGNAL(unlock_screen_requested()));
        QTest::newRow("push") << "Push Config" << QByteArray(SIGNAL(push_config_requested()));
        QTest::newRow("start-session") << "Start Session" << QByteArray(SIGNAL(start_session_requested()));
        QTest::newRow("end-session") << "End Session" << QByteArray(SIGNAL(end_session_requested()));
        QTest::newRow("acknowledge") << "Acknowledge" << QByteArray(SIGNAL(acknowledge_incident_requested()));
        QTest::newRow("file-collection") << "File Collection" << QByteArray(SIGNAL(file_collection_requested()));
        QTest::newRow("request-files") << "Request Files" << QByteArray(SIGNAL(request_files_requested()));
        QTest::newRow("reboot") << "Reboot" << QByteArray(SIGNAL(reboot_requested()));
        QTest::newRow("shutdown") << "Shut Down" << QByteArray(SIGNAL(shutdown_requested()));
    }
    void quickActionsEmitTheirSignals()
    {
        QFETCH(QString, buttonText);
        QFETCH(QByteArray, signal);
        DeviceMapTab tab;
        QVERIFY(tarnwick::test::show_at(&tab, 1200, 900));
        click_item(tab.device_list, add_device(tab, "LAB1-PC01"));
        QVERIFY(tab.actions_group->isVisible());

        QPushButton* button = nullptr;
        for (QPushButton* b : tab.actions_group->findChildren<QPushButton*>())
            if (b->text() == buttonText)
                button = b;
        QVERIFY(button);
        QSignalSpy all_filter(&tab, &DeviceMapTab::device_filter_changed);
        QSignalSpy spy(&tab, signal.constData());
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(all_filter.count(), 0);
    }

    void selectAllAndSelectionSummary()
    {
        DeviceMapTab tab;
        QVERIFY(tarnwick::test::show_at(&tab, 1200, 900));
        QListWidgetItem* first = add_device(tab, "LAB1-PC01");
        add_device(tab, "LAB1-PC02");
        add_device(tab, "LAB2-PC01");

        click_item(tab.device_list, first);
        QCOMPARE(tab.selected_summary->text(), QStringLiteral("1 selected"));
        QVERIFY(tab.actions_group->isVisible());
        QCOMPARE(tab.blkscrn_btn->text(), QStringLiteral("Lock Selected"));
        QCOMPARE(tab.unlockscrn_btn->text(), QStringLiteral("Unlock Selected"));

        QTest::mouseClick(tab.select_all_btn, Qt::LeftButton);
        QCOMPARE(tab.device_list->selectedItems().size(), 3);
        QCOMPARE(tab.selected_summary->text(), QStringLiteral("3 selected"));

        tab.device_list->clearSelection();
        QCOMPARE(tab.selected_summary->text(), QStringLiteral("0 selected"));
        QVERIFY(tab.actions_group->isHidden());
        QCOMPARE(tab.blkscrn_btn->text(), QStringLiteral("Lock Screen"));
        QCOMPARE(tab.unlockscrn_btn->text(), QStringLiteral("Unlock Screen"));
    }

    void filterControlsEmitFilterChanged_data()
    {
        QTest::addColumn<QString>("control");
        QTest::newRow("search") << "search";
        QTest::newRow("status") << "status";
        QTest::newRow("lab-tab") << "lab-tab";
        QTest::newRow("lab-filter") << "lab-filter";
    }
    void filterControlsEmitFilterChanged()
    {
        QFETCH(QString, control);
        DeviceMapTab tab;
        QVERIFY(tarnwick::test::show_at(&tab, 1200, 900));
        tab.set_labs({"LAB1", "LAB2"});
        QSignalSpy spy(&tab, &DeviceMapTab::device_filter_changed);
        if (control == "search") {
            tab.device_search->setFocus();
            QTest::keyClicks(tab.device_search, "  PC0 ");
            QCOMPARE(spy.count(), 6);
            QCOMPARE(tab.search_text(), QStringLiteral("pc0"));
        } else if (control == "status") {
            tab.status_filter->setCurrentIndex(3);
            QCOMPARE(spy.count(), 1);
            QCOMPARE(tab.selected_status(), QStringLiteral("incident"));
        } else if (control == "lab-tab") {
            QTest::mouseClick(tab.lab_tabs, Qt::LeftButton, {}, tab.lab_tabs->tabRect(2).center());
            QCOMPARE(spy.count(), 1);
            QCOMPARE(tab.selected_lab(), QStringLiteral("LAB2"));
        } else {
            tab.lab_filter->setCurrentIndex(1);
            QCOMPARE(spy.count(), 1);
        }
    }

    void labTabChangeSetsTitleAndLabFilter()
    {
        DeviceMapTab tab;
        tab.set_labs({"Physics", "Chemistry"});
        QSignalSpy spy(&tab, &DeviceMapTab::device_filter_changed);
        tab.lab_tabs->setCurrentIndex(2);
        QCOMPARE(tab.selected_lab(), QStringLiteral("Physics"));
        QCOMPARE(tab.page_title->text(), QStringLiteral("Physics"));
        QCOMPARE(tab.page_subtitle->text(), QString::fromUtf8("Lab device view \u00B7 actions apply to selected PCs"));
        QCOMPARE(tab.lab_filter->currentData().toString(), QStringLiteral("Physics"));
        QCOMPARE(spy.count(), 1); // the lab filter follows silently

        tab.lab_tabs->setCurrentIndex(0);
        QCOMPARE(tab.page_title->text(), QStringLiteral("Labs"));
        QCOMPARE(tab.page_subtitle->text(), QStringLiteral("Monitor PCs across every saved lab"));
        QCOMPARE(tab.lab_filter->currentIndex(), 0);
        QCOMPARE(spy.count(), 2);
    }

    void setLabsBuildsSortedTabsSilently()
    {
        DeviceMapTab tab;
        QSignalSpy spy(&tab, &DeviceMapTab::device_filter_changed);
        tab.set_labs({"lab-b", "Lab-C", "LAB-A"});
        QCOMPARE(spy.count(), 0);
        QCOMPARE(tab.lab_tabs->count(), 4);
        // Character codes: upper case before lower case.
        QCOMPARE(tab.lab_tabs->tabText(1), QStringLiteral("LAB-A"));
        QCOMPARE(tab.lab_tabs->tabText(2), QStringLiteral("Lab-C"));
        QCOMPARE(tab.lab_tabs->tabText(3), QStringLiteral("lab-b"));
        QCOMPARE(tab.lab_tabs->tabData(3).toString(), QStringLiteral("lab-b"));
        QCOMPARE(tab.lab_tabs->tabToolTip(1), QStringLiteral("Show PCs in LAB-A"));
        QCOMPARE(tab.lab_filter->count(), 4);
        QCOMPARE(tab.lab_filter->itemText(0), QStringLiteral("All Labs"));
        QCOMPARE(tab.lab_filter->itemData(2).toString(), QStringLiteral("Lab-C"));
        QCOMPARE(tab.page_title->text(), QStringLiteral("Labs"));
    }

    void setLabsWithSameNamesChangesNothing()
    {
        DeviceMapTab tab;
        tab.set_labs({"B", "A"});
        tab.lab_tabs->setCurrentIndex(2);
        QSignalSpy spy(&tab, &DeviceMapTab::device_filter_changed);
        QSignalSpy tab_spy(tab.lab_tabs, &QTabBar::currentChanged);
        tab.set_labs({"A", "B"});
        tab.set_labs({"B", "A"});
        QCOMPARE(spy.count(), 0);
        QCOMPARE(tab_spy.count(), 0);
        QCOMPARE(tab.selected_lab(), QStringLiteral("B"));
    }

    void setLabsKeepsCurrentLabOrFallsBackSilently()
    {
        DeviceMapTab tab;
        tab.set_labs({"A", "B"});
        tab.lab_tabs->setCurrentIndex(2);
        QSignalSpy spy(&tab, &DeviceMapTab::device_filter_changed);

        tab.set_labs({"B", "C", "0"});
        QCOMPARE(tab.selected_lab(), QStringLiteral("B"));
        QCOMPARE(tab.lab_tabs->currentIndex(), 2);
        QCOMPARE(tab.lab_filter->currentData().toString(), QStringLiteral("B"));

        tab.set_labs({"C"});
        QCOMPARE(tab.selected_lab(), QString());
        QCOMPARE(tab.lab_tabs->currentIndex(), 0);
        QCOMPARE(tab.lab_filter->currentIndex(), 0);
        QCOMPARE(spy.count(), 0);
        // The vanished lab's texts stay until the next tab change.
        QCOMPARE(tab.page_title->text(), QStringLiteral("B"));
    }

    void countButtonsToggleTheStatusFilter()
    {
        DeviceMapTab tab;
        QVERIFY(tarnwick::test::show_at(&tab, 1200, 900));
        QPushButton* online = tab.count_buttons.value("online");
        QPushButton* incident = tab.count_buttons.value("incident");
        QSignalSpy spy(&tab, &DeviceMapTab::device_filter_changed);

        QTest::mouseClick(online, Qt::LeftButton);
        QCOMPARE(tab.selected_status(), QStringLiteral("online"));
        QVERIFY(online->isChecked());
        QCOMPARE(spy.count(), 1);

        QTest::mouseClick(incident, Qt::LeftButton);
        QCOMPARE(tab.selected_status(), QStringLiteral("incident"));
        QVERIFY(incident->isChecked());
        QVERIFY(!online->isChecked());

        QTest::mouseClick(incident, Qt::LeftButton);
        QCOMPARE(tab.selected_status(), QStringLiteral("all"));
        QCOMPARE(tab.status_filter->currentIndex(), 0);
        for (QPushButton* b : tab.count_buttons)
            QVERIFY(!b->isChecked());
        QCOMPARE(spy.count(), 3);

        tab.status_filter->setCurrentIndex(tab.status_filter->findData("locked"));
        for (QPushButton* b : tab.count_buttons)
            QVERIFY(!b->isChecked());

        tab.set_status_filter("active");
        QVERIFY(tab.count_buttons.value("active")->isChecked());
    }

    void unknownStatusKeyChangesNothing()
    {
        DeviceMapTab tab;
        tab.set_status_filter("away");
        QSignalSpy spy(&tab, &DeviceMapTab::device_filter_changed);
        tab.set_status_filter("sleeping");
        QCOMPARE(tab.selected_status(), QStringLiteral("away"));
        QCOMPARE(spy.count(), 0);
    }

    void clearFiltersResetsEveryControl()
    {
        DeviceMapTab tab;
        tab.set_labs({"A", "B"});
        tab.device_search->setText("pc");
        tab.lab_tabs->setCurrentIndex(1);
        tab.set_status_filter("online");
        QSignalSpy spy(&tab, &DeviceMapTab::device_filter_changed);
        QTest::mouseClick(tab.clear_filters_btn, Qt::LeftButton);
        QCOMPARE(tab.device_search->text(), QString());
        QCOMPARE(tab.lab_tabs->currentIndex(), 0);
        QCOMPARE(tab.lab_filter->currentIndex(), 0);
        QCOMPARE(tab.status_filter->currentIndex(), 0);
        QVERIFY(!tab.count_buttons.value("online")->isChecked());
        QCOMPARE(spy.count(), 3); // search, lab tab, status: one each

        spy.clear();
        tab.clear_filters();
        QCOMPARE(spy.count(), 0);
    }

    void deviceSummary_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("visible");
        QTest::addColumn<bool>("emptyShown");
        QTest::addColumn<QString>("emptyText");
        QTest::newRow("no-devices") << 0 << 0 << true << "No PCs found\nUse Find PCs to search a lab or subnet.";
        QTest::newRow("all-filtered-out")
            << 3 << 0 << true << "No PCs match the current filters\nClear filters or choose another lab.";
        QTest::newRow("some-shown") << 3 << 2 << false
                                    << "No PCs match the current filters\nClear filters or choose another lab.";
    }
    void deviceSummary()
    {
        QFETCH(int, total);
        QFETCH(int, visible);
        QFETCH(bool, emptyShown);
        QFETCH(QString, emptyText);
        DeviceMapTab tab;
        QVERIFY(tarnwick::test::show_at(&tab, 1200, 900));
        tab.set_status_filter("offline");
        tab.set_device_summary(total, visible, 1, 2, 4, 9, 9, 9, 9, 1, 1, 9, 9);
        QCOMPARE(tab.empty_state->isVisible(), emptyShown);
        QCOMPARE(tab.device_list->isVisible(), !emptyShown);
        QCOMPARE(tab.empty_state->text(), emptyText);
        QCOMPARE(
            tab.device_summary->text(),
            QStringLiteral("%1/%2 shown | 1 online | 1 active | 1 config OK | 2 incidents").arg(visible).arg(total));
        QCOMPARE(tab.count_buttons.value("offline")->text(),
                 QString::fromUtf8("Offline  \u00B7  %1").arg(std::max(total - 1, 0)));
        QCOMPARE(tab.count_buttons.value("active")->text(), QString::fromUtf8("Active  \u00B7  1"));
        QVERIFY(tab.count_buttons.value("offline")->isChecked());
        QVERIFY(!tab.count_buttons.value("online")->isChecked());
    }

    void incidentsAreListedAndSelectTheirDevice()
    {
        DeviceMapTab tab;
        QVERIFY(tarnwick::test::show_at(&tab, 1200, 900));
        add_device(tab, "LAB1-PC01");
        QListWidgetItem* second = add_device(tab, "LAB1-PC02");

        tab.set_incidents(Json::array({
            {{"device", "LAB1-PC02"},
             {"level", "critical"},
             {"text", "USB drive inserted"},
             {"detail", "Drive E:"},
             {"time", "10:15:00"}},
            {{"device", "LAB9-PC99"}, {"level", "warning"}, {"text", "Blocked app"}},
        }));
        QVERIFY(tab.incident_group->isVisible());
        QCOMPARE(tab.incident_list->count(), 2);
        QCOMPARE(tab.incident_list->item(0)->text(),
                 QStringLiteral("10:15:00 | LAB1-PC02 | CRITICAL | USB drive inserted"));
        QCOMPARE(tab.incident_list->item(0)->toolTip(), QStringLiteral("Drive E:"));
        QCOMPARE(tab.incident_list->item(1)->text(), QStringLiteral("--:--:-- | LAB9-PC99 | WARNING | Blocked app"));
        QCOMPARE(tab.incident_list->item(1)->toolTip(), QString());

        click_item(tab.incident_list, tab.incident_list->item(1));
        QCOMPARE(tab.device_list->selectedItems().size(), 0);

        click_item(tab.incident_list, tab.incident_list->item(0));
        QCOMPARE(tab.device_list->currentItem(), second);
        QVERIFY(second->isSelected());
        QCOMPARE(tab.selected_summary->text(), QStringLiteral("1 selected"));

        tab.set_incidents(Json::array());
        QCOMPARE(tab.incident_list->count(), 0);
        QVERIFY(tab.incident_group->isHidden());
    }

    void doubleClickRequestsTheScreenView()
    {
        DeviceMapTab tab;
        QVERIFY(tarnwick::test::show_at(&tab, 1200, 900));
        QListWidgetItem* named = add_device(tab, "LAB1-PC01", "PC01 card text");
        auto* unnamed = new QListWidgetItem("LAB1-PC07", tab.device_list);
        QSignalSpy spy(&tab, &DeviceMapTab::device_view_requested);

        tarnwick::test::settle();
        tarnwick::test::double_click_at(tab.device_list->viewport(), tab.device_list->visualItemRect(named).center());
        tarnwick::test::double_click_at(tab.device_list->viewport(), tab.device_list->visualItemRect(unnamed).center());
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("LAB1-PC01"));
        QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("LAB1-PC07"));
    }

    void reflowFollowsTheWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("toolsInOneRow");
        QTest::addColumn<int>("countColumns");
        QTest::addColumn<int>("actionColumns");
        QTest::newRow("narrow") << 500 << false << 2 << 3;
        QTest::newRow("medium") << 800 << false << 4 << 5;
        QTest::newRow("one-row") << 1130 << true << 6 << 8;
        QTest::newRow("wide") << 1700 << true << 6 << 11;
    }
    void reflowFollowsTheWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, toolsInOneRow);
        QFETCH(int, countColumns);
        QFETCH(int, actionColumns);
        DeviceMapTab tab;
        add_device(tab, "LAB1-PC01")->setSelected(true);
        QVERIFY(tarnwick::test::show_at(&tab, 1200, 900));
        tab.resize(width, 900);
        tarnwick::test::settle();
        QCOMPARE(tab.width(), width);

        QCOMPARE(tab.clear_filters_btn->y() == tab.device_search->y(), toolsInOneRow);
        QCOMPARE(tab.status_filter->y(), tab.device_search->y());

        // Widgets of one grid row share a vertical centre; count the widgets in the first row.
        auto row_of = [](QWidget* w) { return w->geometry().center().y(); };
        auto first_row = [&](const QList<QWidget*>& widgets) {
            int n = 0;
            for (QWidget* w : widgets)
                n += std::abs(row_of(w) - row_of(widgets.first())) <= 1 ? 1 : 0;
            return n;
        };
        QList<QWidget*> counts;
        for (const char* key : tarnwick::monitor::count_button_keys())
            counts << tab.count_buttons.value(key);
        QCOMPARE(first_row(counts), std::min(countColumns, 4));
        const QList<QWidget*> actions{tab.selected_summary, tab.push_config_btn,     tab.start_session_btn,
                                      tab.end_session_btn,  tab.ack_incident_btn,    tab.blkscrn_btn,
                                      tab.unlockscrn_btn,   tab.file_collection_btn, tab.request_files_btn,
                                      tab.reboot_btn,       tab.shutdown_btn};
        QCOMPARE(first_row(actions), actionColumns);
        // Row-major order: the widget after the first row starts the second row in column 0.
        if (actionColumns < 11) {
            QCOMPARE(actions[actionColumns]->x(), actions[0]->x());
            QVERIFY(row_of(actions[actionColumns]) > row_of(actions[0]));
        }

        const auto grid = tarnwick::monitor::device_card_grid(tab.device_list->viewport()->width());
        QCOMPARE(tab.device_list->gridSize(), QSize(grid.card_width, 145));
    }

    void viewModes()
    {
        DeviceMapTab tab;
        QVERIFY(tarnwick::test::show_at(&tab, 1200, 900));
        tab.set_list_mode();
        QCOMPARE(tab.device_list->viewMode(), QListView::ListMode);
        QCOMPARE(tab.device_list->iconSize(), QSize(40, 40));
        QCOMPARE(tab.device_list->gridSize(), QSize());
        QCOMPARE(tab.device_list->spacing(), 0);
        QVERIFY(tab.device_list->wordWrap());
        QCOMPARE(tab.device_list->textElideMode(), Qt::ElideNone);
        // A resize in the list view keeps the natural item size.
        tab.resize(1000, 900);
        tarnwick::test::settle();
        QCOMPARE(tab.device_list->gridSize(), QSize());

        tab.set_icon_mode();
        QCOMPARE(tab.device_list->viewMode(), QListView::IconMode);
        QCOMPARE(tab.device_list->iconSize(), QSize(72, 72));
        QCOMPARE(tab.device_list->spacing(), 8);
        QCOMPARE(tab.device_list->gridSize().height(), 145);
    }

    void contextMenuSwitchesTheView_data()
    {
        QTest::addColumn<bool>("startInList");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("checkedEntry");
        QTest::addColumn<int>("resultMode");
        QTest::newRow("icons-to-list") << false << "View as List"
                                       << "View as Icons" << int(QListView::ListMode);
        QTest::newRow("list-to-icons") << true << "View as Icons"
                                       << "View as List" << int(QListView::IconMode);
    }
    void contextMenuSwitchesTheView()
    {
        QFETCH(bool, startInList);
        QFETCH(QString, choice);
        QFETCH(QString, checkedEntry);
        QFETCH(int, resultMode);
        DeviceMapTab tab;
        QVERIFY(tarnwick::test::show_at(&tab, 1200, 900));
        if (startInList)
            tab.set_list_mode();
        QStringList checked;
        QStringList entries;
        tarnwick::test::answer_next_popup(&tab, [&](QMenu* menu) {
            QAction* pick = nullptr;
            for (QAction* a : menu->actions()) {
                entries << a->text();
                if (a->isChecked())
                    checked << a->text();
                if (a->text() == choice)
                    pick = a;
            }
            if (pick)
                pick->trigger();
        });
        tab.show_context_menu(QPoint(20, 20));
        QCOMPARE(entries, QStringList({"View as Icons", "View as List"}));
        QCOMPARE(checked, QStringList{checkedEntry});
        QCOMPARE(int(tab.device_list->viewMode()), resultMode);
    }

    void screenshots()
    {
        DeviceMapTab empty;
        QVERIFY(tarnwick::test::show_at(&empty, 1200, 860));
        empty.set_device_summary(0, 0, 0, 0);
        QVERIFY(!tarnwick::test::save_screenshot(&empty, "device_map_empty").isEmpty());

        DeviceMapTab filled;
        QVERIFY(tarnwick::test::show_at(&filled, 1200, 860));
        filled.set_labs({"LAB1", "LAB2"});
        struct Pc {
            const char* name;
            const char* text;
            const char* colour;
        };
        const Pc pcs[] = {
            {"LAB1-PC03", "LAB1-PC03\nUSB drive inserted", "#B00020"},
            {"LAB1-PC01", "LAB1-PC01\nActive: USB, Apps\nConfig: Implemented", "#0F4C81"},
            {"LAB1-PC02", "LAB1-PC02\nPresent (1m 15s idle)\nConfig: Different", "#B26A00"},
            {"LAB2-PC01", "LAB2-PC01\nIdle\nConfig: Unknown", "#018786"},
            {"LAB2-PC02", "LAB2-PC02\nOffline", "#B00020"},
        };
        for (const Pc& pc : pcs) {
            QListWidgetItem* item = add_device(filled, pc.name, pc.text);
            item->setForeground(QColor(pc.colour));
            item->setIcon(card_icon(QColor(pc.colour)));
        }
        filled.set_device_summary(5, 5, 4, 1, 2, 1, 1, 2, 1, 2, 1, 1, 1);
        filled.set_incidents(Json::array(
            {{{"device", "LAB1-PC03"}, {"level", "critical"}, {"text", "USB drive inserted"}, {"time", "10:15:00"}}}));
        filled.device_list->item(0)->setSelected(true);
        filled.device_list->item(1)->setSelected(true);
        QVERIFY(!tarnwick::test::save_screenshot(&filled, "device_map_filled").isEmpty());

        filled.set_status_filter("online");
        filled.set_list_mode();
        filled.resize(700, 860);
        QVERIFY(!tarnwick::test::save_screenshot(&filled, "device_map_filled_narrow_list").isEmpty());
    }
};

TARNWICK_WIDGET_TEST_MAIN(DeviceMapTabTest)
#include "tst_device_map_tab.moc"
