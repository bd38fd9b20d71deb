// The headset scan over emulated devices on pseudo-terminals.

#include "emulatorclock.h"
#include "headsetemulator.h"
#include "logcapture.h"
#include "serialfixture.h"
#include "testaccess.h"

#include "process/devicecheck.h"

#include <QtTest>

#include <memory>

namespace {

// Wraps a payload in a complete device frame, so the tests below deal only in record bytes.
QByteArray F(quint8 cmd, const QByteArray &payload)
{
    return HeadsetEmulator::frame(cmd, payload);
}

// A path that cannot be opened, for the scan's failure branch.
const QString no_port = QStringLiteral("/dev/a4471-no-such-port");

} // namespace

class TestDeviceCheck : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void no_ports();
    void silent_port_then_headset();
    void record_data();
    void record();
    void unopenable_port_is_skipped();
    void partial_frame_on_one_port_spares_the_next();
    void each_scan_starts_afresh();
    void device_info_from_short_or_unterminated_payload();

private:
    // The lambda keeps its own copy of the names, because the scan calls it after this function
    // has returned. A later call replaces the list, even between two scans of one DeviceCheck.
    void use_ports(const QStringList &names)
    {
        TestAccess::set_port_list([names] { return names; });
    }
    // Time of the first request the emulator received, in virtual ms.
    static qint64 first_request_ms(const HeadsetEmulator &e)
    {
        // -1 means that no request arrived. The division turns the emulator's microseconds into
        // milliseconds.
        return e.requests().isEmpty() ? -1 : e.requests().first().time_us / 1000;
    }

    // Outlives the emulators, which are locals of the test functions and are gone when cleanup()
    // resets it.
    std::unique_ptr<EmulatorClock> clock;
};

void TestDeviceCheck::init()
{
    // reset(new ...) alone would construct the new clock while an old one still exists, so any old
    // one is destroyed first.
    clock.reset();
    clock.reset(new EmulatorClock);
}

void TestDeviceCheck::cleanup()
{
    // Takes the replacement list away again, so that a later test does not see the names of
    // emulators that no longer exist.
    TestAccess::set_port_list(nullptr);
    clock.reset();
}

void TestDeviceCheck::no_ports()
{
    use_ports({});
    DeviceCheck check;
    LogCapture log;
    QVERIFY(check.check_3390_headset_devices().isEmpty());
    QVERIFY(check.get_devices().isEmpty());
    // The text names the constructor, but the line is logged by the scan, as the function name
    // checked below shows.
    const int at = log.index_of(QStringLiteral("DeviceCheck::DeviceCheck: no comport detect"));
    QVERIFY(at >= 0);
    QVERIFY(log.messages().at(at).contains(QLatin1String(" : check_3390_headset_devices \"")));
    // With no port to try, no Uart may be constructed at all.
    QVERIFY(!log.contains(QStringLiteral("Uart Construct!")));
}

void TestDeviceCheck::silent_port_then_headset()
{
    HeadsetEmulator silent;
    HeadsetEmulator headset;
    // The type byte 0x09 differs on purpose from the type 1 expected below, which the scan derives
    // from the name.
    headset.answer(0xB1, F(0xB1, HeadsetEmulator::device_info("i3390-PU", "V1.2.3", "HW-2", "RTX-7", 0x09)));
    // The silent port comes first, so the headset is found only if the scan goes on after a port
    // that did not answer.
    use_ports({silent.port_name(), headset.port_name()});

    DeviceCheck check;
    LogCapture log;
    const qint64 started = clock->now_ms();
    QCOMPARE(check.check_3390_headset_devices(), QStringList{headset.port_name()});

    const QString listed = QStringLiteral("DeviceCheck::DeviceCheck: comport detect is (\"%1\", \"%2\")")
                               .arg(silent.port_name(), headset.port_name());
    QVERIFY2(log.contains(listed), qPrintable(log.messages().join('|').left(2000)));

    // The silent port costs its query's second.
    const qint64 silent_cost = first_request_ms(headset) - first_request_ms(silent);
    // The query's deadline is 1000 ms, and the upper bound leaves room for one more 50 ms cycle
    // and the change of port.
    QVERIFY2(silent_cost >= 1000 && silent_cost <= 1100, qPrintable(QString::number(silent_cost)));
    QCOMPARE(first_request_ms(silent) - started <= 1, true);
    QCOMPARE(silent.count(0x07), 1);
    // One request every 50 ms until the 1000 ms are over.
    QCOMPARE(silent.count(0xB1), 20);
    QCOMPARE(headset.count(0xB1), 1);

    const QList<DeviceInfo> devices = check.get_devices();
    QCOMPARE(devices.size(), 1);
    QCOMPARE(int(devices.first().dev_type), 1);
    QCOMPARE(DeviceCheck::field_text(devices.first().dev_name), QByteArray("i3390-PU"));
    QCOMPARE(DeviceCheck::field_text(devices.first().dev_soft_app_ver), QByteArray("V1.2.3"));
    QCOMPARE(DeviceCheck::field_text(devices.first().dev_hd_ver), QByteArray("HW-2"));
    QCOMPARE(DeviceCheck::field_text(devices.first().dev_soft_rtx_ver), QByteArray("RTX-7"));

    // Each field in a statement of its own, the type as a character.
    for (const QString &m : {QStringLiteral("dev_name =  i3390-PU"), QStringLiteral("dev_soft_app_ver =  V1.2.3"),
                             QStringLiteral("dev_hd_ver =  HW-2"), QStringLiteral("dev_soft_rtx_ver =  RTX-7"),
                             QStringLiteral("dev_type =  ") + QChar(1)}) {
        const int at = log.index_of(m);
        // Strictly greater than 0, because the message before this one is read below.
        QVERIFY2(at > 0, qPrintable(m));
        QVERIFY(log.messages().at(at).endsWith(m));
        QVERIFY(log.messages().at(at).contains(QLatin1String(" : check_3390_headset_devices \"")));
        // An empty message precedes each field's line.
        QCOMPARE(log.messages().at(at - 1), QString());
    }

    // No port stays open after the scan, the found one included.
    QCOMPARE(silent.slave_open_count(), 0);
    QCOMPARE(headset.slave_open_count(), 0);
    // One close for each port, whether or not it answered.
    QCOMPARE(log.count(QStringLiteral("close uart com ")), 2);
}

