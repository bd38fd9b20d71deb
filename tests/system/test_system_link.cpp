// The product's HID path as it runs on Linux: the system's libhidapi-hidraw
// enumerating over udev and sysfs, opening /dev/hidrawN, writing and reading
// report 0x55, against the receiver on umockdev, on the real clock.

#include "hid_api.h"
#include "logcapture.h"
#include "process/deviceupgrade.h"
#include "process/versionquery.h"
#include "rx_testbed.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <hidapi.h>

using sysrx::Testbed;

namespace {

// The tests compare written reports with these, order included. The last byte picks the
// transmitter in the two 0x48 queries, so swapped queries fail the comparison.
const QByteArray kQueryTx1 = Testbed::report({0x55, 0x48, 0x0D, 0x01});
const QByteArray kQueryTx2 = Testbed::report({0x55, 0x48, 0x0D, 0x02});
const QByteArray kQueryRx = Testbed::report({0x55, 0x5E, 0x00, 0x03});
const QByteArray kRestart = Testbed::report({0x55, 0x72, 0x00});
// The trailing space is part of the text the log is searched for. The bytes are UTF-8, hence
// fromUtf8() at each use.
const char kUnplugged[] = "升级失败(USB设备拔出) ";

int ignore_reply(int, unsigned char, unsigned char *, unsigned short, void *) { return 0; }

// Image bytes that are never zero, so that zero fill is told apart.
QByteArray image_bytes(int size)
{
    QByteArray bytes(size, '\0');
    // The remainder is 0 to 254, so adding 1 keeps each byte within 1 to 255: i = 36 gives 253, i
    // = 37 gives 5. The i / 251 term shifts the pattern by one every 251 bytes.
    for (int i = 0; i < size; ++i)
        bytes[i] = char(1 + (i * 7 + i / 251) % 255);
    return bytes;
}

// A firmware file in a folder of its own.
class Image
{
public:
    // Both members exist before the body runs, so path() is usable here. The file is flushed and
    // closed when f goes out of scope, before an upgrade can read it. A failed write aborts the
    // whole run.
    explicit Image(int size) : bytes(image_bytes(size))
    {
        QFile f(path());
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != size)
            qFatal("cannot write the test image");
    }
    QString path() const { return folder.filePath(QStringLiteral("V1.0.0.4_app.bin")); }
    // Rounds up, at 63 image bytes to a data report: 1277 bytes give 1339 / 63 = 21 reports, and
    // 1890 bytes give exactly 30.
    int reports() const { return (bytes.size() + 62) / 63; }

    const QByteArray bytes;

private:
    // Deletes the folder and the file in it on destruction, so an Image has to outlive the upgrade
    // that reads it.
    QTemporaryDir folder;
};

int run_upgrade(const Image &image, sysrx::Target target)
{
    // Exactly one flag is set, in the order RX, TX1, TX2: TX1 gives {0, 1, 0}.
    const quint8 targets[3] = {quint8(target == sysrx::RX), quint8(target == sysrx::TX1),
                               quint8(target == sysrx::TX2)};
    DeviceUpgrade job(image.path(), 100, targets);
    return target == sysrx::RX ? job.vq_upg_devie_rx(0) : job.vq_upg_devie_tx(quint8(target));
}

// The reports written to the answering node that are not data reports of a transfer.
QList<QByteArray> commands(const Testbed &rx, int data_reports, int first_data)
{
    // Cuts by position, not by content: with 21 data reports from index 1, index 0 and everything
    // from index 22 on remain. A stray command among the data would push a data report into the
    // remainder, and the comparison would fail.
    QList<QByteArray> all = rx.written();
    QList<QByteArray> out = all.mid(0, first_data);
    out += all.mid(first_data + data_reports);
    return out;
}

} // namespace

// QtTest calls init() and cleanup() around each test function and each of its data rows; a _data
// slot supplies the rows for the function of the same name. Each test builds its own Testbed as a
// local, which is gone before cleanup() deletes the log capture.
class TestSystemLink : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void enumeration_lists_the_interfaces_in_order();
    void refresh_reads_three_versions_through_the_third_interface_data();
    void refresh_reads_three_versions_through_the_third_interface();
    void receiver_upgrade_receives_the_image_exactly_data();
    void receiver_upgrade_receives_the_image_exactly();
    void transmitter_upgrade_receives_the_image_exactly();
    void unplug_mid_transfer_fails_the_upgrade_data();
    void unplug_mid_transfer_fails_the_upgrade();
    void receiver_with_two_interfaces_is_not_opened();

