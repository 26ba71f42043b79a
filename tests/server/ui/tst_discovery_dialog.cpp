#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "agent/core/tcp_listener.h"
#include "server/ui/discovery_dialog.h"
#include "server/ui/scan_thread.h"
#include "tests/support/widget_test.h"

using tarnwick::Json;
using tarnwick::agent::AgentTCPListener;
using tarnwick::monitor::DiscoveryDialog;

namespace {

std::unique_ptr<AgentTCPListener> start_agent(const std::string& pc_name, const std::string& device_id)
{
    auto agent = std::make_unique<AgentTCPListener>("127.0.0.1", 0, pc_name, device_id, "3.1.0",
                                                    std::vector<std::string>{"screen"}, "lab-secret");
    agent->start();
    return agent;
}

Json settings_for(int port)
{
    return Json{{"agent_port", port}, {"auth_token", "lab-secret"}, {"monitor_id", "mon-1"}, {"monitor_name", "Desk"}};
}

struct Warnings {
    QStringList seen;
    void attach(DiscoveryDialog& dialog)
    {
        dialog.warn = [this](const QString& title, const QString& text) {
            seen << title + QStringLiteral(": ") + text;
        };
    }
};

} // namespace

class TstDiscoveryDialog : public QObject {
    Q_OBJECT
private slots:
    void starts_with_settings_and_preset_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("network");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("timeout");
        QTest::newRow("defaults") << "{}"
                                  << ""
                                  << ""
                                  << "" << 9001 << 800;
        QTest::newRow("listen port when no agent port") << R"({"port": 9100, "scan_timeout_ms": 1500})"
                                                        << ""
                                                        << ""
                                                        << "" << 9100 << 1500;
        QTest::newRow("agent port wins") << R"({"agent_port": 9200, "port": 9100})"
                                         << ""
                                         << ""
                                         << "" << 9200 << 800;
        QTest::newRow("preset with scan input and port")
            << R"({"agent_port": 9200})"
            << R"({"name": "Lab B", "scan_input": "10.1.2", "subnet": "x", "port": 9300})"
            << "Lab B"
            << "10.1.2" << 9300 << 800;
        QTest::newRow("preset subnet, port zero keeps the default") << R"({"agent_port": 9200})"
                                                                    << R"({"subnet": "10.1.2.0/24", "port": 0})"
                                                                    << ""
                                                                    << "10.1.2.0/24" << 9200 << 800;
    }
    void starts_with_settings_and_preset()
    {
        QFETCH(QString, settings);
        QFETCH(QString, preset);
        std::optional<Json> lab;
        if (!preset.isEmpty())
            lab = Json::parse(preset.toStdString());
        DiscoveryDialog dialog(Json::parse(settings.toStdString()), nullptr, lab);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Find and group PCs"));
        QFETCH(QString, name);
        QFETCH(QString, network);
        QFETCH(int, port);
        QFETCH(int, timeout);
        QCOMPARE(dialog.lab_page->lab_input->text(), name);
        QCOMPARE(dialog.lab_page->range_input->text(), network);
        QCOMPARE(dialog.lab_page->port_input->value(), port);
        QCOMPARE(dialog.lab_page->timeout_input->value(), timeout);
        QCOMPARE(dialog.pageIds(), (QList<int>{0, 1, 2}));
    }

    void refuses_invalid_networks_data()
    {
        QTest::addColumn<QString>("network");
        QTest::addColumn<QString>("warning");
        QTest::newRow("octet") << "192.168.300"
                               << "Invalid subnet or range: Enter a network such as 192.168.0";
        QTest::newRow("empty part") << "192.168..10"
                                    << "Invalid subnet or range: Enter a network such as 192.168.0";
        QTest::newRow("too many addresses")
            << "10.0.0.0/15"
            << "Invalid subnet or range: Network contains 131,070 usable addresses; limit is 65,536";
    }
    void refuses_invalid_networks()
    {
        QFETCH(QString, network);
        QFETCH(QString, warning);
        DiscoveryDialog dialog(Json::object());
        Warnings warnings;
        warnings.attach(dialog);
        QVERIFY(tarnwick::test::show_at(&dialog, 900, 580));
        QVERIFY(!dialog.button(QWizard::NextButton)->isEnabled());
        dialog.lab_page->lab_input->setText(QStringLiteral("Lab A"));
        QVERIFY(!dialog.button(QWizard::NextButton)->isEnabled());
        dialog.lab_page->range_input->setText(network);
        QVERIFY(dialog.button(QWizard::NextButton)->isEnabled());
        dialog.next();
        QCOMPARE(dialog.currentId(), 0);
        QCOMPARE(warnings.seen, QStringList{warning});
        QVERIFY(dialog.current_thread() == nullptr);
    }

    void finds_a_real_agent_and_emits_the_lab_record()
    {
        auto agent = start_agent("LAB-PC-01", "dev-01");
        DiscoveryDialog dialog(settings_for(agent->port()));
        Warnings warnings;
        warnings.attach(dialog);
        QSignalSpy completed(&dialog, &DiscoveryDialog::lab_scan_completed);
        QSignalSpy selected(&dialog, &DiscoveryDialog::devices_selected);
        QVERIFY(tarnwick::test::show_at(&dialog, 900, 580));
        dialog.lab_page->lab_input->setText(QStringLiteral("  Lab A "));
        dialog.lab_page->range_input->setText(QStringLiteral("127.0.0.1"));
        tarnwick::test::save_screenshot(&dialog, QStringLiteral("discovery_lab_page"));

        dialog.next();
        QCOMPARE(dialog.currentId(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.scan_page->scan_complete, 10000);
        QVERIFY(dialog.button(QWizard::NextButton)->isEnabled());
        QVERIFY(dialog.scan_page->search_btn->isEnabled());
        QVERIFY(!dialog.scan_page->cancel_btn->isEnabled());
        QCOMPARE(dialog.scan_page->progress->maximum(), 1);
        QCOMPARE(dialog.scan_page->progress->value(), 1);
        QTableWidget* table = dialog.scan_page->table;
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("LAB-PC-01"));
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral("127.0.0.0/24"));
        QCOMPARE(table->item(0, 3)->text(), QStringLiteral("3.1.0"));
        QVERIFY(table->item(0, 4)->text().endsWith(QStringLiteral(" ms")));
        QCOMPARE(table->item(0, 5)->text(), QStringLiteral("dev-01"));
        QVERIFY(table->item(0, 0)->isSelected());
        tarnwick::test::save_screenshot(&dialog, QStringLiteral("discovery_scan_page"));

        dialog.next();
        QCOMPARE(dialog.currentId(), 2);
        QCOMPARE(dialog.review_page->summary->text(),
                 QStringLiteral("Lab: Lab A\nSubnet: 127.0.0.0/24\nPCs to add: 1\n\nSelect Finish to add these PCs to "
                                "the Labs view."));
        tarnwick::test::save_screenshot(&dialog, QStringLiteral("discovery_review_page"));

        // Back with unchanged inputs keeps the table and its selection.
        dialog.back();
        QCOMPARE(dialog.currentId(), 1);
        QVERIFY(dialog.current_thread() == nullptr);
        QCOMPARE(table->rowCount(), 1);
        QVERIFY(dialog.scan_page->scan_complete);
        dialog.next();

        dialog.button(QWizard::FinishButton)->click();
        QCOMPARE(selected.count(), 1);
        QCOMPARE(completed.count(), 1);
        const Json record = completed.at(0).at(0).value<Json>();
        std::vector<std::string> keys;
        for (const auto& item : record.items())
            keys.push_back(item.key());
        QCOMPARE(keys, (std::vector<std::string>{"name", "scan_input", "subnet", "port", "devices", "found_device_ids",
                                                 "scanned_at"}));
        QCOMPARE(record["name"], Json("Lab A"));
        QCOMPARE(record["scan_input"], Json("127.0.0.1"));
        QCOMPARE(record["subnet"], Json("127.0.0.0/24"));
        QCOMPARE(record["port"], Json(agent->port()));
        QCOMPARE(record["devices"].size(), std::size_t{1});
        QCOMPARE(record["devices"][0]["device_id"], Json("dev-01"));
        QCOMPARE(record["devices"][0]["lab_name"], Json("Lab A"));
        QCOMPARE(record["devices"][0]["subnet"], Json("127.0.0.0/24"));
        QCOMPARE(record["found_device_ids"], Json::array({"dev-01"}));
        QVERIFY(QDateTime::fromString(QString::fromStdString(record["scanned_at"].get<std::string>()), Qt::ISODate)
                    .isValid());
        QVERIFY(!record.contains("routine"));
        QVERIFY(warnings.seen.isEmpty());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void a_second_device_under_a_saved_name_is_shown_as_a_conflict()
    {
        // The saved PC and another device that answers under its name, on one port of two addresses.
        auto real = start_agent("LAB-PC-01", "dev-real");
        AgentTCPListener impostor("127.0.0.2", real->port(), "LAB-PC-01", "dev-fake", "3.1.0", {"screen"},
                                  "lab-secret");
        impostor.start();
        auto newcomer = std::make_unique<AgentTCPListener>("127.0.0.3", real->port(), "LAB-PC-02", "dev-02", "3.1.0",
                                                           std::vector<std::string>{"screen"}, "lab-secret");
        newcomer->start();
        DiscoveryDialog dialog(settings_for(real->port()));
        dialog.set_claimed_names({{"LAB-PC-01", "dev-real"}});
        QSignalSpy completed(&dialog, &DiscoveryDialog::lab_scan_completed);
        QVERIFY(tarnwick::test::show_at(&dialog, 900, 580));
        dialog.lab_page->lab_input->setText(QStringLiteral("Lab A"));
        dialog.lab_page->range_input->setText(QStringLiteral("127.0.0.1-127.0.0.3"));
        dialog.next();
        QTRY_VERIFY_WITH_TIMEOUT(dialog.scan_page->scan_complete, 10000);
        QTableWidget* table = dialog.scan_page->table;
        QCOMPARE(table->rowCount(), 3);
        for (int row = 0; row < table->rowCount(); ++row) {
            const bool fake = table->item(row, 5)->text() == QStringLiteral("dev-fake");
            QCOMPARE(table->item(row, 0)->isSelected(), !fake);
            QCOMPARE(table->item(row, 0)->toolTip().isEmpty(), !fake);
        }
        QVERIFY(dialog.scan_page->conflict_label->isVisible());
        QCOMPARE(dialog.scan_page->conflict_label->text(),
                 QStringLiteral("Name conflict: dev-fake at 127.0.0.2 answers as LAB-PC-01, which belongs to device "
                                "dev-real. It is not added."));
        tarnwick::test::save_screenshot(&dialog, QStringLiteral("discovery_scan_page_name_conflict"));
        // The conflict line in both themes' style sheets.
        const QString styles = qEnvironmentVariable("TARNWICK_MONITOR_PROGRAM_DIR") + QStringLiteral("/styles/");
        for (const QString& theme : {QStringLiteral("light_styles"), QStringLiteral("styles")}) {
            QFile sheet(styles + theme + QStringLiteral(".qss"));
            if (!sheet.open(QIODevice::ReadOnly))
                continue;
            qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
            tarnwick::test::settle();
            tarnwick::test::save_screenshot(&dialog, QStringLiteral("discovery_scan_page_name_conflict_") + theme);
        }
        qApp->setStyleSheet(QString());

        // Chosen by hand anyway, it is still not counted as a PC to add.
        table->selectAll();
        dialog.next();
        QCOMPARE(dialog.review_page->summary->text(),
                 QStringLiteral("Lab: Lab A\nSubnet: 127.0.0.1/32, 127.0.0.2/31\nPCs to add: 2\nNot added, the name "
                                "belongs to another device: LAB-PC-01\n\nSelect Finish to add these PCs to the Labs "
                                "view."));
        tarnwick::test::save_screenshot(&dialog, QStringLiteral("discovery_review_page_name_conflict"));
    }

    void superseded_search_never_reaches_the_wizard()
    {
        auto first = start_agent("OLD-PC", "dev-old");
        auto second = start_agent("NEW-PC", "dev-new");
        DiscoveryDialog dialog(settings_for(first->port()));
        QSignalSpy completed(&dialog, &DiscoveryDialog::lab_scan_completed);
        QSignalSpy selected(&dialog, &DiscoveryDialog::devices_selected);
        QVERIFY(tarnwick::test::show_at(&dialog, 900, 580));
        dialog.lab_page->lab_input->setText(QStringLiteral("Lab A"));
        dialog.lab_page->range_input->setText(QStringLiteral("127.0.0.1"));
        dialog.next();
        auto* old_thread = dialog.current_thread();
        QVERIFY(old_thread);
        // Let the first search end with its hit and its end still queued for the wizard.
        QVERIFY(old_thread->wait(10000));
        // Back to the lab page while it still counts as running, another port, Next.
        dialog.back();
        dialog.lab_page->port_input->setValue(second->port());
        dialog.next();
        QVERIFY(dialog.current_thread() != old_thread);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.scan_page->scan_complete, 10000);
        QTableWidget* table = dialog.scan_page->table;
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(table->item(0, 5)->text(), QStringLiteral("dev-new"));

        // Finish with nothing selected: no devices, every key found, no selection signal.
        table->clearSelection();
        dialog.next();
        QCOMPARE(dialog.review_page->summary->text().split(QLatin1Char('\n')).at(2), QStringLiteral("PCs to add: 0"));
        dialog.button(QWizard::FinishButton)->click();
        QCOMPARE(selected.count(), 0);
        QCOMPARE(completed.count(), 1);
        const Json record = completed.at(0).at(0).value<Json>();
        QCOMPARE(record["devices"], Json::array());
        QCOMPARE(record["found_device_ids"], Json::array({"dev-new"}));
    }

    void search_with_nothing_listening_completes_empty()
    {
        // A port nobody listens on: bind one, note it, close it.
        int port = 0;
        {
            auto probe = start_agent("X", "x");
            port = probe->port();
            probe->stop();
        }
        DiscoveryDialog dialog(settings_for(port));
        QVERIFY(tarnwick::test::show_at(&dialog, 900, 580));
        dialog.lab_page->lab_input->setText(QStringLiteral("Lab A"));
        dialog.lab_page->range_input->setText(QStringLiteral("127.0.0.1"));
        dialog.next();
        QTRY_VERIFY_WITH_TIMEOUT(dialog.scan_page->scan_complete, 10000);
        QCOMPARE(dialog.scan_page->table->rowCount(), 0);
        // Re-entering after an empty search searches again.
        dialog.back();
        dialog.next();
        QVERIFY(!dialog.scan_page->scan_complete);
        QVERIFY(dialog.current_thread() != nullptr);
        // Leaving the wizard cancels the search; the dialog's end waits for the thread.
        dialog.reject();
        QVERIFY(!dialog.scan_page->cancel_btn->isEnabled());
    }
};

TARNWICK_WIDGET_TEST_MAIN(TstDiscoveryDialog)
#include "tst_discovery_dialog.moc"