void TestDeviceCheck::record_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("found");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("logged");  // the name line, or the error line

    // The reported type follows the name, 0 for BS and 1 for PU. The record's own type byte is set
    // to something else, here 0x07, to show that it is not used.
    QTest::newRow("BS") << HeadsetEmulator::device_info("i3390-BS", "V1", "H1", "R1", 0x07) << true << 0
                        << "dev_name =  i3390-BS";
    // The first eight characters decide, and anything may follow them. The log still shows the
    // full name.
    QTest::newRow("BS with more characters") << HeadsetEmulator::device_info("i3390-BS-EXTRA", "V1", "H1", "R1", 0x05)
                                             << true << 0 << "dev_name =  i3390-BS-EXTRA";
    QTest::newRow("PU") << HeadsetEmulator::device_info("i3390-PU", "V1", "H1", "R1", 0x00) << true << 1
                        << "dev_name =  i3390-PU";
    // The name takes all 16 bytes and leaves no zero byte at its end, so reading it must stop at
    // the field's size and not run on into "V9".
    QTest::newRow("PU filling its field") << HeadsetEmulator::device_info("i3390-PU12345678", "V9", "H1", "R1", 0)
                                          << true << 1 << "dev_name =  i3390-PU12345678";
    // For a refused name the error line shows the record's type byte as a character. The type
    // column has no meaning in such a row.
    QTest::newRow("other name") << HeadsetEmulator::device_info("i3390-XY", "V1", "H1", "R1", 'A') << false << 0
                                << "error!!!!!!!!! dev_type =  A";
    // One character short of the eight that are compared.
    QTest::newRow("seven characters") << HeadsetEmulator::device_info("i3390-B", "V1", "H1", "R1", 'B') << false
                                      << 0 << "error!!!!!!!!! dev_type =  B";
    // The comparison is case-sensitive.
    QTest::newRow("other case") << HeadsetEmulator::device_info("I3390-BS", "V1", "H1", "R1", 'C') << false << 0
                                << "error!!!!!!!!! dev_type =  C";
    // The explicit size is needed because the literal contains zero bytes. Eight characters and
    // eight zeros fill the name field, so "V7" starts the version field at byte 16.
    QTest::newRow("short record") << QByteArray("i3390-BS\0\0\0\0\0\0\0\0V7", 18) << true << 0
                                  << "dev_soft_app_ver =  V7";
    // Fifteen bytes beyond the 65 of the record are ignored.
    QTest::newRow("long record") << HeadsetEmulator::device_info("i3390-PU") + QByteArray(15, 'z') << true << 1
                                 << "dev_name =  i3390-PU";
}

void TestDeviceCheck::record()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, found);
    QFETCH(int, type);
    QFETCH(QString, logged);

    HeadsetEmulator headset;
    headset.answer(0xB1, F(0xB1, payload));
    use_ports({headset.port_name()});
    DeviceCheck check;
    LogCapture log;
    const QStringList result = check.check_3390_headset_devices();
    QCOMPARE(result.size(), found ? 1 : 0);
    QCOMPARE(check.get_devices().size(), found ? 1 : 0);
    const int at = log.index_of(logged);
    // endsWith() also catches a name that runs on into the next field.
    QVERIFY2(at >= 0 && log.messages().at(at).endsWith(logged), qPrintable(logged));
    QCOMPARE(log.contains(QStringLiteral("error!!!!!!!!! dev_type = ")), !found);
    // first() needs an entry, so the type is checked only for accepted names.
    if (found)
        QCOMPARE(int(check.get_devices().first().dev_type), type);
    // Every field was shown, whatever the name.
    for (const char *label : {"dev_name = ", "dev_soft_app_ver = ", "dev_hd_ver = ", "dev_soft_rtx_ver = "})
        QCOMPARE(log.count(QLatin1String(label)), 1);
    // A port whose device was refused has to be closed as well.
    QCOMPARE(headset.slave_open_count(), 0);
}