private:
    // Owned here: created by init(), deleted by cleanup(), so message counts concern a single row.
    LogCapture *log = nullptr;
};

void TestSystemLink::init()
{
    // On failure this returns from init(), leaving log null, and QtTest does not run the test
    // function.
    QVERIFY2(Testbed::in_mock_environment(), "the test runs without libumockdev-preload");
    log = new LogCapture;
}

void TestSystemLink::cleanup()
{
    // Also reached after a failed check, since the QtTest macros merely return from the test
    // function.
    delete log;
    log = nullptr;
}

void TestSystemLink::enumeration_lists_the_interfaces_in_order()
{
    Testbed rx;
    QVERIFY2(rx.ok(), qPrintable(rx.error()));

    QCOMPARE(hid_init(), 0);
    hid_device_info *devs = hid_enumerate(receiver_protocol::kVendorId, receiver_protocol::kProductId);
    QStringList seen;
    for (hid_device_info *d = devs; d; d = d->next)
        seen << QStringLiteral("%1 if%2 %3:%4")
                    .arg(QString::fromLatin1(d->path))
                    .arg(d->interface_number)
                    .arg(d->usage_page, 4, 16, QLatin1Char('0'))
                    .arg(d->usage, 4, 16, QLatin1Char('0'));
    // Freed before the comparison, because a failing QCOMPARE returns at once and would leak the
    // list. The strings in seen are copies.
    hid_free_enumeration(devs);
    QCOMPARE(seen, QStringList({QStringLiteral("/dev/hidraw0 if0 ff00:0001"),
                                QStringLiteral("/dev/hidraw1 if1 ff00:0001"),
                                QStringLiteral("/dev/hidraw2 if2 ff00:0001")}));

    // Another vendor and product: nothing.
    QVERIFY(!hid_enumerate(receiver_protocol::kVendorId, 0xB012));
}

void TestSystemLink::refresh_reads_three_versions_through_the_third_interface_data()
{
    QTest::addColumn<bool>("tx2_connected");
    QTest::addColumn<QString>("tx1");
    QTest::addColumn<QString>("tx2");
    QTest::addColumn<QString>("rx");
    QTest::newRow("all connected") << true << "V1.2.3.4" << "V2.0.1.9" << "V1.0.0.3";
    // An unconnected transmitter is expected as an empty string, while the receiver is still read
    // after it.
    QTest::newRow("TX2 not connected") << false << "V1.2.3.4" << "" << "V1.0.0.3";
}

void TestSystemLink::refresh_reads_three_versions_through_the_third_interface()
{
    QFETCH(bool, tx2_connected);
    QFETCH(QString, tx1);
    QFETCH(QString, tx2);
    QFETCH(QString, rx);

    sysrx::Config c;
    c.tx1.version = {1, 2, 3, 4};
    c.tx2.version = {2, 0, 1, 9};
    // TX2 has a version in both rows, so an empty result can come only from the connection state.
    // The receiver's version is left at the Config default.
    c.tx2.connected = tx2_connected;
    Testbed bed(c);
    QVERIFY2(bed.ok(), qPrintable(bed.error()));

    const DeviceVersions v = VersionQuery(ignore_reply, nullptr).read();
    QCOMPARE(v.opened, 0);
    QCOMPARE(v.tx1, tx1);
    QCOMPARE(v.tx2, tx2);
    QCOMPARE(v.rx, rx);

    // One handle on the third node, the three queries on it and nothing elsewhere.
    QCOMPARE(bed.written(), QList<QByteArray>({kQueryTx1, kQueryTx2, kQueryRx}));
    QVERIFY(bed.written(0).isEmpty());
    QVERIFY(bed.written(1).isEmpty());
    QCOMPARE(bed.opens(2), 1);
    QCOMPARE(bed.opens(0) + bed.opens(1), 0);
    // Polled, since the test bed may notice the close only after read() has returned.
    QVERIFY2(bed.wait_for([&] { return bed.open_handles(2) == 0; }, 2000), qPrintable(bed.dump()));
    QCOMPARE(bed.dropped(), 0);
    QVERIFY2(bed.violations().isEmpty(), qPrintable(bed.dump()));
    QVERIFY(log->contains(QStringLiteral("HID初始化成功!!!")));
}

