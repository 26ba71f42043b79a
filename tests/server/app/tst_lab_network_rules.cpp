#include <QObject>
#include <QTest>

#include "server/app/lab_network_rules.h"
#include "server/core/ip_range_scanner.h"

using tarnwick::monitor::friendly_ip_spec;
using tarnwick::monitor::ScanSpecError;
using tarnwick::monitor::subnet_label;

class TstLabNetworkRules : public QObject {
    Q_OBJECT
private slots:
    void translates_network_text_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("spec");
        QTest::addColumn<QString>("label");
        QTest::newRow("three parts") << "192.168.10"
                                     << "192.168.10.0/24"
                                     << "192.168.10.0/24";
        QTest::newRow("network address") << " 192.168.10.0 "
                                         << "192.168.10.0/24"
                                         << "192.168.10.0/24";
        QTest::newRow("zero octets are a /24, not a /8") << "10.0.0.0"
                                                         << "10.0.0.0/24"
                                                         << "10.0.0.0/24";
        QTest::newRow("one host") << "192.168.10.25"
                                  << "192.168.10.25"
                                  << "192.168.10.0/24";
        QTest::newRow("cidr with host bits") << "192.168.10.25/24"
                                             << "192.168.10.25/24"
                                             << "192.168.10.0/24";
        QTest::newRow("wider cidr") << "192.168.10.0/23"
                                    << "192.168.10.0/23"
                                    << "192.168.10.0/23";
        QTest::newRow("range") << "10.0.0.1-10.0.0.6"
                               << "10.0.0.1-10.0.0.6"
                               << "10.0.0.1/32, 10.0.0.2/31, 10.0.0.4/31, 10.0.0.6/32";
        QTest::newRow("aligned range") << "192.168.10.0 - 192.168.11.255"
                                       << "192.168.10.0 - 192.168.11.255"
                                       << "192.168.10.0/23";
        QTest::newRow("one-address range") << "10.0.0.7-10.0.0.7"
                                           << "10.0.0.7-10.0.0.7"
                                           << "10.0.0.7/32";
    }
    void translates_network_text()
    {
        QFETCH(QString, typed);
        QFETCH(QString, spec);
        QFETCH(QString, label);
        QCOMPARE(QString::fromStdString(friendly_ip_spec(typed.toStdString())), spec);
        QCOMPARE(QString::fromStdString(subnet_label(typed.toStdString())), label);
    }

    void empty_text_passes_unchanged() { QCOMPARE(friendly_ip_spec("   "), std::string()); }

    void refuses_bad_networks_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::newRow("octet too large") << "192.168.300"
                                         << "Enter a network such as 192.168.0";
        QTest::newRow("empty part") << "192.168..10"
                                    << "Enter a network such as 192.168.0";
        QTest::newRow("letters") << "192.abc.10"
                                 << "Enter a network such as 192.168.0";
        QTest::newRow("not an address") << "lab-pc"
                                        << "";
        QTest::newRow("five parts") << "1.2.3.4.5"
                                    << "";
        QTest::newRow("range backwards") << "10.0.0.9-10.0.0.7"
                                         << "Range end must not be before range start";
        QTest::newRow("bad prefix") << "10.0.0.0/33"
                                    << "";
    }
    void refuses_bad_networks()
    {
        QFETCH(QString, typed);
        QFETCH(QString, message);
        try {
            subnet_label(typed.toStdString());
            QFAIL("no error");
        } catch (const ScanSpecError& e) {
            QVERIFY(!QString::fromUtf8(e.what()).isEmpty());
            if (!message.isEmpty())
                QCOMPARE(QString::fromUtf8(e.what()), message);
        }
    }
};

QTEST_GUILESS_MAIN(TstLabNetworkRules)
#include "tst_lab_network_rules.moc"
