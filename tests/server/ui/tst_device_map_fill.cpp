#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QTest>

#include "platform/crypto.h"
#include "server/app/device_records.h"
#include "server/app/incidents.h"
#include "server/ui/console_theme.h"
#include "server/ui/device_icons.h"
#include "server/ui/device_map_filler.h"
#include "server/ui/tabs/device_map_tab.h"
#include "tests/support/console_fakes.h"
#include "tests/support/manual_clock.h"
#include "tests/support/widget_test.h"

using tarnwick::Json;
using tarnwick::test::ManualClock;
using namespace tarnwick::monitor;

namespace {

// A 32 by 32 PNG as the agent sends it: a blue square.
std::string blue_png_base64()
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(QColor("#1565C0"));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return tarnwick::platform::base64_encode(std::string_view(png.constData(), png.size()));
}

QColor pixel(const QIcon& icon, int x, int y)
{
    return icon.pixmap(device_icon_size, device_icon_size).toImage().pixelColor(x, y);
}

// The badge's fill, away from the letter.
QColor badge_fill(const QIcon& icon)
{
    return pixel(icon, device_badge_x + 6, device_badge_y + device_badge_size / 2);
}

struct Lab {
    ManualClock clock;
    tarnwick::test::RecordingLog log;
    tarnwick::test::ScriptedPrompter prompter;
    DeviceRecords records{clock};
    Incidents incidents{records, log, prompter, clock};

    // PCs in every state the map shows.
    Lab()
    {
        records.set_transport_running(true);
        records.upsert_device("LAB1-PC01", Json{{"presence", {{"likely_present", true}, {"idle_seconds", 12}}},
                                                {"config_status", {{"status", "implemented"}}}});
        records.upsert_device("LAB1-PC02", Json{{"presence", {{"likely_present", false}, {"idle_seconds", 754}}}});
        records.upsert_device("LAB1-PC03", Json{{"presence", {{"session_locked", true}}}});
        records.upsert_device("LAB1-PC04", Json{{"focused_app", "notes.exe"}, {"focused_window", "Draft"}});
        records.upsert_device("LAB1-PC05", Json{{"presence", {{"likely_present", true}}},
                                                {"focused_app", "chrome.exe"},
                                                {"focused_window", "Maths"},
                                                {"focused_app_icon", blue_png_base64()},
                                                {"tarnwick", true},
                                                {"app_monitor", true}});
        records.upsert_device("LAB1-PC06", Json{{"config_status", {{"status", "different"}}}});
        records.upsert_device("LAB2-PC01", Json{{"presence", {{"likely_present", true}}}});
        records.upsert_device("LAB2-PC02", Json::object());
        records.set_online("LAB2-PC02", false);
        incidents.handle_security_event("tarnwick/events/usb_inserted", "", Json{{"pc_name", "LAB2-PC01"}});
        clock.advance(2);
        incidents.handle_security_event("tarnwick/events/blocked_app", "",
                                        Json{{"pc_name", "LAB1-PC02"}, {"name", "steam.exe"}});
        records.upsert_device("LAB2-PC03", Json::object());
        incidents.handle_security_event("tarnwick/events/usb_inserted", "", Json{{"pc_name", "LAB2-PC03"}});
        records.set_online("LAB2-PC03", false);
    }
};

} // namespace

class DeviceMapFillTest : public QObject {
    Q_OBJECT

private slots:
    void badgeColoursAndLetters()
    {
        DeviceIconBuilder icons;
        const QIcon plain = icons.build_device_icon(Json::object(), nullptr);
        // No badge: the corner keeps the computer icon's own pixels.
        QVERIFY(badge_fill(plain) != QColor("#03DAC6"));
        QCOMPARE(badge_fill(icons.build_device_icon(Json{{"likely_present", true}}, nullptr)), QColor("#2E7D32"));
        QCOMPARE(
            badge_fill(icons.build_device_icon(Json{{"likely_present", false}, {"focused_app", "none.exe"}}, nullptr)),
            QColor("#B26A00"));
        QCOMPARE(badge_fill(icons.build_device_icon(Json{{"session_locked", true}}, nullptr)), QColor("#5F6368"));
        QCOMPARE(badge_fill(icons.build_device_icon(Json{{"focused_app", "none.exe"}}, nullptr)), QColor("#03DAC6"));
        // The agent's icon fills the badge inside its ring.
        const QIcon with_app = icons.build_device_icon(
            Json{{"likely_present", true}, {"focused_app", "c.exe"}, {"focused_app_icon", blue_png_base64()}}, nullptr);
        QCOMPARE(pixel(with_app, device_badge_x + device_badge_size / 2, device_badge_y + device_badge_size / 2),
                 QColor("#1565C0"));
        // An undecodable embedded icon gives the letter on the presence colour.
        QCOMPARE(badge_fill(icons.build_device_icon(
                     Json{{"likely_present", true}, {"focused_app", "c.exe"}, {"focused_app_icon", "@@@@"}}, nullptr)),
                 QColor("#2E7D32"));
        QVERIFY(!icon_from_base64(QStringLiteral("@@@@")));
        QVERIFY(icon_from_base64(QString::fromStdString(blue_png_base64())));
    }