void TestSystemLink::receiver_upgrade_receives_the_image_exactly_data()
{
    QTest::addColumn<bool>("warned");
    QTest::addColumn<bool>("answer_waiting");
    QTest::newRow("plain") << false << false;
    QTest::newRow("warning after report 5, cleared 40 ms later") << true << false;
    // The acceptance is there before the read right after the enter command:
    // it must be taken, or the command sent again would go into the image.
    QTest::newRow("answer waiting when the command's write returns") << false << true;
}

void TestSystemLink::receiver_upgrade_receives_the_image_exactly()
{
    QFETCH(bool, warned);
    QFETCH(bool, answer_waiting);
    // 1277 bytes: 20 full reports and a 21st with 17 image bytes, so the fill of the last report
    // is tested too.
    const Image image(63 * 20 + 17);
    sysrx::Config c;
    c.expected_size = image.bytes.size();
    if (answer_waiting) {
        c.answer_delay_us = 0;
        c.answer_before_write_returns = true;
    }
    if (warned)
        c.warnings.push_back({5, 0x01, 0, 40000});
    Testbed bed(c);
    QVERIFY2(bed.ok(), qPrintable(bed.error()));

    QElapsedTimer took;
    took.start();
    QCOMPARE(run_upgrade(image, sysrx::RX), 0);
    // The settling wait alone is 2 s.
    QVERIFY2(took.elapsed() >= 2000, qPrintable(QString::number(took.elapsed())));
    QVERIFY2(bed.wait_for([&] { return bed.restarts() == 1; }, 2000), qPrintable(bed.dump()));

    // Checked first, because commands() below relies on this count to find where the data ends.
    QCOMPARE(bed.data_reports(sysrx::RX), image.reports());
    const QByteArray got = bed.image(sysrx::RX);
    QCOMPARE(got.left(image.bytes.size()), image.bytes);
    // Whatever follows the image must be zero. The comparison before it has already failed if got
    // is shorter than the image, so the length here is not negative.
    QCOMPARE(got.mid(image.bytes.size()), QByteArray(got.size() - image.bytes.size(), '\0'));
    QCOMPARE(commands(bed, image.reports(), 1),
             QList<QByteArray>({Testbed::report({0x55, 0x55, 0x00}), kRestart}));
    QVERIFY2(bed.violations().isEmpty(), qPrintable(bed.dump()));
    QVERIFY(!log->contains(QString::fromUtf8(kUnplugged)));

    // The data reports come one per millisecond or so; a warning holds them
    // until it is cleared.
    QList<qint64> at;
    for (const sysrx::Report &r : bed.reports())
        if (r.kind == sysrx::Report::Written && r.interface == 2)
            at << r.time_us;
    // Drops the enter command in front and the restart behind, so that only gaps between data
    // reports are measured.
    at = at.mid(1, image.reports());
    qint64 longest_us = 0;
    for (int i = 1; i < at.size(); ++i)
        longest_us = qMax(longest_us, at.at(i) - at.at(i - 1));
    // Compared with the flag rather than just required: rows without a warning must log neither
    // message.
    QCOMPARE(log->contains(QStringLiteral("收到预警 ")), warned);
    QCOMPARE(log->contains(QStringLiteral("消除预警 ")), warned);
    // The bound is below the 40 ms of the warning to leave room for timing, yet far above the
    // usual gap of about 1 ms.
    if (warned)
        QVERIFY2(longest_us >= 30000, qPrintable(bed.dump()));
}

