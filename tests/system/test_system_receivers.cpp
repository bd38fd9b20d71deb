// The receivers on the bus as the product lists them through the system's
// libhidapi-hidraw, against the receiver on umockdev: the path, serial number
// and USB port of each, the choice by serial number, and a receiver that goes
// away and comes back under a new node being the same receiver.

#include "hid_api.h"
#include "receiver_protocol.h"
#include "rx_testbed.h"

#include <QCoreApplication>
#include <QtTest>

#include <hidapi.h>

using sysrx::Placement;
using sysrx::Testbed;

Q_DECLARE_METATYPE(Placement)

namespace {

QList<ReceiverEntry> listed_now()
{
    return hid_api::receivers(receiver_protocol::kVendorId, receiver_protocol::kProductId);
}

QString text(const QList<ReceiverEntry> &entries)
{
    QStringList lines;
    for (const ReceiverEntry &e : entries)
        lines << QStringLiteral("%1 serial \"%2\" port \"%3\"").arg(e.path, e.serial, e.port);
    return lines.join(QLatin1Char('\n'));
}

Placement placed(const QString &port, const QString &serial, int first_node)
{
    Placement p;
    p.port = port;
    p.serial = serial;
    p.first_node = first_node;
    return p;
}

} // namespace

class TestSystemReceivers : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void listed_with_path_serial_and_port_data();
    void listed_with_path_serial_and_port();
    void chosen_by_serial_number_data();
    void chosen_by_serial_number();
    void the_same_receiver_after_it_comes_back_data();
    void the_same_receiver_after_it_comes_back();
    void back_under_new_nodes_after_its_restart_command();
};

void TestSystemReceivers::cleanup() { hid_api::choose_receiver(QString()); }

void TestSystemReceivers::listed_with_path_serial_and_port_data()
{
    QTest::addColumn<Placement>("where");
    QTest::addColumn<QString>("path");

    QTest::newRow("root hub port, serial number") << Placement() << QStringLiteral("/dev/hidraw2");
    QTest::newRow("behind a hub, no serial number")
        << placed(QStringLiteral("1-4.2"), QString(), 0) << QStringLiteral("/dev/hidraw2");
    QTest::newRow("another bus, later nodes")
        << placed(QStringLiteral("3-1"), QStringLiteral("A4471-77"), 7) << QStringLiteral("/dev/hidraw9");
}

void TestSystemReceivers::listed_with_path_serial_and_port()
{
    QFETCH(Placement, where);
    QFETCH(QString, path);
    sysrx::Config c;
    c.placement = where;
    Testbed bed(c);
    QVERIFY2(bed.ok(), qPrintable(bed.error()));

    const QList<ReceiverEntry> listed = listed_now();
    QVERIFY2(listed.size() == 1, qPrintable(text(listed)));
    QCOMPARE(listed.first().path, path);
    QCOMPARE(listed.first().serial, where.serial);
    QCOMPARE(listed.first().port, where.port);
    // Listing opens nothing.
    QCOMPARE(bed.opens(0) + bed.opens(1) + bed.opens(2), 0);
}

void TestSystemReceivers::chosen_by_serial_number_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<int>("opened");

    QTest::newRow("its serial number") << QStringLiteral("0123456789") << 0;
    QTest::newRow("its path") << QStringLiteral("/dev/hidraw2") << 0;
    QTest::newRow("another serial number") << QStringLiteral("0123456780") << -1;
    QTest::newRow("a part of its serial number") << QStringLiteral("01234") << -1;
    QTest::newRow("its port is no choice") << QStringLiteral("1-4") << -1;
}

// Through the real hidapi: open() takes the receiver its serial number
// names, and listed() agrees.
void TestSystemReceivers::chosen_by_serial_number()
{
    QFETCH(QString, chosen);
    QFETCH(int, opened);
    Testbed bed;
    QVERIFY2(bed.ok(), qPrintable(bed.error()));

    hid_api::choose_receiver(chosen);
    QCOMPARE(hid_api::listed(receiver_protocol::kVendorId, receiver_protocol::kProductId), opened == 0);
    hid_api link(nullptr, nullptr);
    QCOMPARE(link.open(receiver_protocol::kVendorId, receiver_protocol::kProductId), opened);
    if (opened != 0) {
        QVERIFY(link.hid_handle == nullptr);
        QCOMPARE(bed.opens(0) + bed.opens(1) + bed.opens(2), 0);
        return;
    }
    QCOMPARE(link.serial, QStringLiteral("0123456789"));
    link.write_cmd(link.hid_handle, receiver_protocol::kCmdGetRxVersion, receiver_protocol::kRxVersionQuery,
                   int(sizeof(receiver_protocol::kRxVersionQuery)));
    unsigned char buf[receiver_protocol::kReportSize];
    QCOMPARE(link.read_timeout(buf, 2000), receiver_protocol::kReportSize);
    QCOMPARE(int(buf[1]), 0x5E);
    link.close(link.hid_handle);
    QCOMPARE(bed.opens(2), 1);
    QCOMPARE(bed.written(), QList<QByteArray>({Testbed::report({0x55, 0x5E, 0x00, 0x03})}));
}