    void oversizedEmbeddedImageIsRefused()
    {
        QImage huge(4000, 4000, QImage::Format_ARGB32);
        huge.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        huge.save(&buffer, "PNG"); // compresses to a few kilobytes, decodes to 64 MB
        QVERIFY(png.size() < embedded_icon_limit_bytes);
        QVERIFY(!icon_from_image_bytes(png));
    }

    void mapShowsTheRecordsAndKeepsTheSelection()
    {
        Lab lab;
        DeviceMapTab tab;
        DeviceIconBuilder icons;
        QVERIFY(tarnwick::test::show_at(&tab, 1180, 900));
        fill_device_map(tab, lab.records.device_map_view({}), icons);

        QListWidget* list = tab.device_list;
        QCOMPARE(list->count(), 9);
        // Incidents first (the offline one too), then config different, active, online, offline.
        QCOMPARE(list->item(0)->data(Qt::UserRole).toString(), QStringLiteral("LAB1-PC02"));
        // The record's amber, darkened just enough to read on the light look's surfaces.
        QCOMPARE(list->item(0)->foreground().color(), readable_text_colour(QColor("#B26A00"), ThemeLook::light));
        QVERIFY(list->item(0)->foreground().color() != QColor("#B26A00"));
        QCOMPARE(list->item(1)->data(Qt::UserRole).toString(), QStringLiteral("LAB2-PC01"));
        QCOMPARE(list->item(1)->foreground().color(), QColor("#B00020"));
        QCOMPARE(list->item(2)->data(Qt::UserRole).toString(), QStringLiteral("LAB2-PC03"));
        QCOMPARE(list->item(3)->data(Qt::UserRole).toString(), QStringLiteral("LAB1-PC06"));
        QCOMPARE(list->item(4)->data(Qt::UserRole).toString(), QStringLiteral("LAB1-PC05"));
        QCOMPARE(list->item(4)->foreground().color(), QColor("#0F4C81"));
        QCOMPARE(list->item(8)->data(Qt::UserRole).toString(), QStringLiteral("LAB2-PC02"));
        QVERIFY(list->item(0)->toolTip().contains(QStringLiteral("Incident: Blocked app accessed")));
        QCOMPARE(tab.device_summary->text(),
                 QStringLiteral("9/9 shown | 7 online | 1 active | 1 config OK | 3 incidents"));
        QCOMPARE(tab.incident_list->count(), 3);
        QVERIFY(tab.incident_list->item(0)->text().contains(QStringLiteral("LAB2-PC03 | CRITICAL"))); // newer
        QVERIFY(tab.incident_list->item(1)->text().contains(QStringLiteral("LAB2-PC01 | CRITICAL")));
        QVERIFY(tab.incident_list->item(2)->text().contains(QStringLiteral("LAB1-PC02 | WARNING")));
        QCOMPARE(tab.lab_tabs->count(), 3);
        tarnwick::test::save_screenshot(&tab, QStringLiteral("device_map_states"));

        // The selection and the current item survive a refill.
        list->item(3)->setSelected(true);
        list->item(4)->setSelected(true);
        list->setCurrentItem(list->item(4), QItemSelectionModel::NoUpdate);
        lab.records.upsert_device("LAB1-PC06", Json{{"config_status", {{"status", "implemented"}}}});
        fill_device_map(tab, lab.records.device_map_view({}), icons);
        QStringList selected;
        for (const QListWidgetItem* item : list->selectedItems())
            selected << item->data(Qt::UserRole).toString();
        selected.sort();
        QCOMPARE(selected, (QStringList{"LAB1-PC05", "LAB1-PC06"}));
        QCOMPARE(list->currentItem()->data(Qt::UserRole).toString(), QStringLiteral("LAB1-PC05"));
        QCOMPARE(tab.selected_summary->text(), QStringLiteral("2 selected"));

        // Filters come from the tab.
        tab.set_status_filter(QStringLiteral("incident"));
        DeviceMapFilters filters{tab.selected_lab(), tab.selected_status(), tab.search_text()};
        fill_device_map(tab, lab.records.device_map_view(filters), icons);
        QCOMPARE(list->count(), 3);
        tarnwick::test::save_screenshot(&tab, QStringLiteral("device_map_incidents"));
    }
};

TARNWICK_WIDGET_TEST_MAIN(DeviceMapFillTest)
#include "tst_device_map_fill.moc"