void TestDeviceCheck::unopenable_port_is_skipped()
{
    HeadsetEmulator headset;
    headset.answer(0xB1, F(0xB1, HeadsetEmulator::device_info("i3390-BS")));
    // The bad port comes first, so the scan must survive the failed open to find the headset.
    use_ports({no_port, headset.port_name()});
    DeviceCheck check;
    LogCapture log;
    const qint64 started = clock->now_ms();
    QCOMPARE(check.check_3390_headset_devices(), QStringList{headset.port_name()});
    QVERIFY(log.contains(QStringLiteral(" open faild error msg:")));
    // A port that did not open still costs the query's full second before the scan moves on.
    const qint64 cost = first_request_ms(headset) - started;
    QVERIFY2(cost >= 1000 && cost <= 1100, qPrintable(QString::number(cost)));
}

void TestDeviceCheck::partial_frame_on_one_port_spares_the_next()
{
    // The first port answers with the beginning of a long frame and goes
    // silent; the second port's device must still be found.
    HeadsetEmulator broken;
    HeadsetEmulator headset;
    const QByteArray record = HeadsetEmulator::device_info("i3390-PU");
    // Twelve bytes are the header and 7 of the 65 payload bytes. A decoder left in that position
    // would swallow the next 59 bytes, 58 of payload and a checksum, from the headset's only
    // reply.
    broken.script(0xB1, {HeadsetEmulator::Response{HeadsetEmulator::Chunk{F(0xB1, record).left(12), 0}},
                         HeadsetEmulator::Response()});
    // One answer only: a reply swallowed by a left-over decoder position is lost.
    headset.script(0xB1, {HeadsetEmulator::Response{HeadsetEmulator::Chunk{F(0xB1, record), 0}},
                          HeadsetEmulator::Response()});
    use_ports({broken.port_name(), headset.port_name()});
    DeviceCheck check;
    QCOMPARE(check.check_3390_headset_devices(), QStringList{headset.port_name()});
    QCOMPARE(check.get_devices().size(), 1);
}

void TestDeviceCheck::each_scan_starts_afresh()
{
    HeadsetEmulator headset;
    headset.answer(0xB1, F(0xB1, HeadsetEmulator::device_info("i3390-BS")));
    use_ports({headset.port_name()});
    DeviceCheck check;
    QCOMPARE(check.check_3390_headset_devices().size(), 1);
    QCOMPARE(check.get_devices().size(), 1);

    // The same DeviceCheck scans again while the headset is silent, so both lists must lose what
    // the first scan found.
    headset.clear_script();
    QVERIFY(check.check_3390_headset_devices().isEmpty());
    QVERIFY(check.get_devices().isEmpty());

    use_ports({});
    QVERIFY(check.check_3390_headset_devices().isEmpty());
}

void TestDeviceCheck::device_info_from_short_or_unterminated_payload()
{
    // Fewer than 65 bytes: the rest of the record is zero.
    const DeviceInfo short_info = DeviceCheck::make_device_info(QByteArray("i3390-BS\0\0\0\0\0\0\0\0V7", 18));
    QCOMPARE(DeviceCheck::field_text(short_info.dev_name), QByteArray("i3390-BS"));
    QCOMPARE(DeviceCheck::field_text(short_info.dev_soft_app_ver), QByteArray("V7"));
    QCOMPARE(DeviceCheck::field_text(short_info.dev_hd_ver), QByteArray());
    QCOMPARE(DeviceCheck::field_text(short_info.dev_soft_rtx_ver), QByteArray());
    // The type is the record's last byte, far beyond the 18 given, so it reads as zero.
    QCOMPARE(int(short_info.dev_type), 0);

    // No zero byte anywhere: every field is its 16 bytes, no more.
    const DeviceInfo full = DeviceCheck::make_device_info(QByteArray(70, 'q'));
    for (const auto *field : {&full.dev_name, &full.dev_soft_app_ver, &full.dev_hd_ver, &full.dev_soft_rtx_ver})
        QCOMPARE(DeviceCheck::field_text(*field), QByteArray(16, 'q'));
    // The four fields take 64 bytes and the type is the one after them. The last five of the 70
    // are ignored.
    QCOMPARE(int(full.dev_type), int('q'));

    // An empty payload is valid input and gives an all-zero record.
    const DeviceInfo empty = DeviceCheck::make_device_info(QByteArray());
    QCOMPARE(DeviceCheck::field_text(empty.dev_name), QByteArray());
}

int run_devicecheck_tests(int argc, char **argv)
{
    TestDeviceCheck t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_devicecheck.moc"