void TestSystemLink::transmitter_upgrade_receives_the_image_exactly()
{
    // 761 bytes: 12 full reports and a 13th with 5 image bytes.
    const Image image(63 * 12 + 5);
    sysrx::Config c;
    c.expected_size = image.bytes.size();
    Testbed bed(c);
    QVERIFY2(bed.ok(), qPrintable(bed.error()));

    QCOMPARE(run_upgrade(image, sysrx::TX1), 0);
    // The restart is the last report written: the model reads it a moment later.
    QVERIFY2(bed.wait_for([&] { return bed.restarts() == 1; }, 2000), qPrintable(bed.dump()));

    QCOMPARE(bed.data_reports(sysrx::TX1), image.reports());
    // The image must not reach the receiver's own firmware on its way to the transmitter.
    QCOMPARE(bed.data_reports(sysrx::RX), 0);
    const QByteArray got = bed.image(sysrx::TX1);
    QCOMPARE(got.left(image.bytes.size()), image.bytes);
    QCOMPARE(got.mid(image.bytes.size()), QByteArray(got.size() - image.bytes.size(), '\0'));
    // Lookup, enter with the connection index, start; after the data the restart.
    const QList<QByteArray> expected = {Testbed::report({0x55, 0x6A, 0x00, 0x01, 0x00}),
                                        Testbed::report({0x55, 0x55, 0x01}), Testbed::report({0x55, 0x41, 0x01}),
                                        kRestart};
    // Three commands precede the data here, against one for the receiver, hence first_data is 3.
    QVERIFY2(commands(bed, image.reports(), 3) == expected, qPrintable(bed.dump()));
    QVERIFY2(bed.violations().isEmpty(), qPrintable(bed.dump()));
}

void TestSystemLink::unplug_mid_transfer_fails_the_upgrade_data()
{
    // Passed as int, which QtTest can store without registering the enum as a metatype, and cast
    // back in the test.
    QTest::addColumn<int>("target");
    QTest::newRow("RX") << int(sysrx::RX);
    QTest::newRow("TX1") << int(sysrx::TX1);
}

void TestSystemLink::unplug_mid_transfer_fails_the_upgrade()
{
    QFETCH(int, target);
    // 30 full reports, so the unplug after the 7th leaves 23 unsent.
    const Image image(63 * 30);
    sysrx::Config c;
    c.expected_size = image.bytes.size();
    c.unplug_after_data_reports = 7;
    Testbed bed(c);
    QVERIFY2(bed.ok(), qPrintable(bed.error()));

    QCOMPARE(run_upgrade(image, sysrx::Target(target)), -1);

    QVERIFY(bed.unplugged());
    QCOMPARE(bed.data_reports(sysrx::Target(target)), 7);
    // Exactly one message: the failure must not be logged again for the remaining reports.
    QCOMPARE(log->count(QString::fromUtf8(kUnplugged)), 1);
    QCOMPARE(bed.restarts(), 0);
    // Gone from the bus: a new enumeration finds nothing.
    QVERIFY(!hid_api::listed(receiver_protocol::kVendorId, receiver_protocol::kProductId));
    QCOMPARE(VersionQuery(ignore_reply, nullptr).read().opened, -1);
}

void TestSystemLink::receiver_with_two_interfaces_is_not_opened()
{
    const Image image(63);
    sysrx::Config c;
    c.interfaces = 2;
    c.expected_size = image.bytes.size();
    Testbed bed(c);
    QVERIFY2(bed.ok(), qPrintable(bed.error()));
    // Being listed is not enough to be opened: the receiver is found on the bus, yet both attempts
    // below must fail.
    QVERIFY(hid_api::listed(receiver_protocol::kVendorId, receiver_protocol::kProductId));

    const DeviceVersions v = VersionQuery(ignore_reply, nullptr).read();
    QCOMPARE(v.opened, -1);
    QVERIFY(v.tx1.isEmpty() && v.tx2.isEmpty() && v.rx.isEmpty());
    QVERIFY(log->contains(QStringLiteral("HID初始化失败!!!")));

    // The upgrade opens the link on its own, so its refusal is tested apart from the query's and
    // has its own log message.
    QCOMPARE(run_upgrade(image, sysrx::RX), -1);
    QVERIFY(log->contains(QStringLiteral("升级HID初始化失败!!!")));

    // The refusal must come before either node is opened, not after trying one.
    QCOMPARE(bed.opens(0) + bed.opens(1), 0);
    QVERIFY(bed.written(0).isEmpty() && bed.written(1).isEmpty());
}

int main(int argc, char **argv)
{
    // Comes before the application object and any use of hidapi; init() checks that the preload
    // library is in place.
    Testbed::run_under_preload(argv);
    QCoreApplication app(argc, argv);
    TestSystemLink test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_system_link.moc"