void TestSystemReceivers::the_same_receiver_after_it_comes_back_data()
{
    QTest::addColumn<Placement>("before");
    QTest::addColumn<Placement>("after");
    QTest::addColumn<bool>("same");

    const QString serial = QStringLiteral("0123456789");
    const QString other_serial = QStringLiteral("9876543210");
    const Placement with_serial = placed(QStringLiteral("1-4"), serial, 0);
    const Placement without_serial = placed(QStringLiteral("1-4"), QString(), 0);

    // A restart or a replug into the same socket: new nodes, the same port.
    QTest::newRow("same port, new nodes, serial number")
        << with_serial << placed(QStringLiteral("1-4"), serial, 3) << true;
    QTest::newRow("same port, new nodes, no serial number")
        << without_serial << placed(QStringLiteral("1-4"), QString(), 3) << true;
    QTest::newRow("same port behind a hub, new nodes, no serial number")
        << placed(QStringLiteral("1-4.2"), QString(), 0) << placed(QStringLiteral("1-4.2"), QString(), 3) << true;
    // The serial number follows the receiver into another socket.
    QTest::newRow("another port, same serial number")
        << with_serial << placed(QStringLiteral("1-5"), serial, 3) << true;

    QTest::newRow("another port, no serial number")
        << without_serial << placed(QStringLiteral("1-5"), QString(), 3) << false;
    QTest::newRow("another hub port, no serial number")
        << placed(QStringLiteral("1-4.2"), QString(), 0) << placed(QStringLiteral("1-4.3"), QString(), 3) << false;
    QTest::newRow("another port, another serial number")
        << with_serial << placed(QStringLiteral("1-5"), other_serial, 3) << false;
    // Another receiver plugged into the socket the first one left.
    QTest::newRow("same port, another serial number")
        << with_serial << placed(QStringLiteral("1-4"), other_serial, 3) << false;
    // Another receiver under the very node the first one had: only the port
    // tells them apart.
    QTest::newRow("another port, the same node, no serial number")
        << placed(QStringLiteral("1-4"), QString(), 0) << placed(QStringLiteral("1-5"), QString(), 0) << false;
}

// The receiver as listed before it goes away and after it is back.
void TestSystemReceivers::the_same_receiver_after_it_comes_back()
{
    QFETCH(Placement, before);
    QFETCH(Placement, after);
    QFETCH(bool, same);
    sysrx::Config c;
    c.placement = before;
    // The last row comes back under hidraw0..2 again: that needs a test bed
    // of its own, as a node name is made once per test bed.
    std::unique_ptr<Testbed> bed(new Testbed(c));
    QVERIFY2(bed->ok(), qPrintable(bed->error()));
    const QList<ReceiverEntry> first = listed_now();
    QVERIFY2(first.size() == 1, qPrintable(text(first)));
    QCOMPARE(first.first().port, before.port);

    if (after.first_node == before.first_node) {
        bed.reset();
        c.placement = after;
        bed.reset(new Testbed(c));
    } else {
        bed->pull();
        QVERIFY2(listed_now().isEmpty(), qPrintable(text(listed_now())));
        // Its old node is gone with it.
        QVERIFY(hid_open_path(first.first().path.toUtf8().constData()) == nullptr);
        QVERIFY2(bed->plug(after), qPrintable(bed->error()));
    }
    QVERIFY2(bed->ok(), qPrintable(bed->error()));
    const QList<ReceiverEntry> second = listed_now();
    QVERIFY2(second.size() == 1, qPrintable(text(second)));
    QCOMPARE(second.first().path, bed->node());
    QCOMPARE(second.first().port, after.port);
    QCOMPARE(second.first().serial, after.serial);

    QCOMPARE(same_receiver(first.first(), second.first()), same);
    QCOMPARE(same_receiver(second.first(), first.first()), same);
}

// With restart_off_bus_ms the receiver's own restart command takes it off the
// bus and brings it back under new nodes in the same port: without a serial
// number it is the same receiver by its port. The path it had is gone.
void TestSystemReceivers::back_under_new_nodes_after_its_restart_command()
{
    sysrx::Config c;
    c.placement.serial.clear();
    c.restart_off_bus_ms = 300;
    Testbed bed(c);
    QVERIFY2(bed.ok(), qPrintable(bed.error()));
    const QList<ReceiverEntry> first = listed_now();
    QVERIFY2(first.size() == 1, qPrintable(text(first)));

    hid_api link(nullptr, nullptr);
    QCOMPARE(link.open(receiver_protocol::kVendorId, receiver_protocol::kProductId), 0);
    const unsigned char restart[1] = {receiver_protocol::kTargetReceiver};
    link.write_cmd(link.hid_handle, receiver_protocol::kCmdRestartRx, restart, 1);
    QVERIFY2(bed.wait_for([&] { return !bed.on_bus(); }, 5000), qPrintable(bed.dump()));
    link.close(link.hid_handle);
    QVERIFY2(listed_now().isEmpty(), qPrintable(text(listed_now())));
    QVERIFY2(bed.wait_for([&] { return bed.on_bus(); }, 10000), qPrintable(bed.dump()));

    const QList<ReceiverEntry> second = listed_now();
    QVERIFY2(second.size() == 1, qPrintable(text(second)));
    QCOMPARE(second.first().path, QStringLiteral("/dev/hidraw5"));
    QCOMPARE(second.first().port, QStringLiteral("1-4"));
    QVERIFY(same_receiver(first.first(), second.first()));
    QCOMPARE(bed.restarts(), 1);

    hid_api::choose_receiver(first.first().path);
    QVERIFY(!hid_api::listed(receiver_protocol::kVendorId, receiver_protocol::kProductId));
    hid_api::choose_receiver(second.first().path);
    QCOMPARE(link.open(receiver_protocol::kVendorId, receiver_protocol::kProductId), 0);
    link.close(link.hid_handle);
    QCOMPARE(bed.opens(2), 1);
}

// Under the preload library: hidapi's udev and sysfs are the test bed's.
int main(int argc, char **argv)
{
    Testbed::run_under_preload(argv);
    QCoreApplication app(argc, argv);
    TestSystemReceivers test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_system_receivers.moc"
