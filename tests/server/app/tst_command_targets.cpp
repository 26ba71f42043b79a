#include <QTest>

#include "server/app/command_targets.h"
#include "tests/support/console_concern_fakes.h"

using tarnwick::Json;
using namespace tarnwick::monitor;
using tarnwick::test::FakeDeviceStore;

using Names = std::vector<std::string>;
Q_DECLARE_METATYPE(Names)

namespace {

// Four PCs in two labs; LAB1-PC02 and LAB2-PC01 are online.
FakeDeviceStore lab_table()
{
    FakeDeviceStore store;
    store.add("LAB1-PC01", false);
    store.add("LAB1-PC02", true);
    store.add("LAB2-PC01", true);
    store.add("PC99", false, Json{{"lab", "LAB1"}});
    return store;
}

} // namespace

class CommandTargetsTest : public QObject {
    Q_OBJECT

private slots:
    void deviceScope_data()
    {
        QTest::addColumn<Names>("selected");
        QTest::addColumn<QString>("lab");
        QTest::addColumn<Names>("expected");
        QTest::newRow("selection-wins-over-lab")
            << Names{"LAB2-PC01", "LAB1-PC01"} << "LAB1" << Names{"LAB2-PC01", "LAB1-PC01"};
        QTest::newRow("selection-repeats-once")
            << Names{"PC99", "PC99", "LAB1-PC02"} << "" << Names{"PC99", "LAB1-PC02"};
        QTest::newRow("lab-by-name-and-by-state-key-in-table-order")
            << Names{} << "LAB1" << Names{"LAB1-PC01", "LAB1-PC02", "PC99"};
        QTest::newRow("lab-without-devices-sends-nothing") << Names{} << "B208" << Names{};
        QTest::newRow("nothing-chosen-is-all") << Names{} << "" << Names{"ALL"};
    }
    void deviceScope()
    {
        QFETCH(Names, selected);
        QFETCH(QString, lab);
        QFETCH(Names, expected);
        const auto store = lab_table();
        QCOMPARE(device_scope_targets({selected, lab.toStdString()}, store), expected);
    }

    void targetLabel_data()
    {
        QTest::addColumn<Names>("selected");
        QTest::addColumn<QString>("lab");
        QTest::addColumn<QString>("expected");
        QTest::newRow("lab") << Names{} << "LAB2"
                             << "Lab: LAB2";
        QTest::newRow("nothing") << Names{} << ""
                                 << "ALL";
        QTest::newRow("one-pc-even-with-lab") << Names{"LAB1-PC01"} << "LAB2"
                                              << "LAB1-PC01";
        QTest::newRow("one-pc-selected-twice") << Names{"PC99", "PC99"} << ""
                                               << "PC99";
        QTest::newRow("several") << Names{"PC99", "LAB1-PC01", "LAB2-PC01"} << ""
                                 << "3 selected devices";
    }
    void targetLabel()
    {
        QFETCH(Names, selected);
        QFETCH(QString, lab);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(selected_target_label({selected, lab.toStdString()})), expected);
    }

    void targetLabelFallback() { QCOMPARE(selected_target_label({{}, ""}, "every PC"), std::string("every PC")); }

    void wholeFleet_data()
    {
        QTest::addColumn<Names>("selected");
        QTest::addColumn<QString>("lab");
        QTest::addColumn<bool>("empty_table");
        QTest::addColumn<bool>("expected");
        QTest::newRow("nothing-chosen") << Names{} << "" << false << true;
        QTest::newRow("nothing-chosen-empty-table") << Names{} << "" << true << true;
        QTest::newRow("a-lab-is-not-the-fleet") << Names{} << "LAB1" << false << false;
        QTest::newRow("every-pc-selected-in-any-order")
            << Names{"PC99", "LAB2-PC01", "LAB1-PC02", "LAB1-PC01"} << "" << false << true;
        QTest::newRow("every-pc-selected-with-a-lab-chosen")
            << Names{"PC99", "LAB2-PC01", "LAB1-PC02", "LAB1-PC01"} << "LAB1" << false << true;
        QTest::newRow("one-of-several") << Names{"LAB1-PC01"} << "" << false << false;
        QTest::newRow("a-name-outside-the-table")
            << Names{"PC99", "LAB2-PC01", "LAB1-PC02", "OTHER"} << "" << false << false;
        QTest::newRow("selection-against-empty-table") << Names{"PC99"} << "" << true << false;
    }
    void wholeFleet()
    {
        QFETCH(Names, selected);
        QFETCH(QString, lab);
        QFETCH(bool, empty_table);
        QFETCH(bool, expected);
        const auto store = empty_table ? FakeDeviceStore() : lab_table();
        QCOMPARE(selection_targets_all_devices({selected, lab.toStdString()}, store.devices()), expected);
    }

    void expectedTargets_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<Names>("expected");
        QTest::newRow("ALL-is-the-online-pcs") << "ALL" << Names{"LAB1-PC02", "LAB2-PC01"};
        QTest::newRow("lower-all") << "all" << Names{"LAB1-PC02", "LAB2-PC01"};
        QTest::newRow("star") << "*" << Names{"LAB1-PC02", "LAB2-PC01"};
        QTest::newRow("one-pc-even-offline") << "LAB1-PC01" << Names{"LAB1-PC01"};
        QTest::newRow("unknown-pc") << "NEW-PC" << Names{"NEW-PC"};
        QTest::newRow("empty") << "" << Names{};
    }
    void expectedTargets()
    {
        QFETCH(QString, target);
        QFETCH(Names, expected);
        auto store = lab_table();
        store.records["PC99"]["online"] = 1; // only a real true counts
        QCOMPARE(operation_expected_targets(target.toStdString(), store.devices()), expected);
    }
};

QTEST_GUILESS_MAIN(CommandTargetsTest)
#include "tst_command_targets.moc"
