// The HID link against the emulated receiver: opening, the receivers on the
// bus and the one chosen among them (by path or serial number), telling a
// receiver by its USB port and whether two entries are the same receiver, the
// report envelope in both directions, failures and the receive path.

#include "emu_receiver.h"
#include "hid_api.h"
#include "logcapture.h"
#include "virtualclock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <functional>
#include <memory>

using emu::report;

// Sets up the emulated receiver (what the bus lists, how it answers) for one row of a table.
using Setup = std::function<void(emu::Config &)>;
// QTest keeps each table cell in a QVariant-like slot looked up by type, so both types need
// metatype declarations before addColumn and QFETCH can use them. The macro specialises a Qt
// template and has to stand at global scope, outside the anonymous namespace below.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(ReceiverEntry)

namespace {

// What recording_callback saw in its latest call. The fields are overwritten on each call while
// calls counts up, and init() puts the defaults back before each test. The default flag of -1
// differs from the flags the tests pass (0 and 3), so an untouched record cannot look like a
// delivered one.
struct CallbackRecord
{
    int calls = 0;
    int flag = -1;
    unsigned char cmd = 0;
    QByteArray payload;
    unsigned short len = 0;
    void *user = nullptr;
};

CallbackRecord callback_record;

// Has the signature hid_api expects of its receive callback. The result of 7 is arbitrary but not
// 0, so slot_without_callback can tell a result handed on from the callback from the 0 returned
// without one.
int recording_callback(int nRecvFlag, unsigned char u8Cmd, unsigned char *pu8Data, unsigned short u16Len,
                       void *pUser)
{
    ++callback_record.calls;
    callback_record.flag = nRecvFlag;
    callback_record.cmd = u8Cmd;
    // Copies the bytes, so the record stays valid after the caller's buffer is gone. Four bytes
    // are read whatever u16Len says, so a caller must pass at least that many.
    callback_record.payload = QByteArray(reinterpret_cast<const char *>(pu8Data), 4);
    callback_record.len = u16Len;
    callback_record.user = pUser;
    return 7;
}

// The length is passed explicitly, so zero bytes inside a report survive the copy and two reports
// can be compared whole. With the default length the buffer must hold a full report; the tests
// pass 64-byte buffers, and a smaller n to compare just the start of an answer.
QByteArray bytes_of(const unsigned char *buf, int n = receiver_protocol::kReportSize)
{
    return QByteArray(reinterpret_cast<const char *>(buf), n);
}

// Device paths as the emulated bus gives them, with the zero-based interface number at the end.
// The second receiver's paths carry an extra "rx2", which chosen_by_serial_number searches for to
// tell which receiver an entry belongs to.
const QString kIf0 = QStringLiteral("emu-hidraw:10d6:b011:if0");
const QString kIf1 = QStringLiteral("emu-hidraw:10d6:b011:if1");
const QString kIf2 = QStringLiteral("emu-hidraw:10d6:b011:if2");
const QString kRx2If1 = QStringLiteral("emu-hidraw:10d6:b011:rx2:if1");
const QString kRx2If2 = QStringLiteral("emu-hidraw:10d6:b011:rx2:if2");

// hid_api::receivers, one "path serial" a line.
QStringList receiver_lines()
{
    QStringList lines;
    // The space is added even when the serial number is empty. A receiver without one therefore
    // gives its path and a trailing space, which is what the rows with cleared serial numbers
    // expect.
    for (const ReceiverEntry &r : hid_api::receivers(receiver_protocol::kVendorId, receiver_protocol::kProductId))
        lines << r.path + QLatin1Char(' ') + r.serial;
    return lines;
}

// Restarts the first receiver: it is off the bus for a second, the second
// receiver stays.
void restart_first_receiver(emu::Config &c)
{
    // In microseconds. Under the virtual clock this second does not run out by itself, so the
    // first receiver is still off the bus when the test body goes on to list it.
    c.restart_offline_us = 1000000;
    // Uses hidapi directly and not a hid_api link, so the link under test stays unopened. The
    // emulator still counts and logs this open, which is why tests whose rows call this helper
    // compare against counts taken after the setup.
    hid_device *dev = hid_open_path("emu-hidraw:10d6:b011:if2");
    const QByteArray restart = report({0x55, 0x72, 0x00});
    hid_write(dev, reinterpret_cast<const unsigned char *>(restart.constData()), 64);
    hid_close(dev);
}

// A sysfs tree in a temporary folder, laid out as the kernel lays it out: a
// device folder for each hid device with its hidraw node below it, the
// node's entry in class/hidraw a link to the node's folder, and the node's
// `device` a link back up to its hid device.
class FakeSysfs
{
public:
    // Handed to usb_port in place of the real sysfs root, so results do not depend on the machine
    // running the test.
    QString root() const { return dir.path(); }
    // hidraw<node> below the hid device folder `hid_device` ("devices/...").
    bool add_node(int node, const QString &hid_device)
    {
        // Both links are relative to the folder that holds them. For node 2, class/hidraw/hidraw2
        // climbs two levels to the root and then goes down to the node's folder. From <hid
        // device>/hidraw/hidraw2, the `device` link climbs three levels to the hid device's parent
        // and then names the hid device again.
        const QString name = QStringLiteral("hidraw%1").arg(node);
        const QString node_dir = hid_device + QStringLiteral("/hidraw/") + name;
        QDir top(dir.path());
        // The folders come first because a link cannot be made in a folder that does not exist.
        // mkpath also succeeds on a folder already there, so several nodes can share class/hidraw.
        // The first step that fails ends the chain with false, which the caller checks with
        // QVERIFY.
        return top.mkpath(node_dir) && top.mkpath(QStringLiteral("class/hidraw")) &&
               QFile::link(QStringLiteral("../../") + node_dir, top.filePath(QStringLiteral("class/hidraw/") + name)) &&
               QFile::link(QStringLiteral("../../../") + QFileInfo(hid_device).fileName(),
                           top.filePath(node_dir + QStringLiteral("/device")));
    }

private:
    // Removes the whole tree when the FakeSysfs goes out of scope, so each table row starts from
    // an empty one.
    QTemporaryDir dir;
};

ReceiverEntry entry(const QString &path, const QString &serial, const QString &port)
{
    return ReceiverEntry{path, serial, port};
}

} // namespace

// Qt Test finds the tests through the private slots: a slot named like a test with _data added
// fills that test's table, and init() and cleanup() run around each row. The checks on emulator
// counts can therefore use small absolute numbers, as each row starts with a fresh emulator, clock
// and link.
class TestHidApi : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void new_link_is_closed();
    void open_takes_third_interface_and_frees_list();
    void open_failures_data();
    void open_failures();
    void open_by_bus_layout_data();
    void open_by_bus_layout();
    void open_succeeds_once_second_receiver_is_gone();
    void receivers_by_bus_layout_data();
    void receivers_by_bus_layout();
    void chosen_receiver_takes_every_report_data();
    void chosen_receiver_takes_every_report();
    void chosen_receiver_not_listed_data();
    void chosen_receiver_not_listed();
    void clearing_the_choice_restores_the_one_receiver_rule();
    void chosen_by_serial_number_data();
    void chosen_by_serial_number();
    void usb_port_of_a_path_data();
    void usb_port_of_a_path();
    void same_receiver_data();
    void same_receiver();
    void listed_follows_the_choice_data();
    void listed_follows_the_choice();
    void write_on_unopened_link_touches_nothing();
    void data_report_layout_data();
    void data_report_layout();
    void command_report_layout_data();
    void command_report_layout();
    void oversized_payload_is_refused();
    void write_failure_messages();
    void read_short_report_logs_up_to_first_zero();
    void read_full_report_logs_all_bytes();
    void read_rejects_wrong_header();
    void read_nothing_waiting_or_device_gone();
    void read_without_handle();
    void blocking_read_waits_for_report();
    void read_timeout_is_bounded();
    void close_forgets_handle();
    void receive_path_reaches_callback();
    void receive_path_rejects_wrong_header();
    void slot_without_callback();
    void receive_thread_stops_when_asked();

private:
    // Declared before the link so that, should cleanup() not have run, the link is still destroyed
    // before the clock it may be using.
    std::unique_ptr<ScopedVirtualClock> clock;
    std::unique_ptr<hid_api> link;
    // Opens the link; fails the test if it does not open.
    void open_link();
};

void TestHidApi::init()
{
    // The clock goes in first, so that the emulator and the link both run on virtual time from the
    // start. Waits of seconds in the tests then cost no real time, and delays can be compared to
    // the microsecond.
    clock.reset(new ScopedVirtualClock);
    emu::receiver().reset();
    // A link without callback and user pointer. Tests of the receive path replace it with one that
    // has recording_callback, before anything is opened.
    link.reset(new hid_api(nullptr, nullptr));
    callback_record = CallbackRecord();
}

void TestHidApi::cleanup()
{
    // The choice belongs to the process and would outlive the link, so a test that chose a
    // receiver would change what open() does in the tests after it.
    hid_api::choose_receiver(QString());
    // Many tests end with the link open, and a failed check leaves a test early. The handle is
    // closed here, while the emulator still knows it and before its state is reset below.
    if (link && link->hid_handle)
        link->close(link->hid_handle);
    link.reset();
    emu::receiver().reset();
    clock.reset();
}

// QCOMPARE and QVERIFY return from the function they stand in. A failed check here marks the test
// as failed and leaves this helper, but the calling test goes on with its next statement.
void TestHidApi::open_link()
{
    QCOMPARE(link->open(receiver_protocol::kVendorId, receiver_protocol::kProductId), 0);
    QVERIFY(link->hid_handle != nullptr);
    QCOMPARE(link->hid_handle_open_flag, 1);
}

void TestHidApi::new_link_is_closed()
{
    QVERIFY(link->hid_handle == nullptr);
    QCOMPARE(link->hid_handle_open_flag, 0);
    QCOMPARE(QString::fromLatin1(link->metaObject()->className()), QStringLiteral("hid_api"));
    QVERIFY(link->qt_metacast("hid_api") != nullptr);
    // Constructing touches no device.
    QCOMPARE(emu::receiver().init_calls(), 0);
    // hid_init and the listing are put off until open(), so a link can be constructed with no
    // receiver plugged in.
    QCOMPARE(emu::receiver().enumerations(), 0);
}

void TestHidApi::open_takes_third_interface_and_frees_list()
{
    // With four interfaces the third one is not the last one as well, so a link that simply took
    // the end of the list would be caught. Interface numbers start at 0, hence the 2 below.
    emu::receiver().config().interfaces = 4;
    open_link();
    const QList<emu::LogEntry> opened = emu::receiver().events(QStringLiteral("open"));
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first().interface, 2);
    QCOMPARE(emu::receiver().init_calls(), 1);
    // The list hidapi hands out has to be given back with hid_free_enumeration. One listing was
    // made and one freed, which leaves none outstanding.
    QCOMPARE(emu::receiver().enumerations(), 1);
    QCOMPARE(emu::receiver().enumerations_freed(), 1);
    QCOMPARE(emu::receiver().enumerations_outstanding(), 0);
}

void TestHidApi::open_failures_data()
{
    // The tables hold functions and not finished configurations because Qt Test calls the _data
    // slot before init(). Init resets the emulator for each row, so a setting made directly here
    // would be lost by the time the row runs.
    QTest::addColumn<Setup>("setup");
    // How many device lists the emulator should have counted: none when hid_init fails or nothing
    // is plugged in, one where the receiver is listed and open() fails later. In each case no list
    // may be left outstanding.
    QTest::addColumn<int>("enumerations");
    QTest::newRow("hid_init fails") << Setup([](emu::Config &c) { c.init_fails = true; }) << 0;
    QTest::newRow("receiver not listed") << Setup([](emu::Config &c) { c.plugged = false; }) << 0;
    QTest::newRow("two interfaces") << Setup([](emu::Config &c) { c.interfaces = 2; }) << 1;
    QTest::newRow("one interface") << Setup([](emu::Config &c) { c.interfaces = 1; }) << 1;
    QTest::newRow("path cannot be opened") << Setup([](emu::Config &c) { c.open_fails = true; }) << 1;
}

void TestHidApi::open_failures()
{
    QFETCH(Setup, setup);
    QFETCH(int, enumerations);
    setup(emu::receiver().config());
    LogCapture log;
    QCOMPARE(link->open(receiver_protocol::kVendorId, receiver_protocol::kProductId), -1);
    QCOMPARE(link->hid_handle_open_flag, 0);
    QVERIFY(link->hid_handle == nullptr);
    // This holds in the row where the path cannot be opened as well: a failed open does not add to
    // opens(), it is logged as "open failed".
    QCOMPARE(emu::receiver().opens(), 0);
    QCOMPARE(emu::receiver().enumerations(), enumerations);
    QCOMPARE(emu::receiver().enumerations_outstanding(), 0);
    // open reports nothing itself.
    QVERIFY2(log.messages().isEmpty(), qPrintable(log.messages().join(QLatin1Char('\n'))));
}

void TestHidApi::open_by_bus_layout_data()
{
    QTest::addColumn<Setup>("layout");
    // What open() returns without a choice: 0 for exactly one receiver,
    // HID_OPEN_MULTIPLE_RECEIVERS for more than one, and -1 when no device has the interface that
    // makes it a receiver.
    QTest::addColumn<int>("result");

    // The empty setup leaves the configuration as reset() made it: one receiver with three
    // interfaces.
    QTest::newRow("one receiver") << Setup([](emu::Config &) {}) << 0;
    // Further top-level collections of one hidraw node: listed after the
    // three interfaces, on the path of their interface. The last one repeats
    // the third entry's interface and usage on the same path.
    QTest::newRow("one receiver, collections sharing paths") << Setup([](emu::Config &c) {
        // An ExtraEntry gives the interface, the usage page, the usage and, optionally, whether
        // the entry has a path of its own. Without that last value it shares the path of its
        // interface. Entries that share a path must not add up to a second receiver.
        c.extra_entries = {emu::ExtraEntry{2, 0xFF00, 0x0002}, emu::ExtraEntry{0, 0x000C, 0x0001},
                           emu::ExtraEntry{2, 0xFF00, 0x0001}};
    }) << 0;
    // Collections as Windows lists them, each with a path of its own: on the
    // third entry's interface, but under another usage page or usage.
    QTest::newRow("one receiver, own-path collection, other usage page") << Setup([](emu::Config &c) {
        c.extra_entries = {emu::ExtraEntry{2, 0xFF01, 0x0001, true}};
    }) << 0;
    QTest::newRow("one receiver, own-path collection, other usage") << Setup([](emu::Config &c) {
        c.extra_entries = {emu::ExtraEntry{2, 0xFF00, 0x0002, true}};
    }) << 0;
    // The extra entry on interface 3 has the same usage page and usage as the receiver's interface
    // 2. The usage alone does not make a receiver, so the result is still 0.
    QTest::newRow("one receiver of four interfaces, collections sharing paths") << Setup([](emu::Config &c) {
        c.interfaces = 4;
        c.extra_entries = {emu::ExtraEntry{3, 0xFF00, 0x0001}, emu::ExtraEntry{2, 0x0001, 0x0006}};
    }) << 0;

    QTest::newRow("second receiver after the first") << Setup([](emu::Config &c) {
        c.second_receiver = emu::SecondReceiver::After;
    }) << HID_OPEN_MULTIPLE_RECEIVERS;
    // The third entry is the first receiver's interface 1 here: the entries
    // are grouped by their device, not taken by their place in the list.
    QTest::newRow("second receiver interleaved") << Setup([](emu::Config &c) {
        c.second_receiver = emu::SecondReceiver::Interleaved;
    }) << HID_OPEN_MULTIPLE_RECEIVERS;
    QTest::newRow("second receiver after the first's collections") << Setup([](emu::Config &c) {
        c.extra_entries = {emu::ExtraEntry{2, 0xFF00, 0x0002}, emu::ExtraEntry{2, 0xFF00, 0x0001}};
        c.second_receiver = emu::SecondReceiver::After;
    }) << HID_OPEN_MULTIPLE_RECEIVERS;
    // Two interfaces each: neither has its third interface, so neither is a
    // receiver (the third entry of the list is the second one's interface 0).
    QTest::newRow("two receivers of two interfaces") << Setup([](emu::Config &c) {
        c.interfaces = 2;
        c.second_receiver = emu::SecondReceiver::After;
    }) << -1;
    // Two entries in all: no third entry, an ordinary failure.
    QTest::newRow("two receivers of one interface") << Setup([](emu::Config &c) {
        c.interfaces = 1;
        c.second_receiver = emu::SecondReceiver::Interleaved;
    }) << -1;
}

void TestHidApi::open_by_bus_layout()
{
    QFETCH(Setup, layout);
    QFETCH(int, result);
    emu::Receiver &rx = emu::receiver();
    // Applied here, after init() has reset the emulator and before open() lists the bus.
    layout(rx.config());

    LogCapture log;
    QCOMPARE(link->open(receiver_protocol::kVendorId, receiver_protocol::kProductId), result);
    // open reports nothing itself; its callers do.
    QVERIFY2(log.messages().isEmpty(), qPrintable(log.messages().join(QLatin1Char('\n'))));
    QCOMPARE(rx.enumerations(), 1);
    QCOMPARE(rx.enumerations_outstanding(), 0);

    // A refusal must leave the link as it was before the call: no handle, the flag at 0 and no
    // open attempted. The rest of the test needs an open link, so the failing rows stop here.
    if (result != 0) {
        QVERIFY(link->hid_handle == nullptr);
        QCOMPARE(link->hid_handle_open_flag, 0);
        // No open was even tried: a failed one is logged too.
        QVERIFY2(rx.events(QStringLiteral("open")).isEmpty() && rx.events(QStringLiteral("open failed")).isEmpty(),
                 qPrintable(rx.dump()));
        QCOMPARE(rx.opens(), 0);
        QCOMPARE(rx.open_handles(), 0);
        return;
    }

    QVERIFY(link->hid_handle != nullptr);
    QCOMPARE(link->hid_handle_open_flag, 1);
    const QList<emu::LogEntry> opened = rx.events(QStringLiteral("open"));
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first().interface, 2);
    // The rows that reach this point have a single receiver on the bus.
    QVERIFY(!opened.first().second_receiver);
    // The handle is the answering interface itself, not a collection beside it.
    const unsigned char query[2] = {0x00, 0x03};
    // Sends 55 5E 00 03 and expects an answer starting 55 5E 01 00 00 03. The emulated receiver
    // answers on interface 2, so a handle on another entry would time out in read_timeout and give
    // 0 in place of 64.
    link->write_cmd(link->hid_handle, receiver_protocol::kCmdGetRxVersion, query, 2);
    unsigned char buf[64];
    QCOMPARE(link->read_timeout(buf, 100), 64);
    QCOMPARE(bytes_of(buf, 6), report({0x55, 0x5E, 1, 0, 0, 3}, 6));
    QVERIFY(rx.violations().isEmpty());
}

// A refused open must not spoil the link: the same object opens normally once one receiver is
// left. The refused call logs no open, so a single "open" entry is expected, while both calls
// listed the bus and freed their list, which makes two.
void TestHidApi::open_succeeds_once_second_receiver_is_gone()
{
    emu::Receiver &rx = emu::receiver();
    rx.config().second_receiver = emu::SecondReceiver::Interleaved;
    QCOMPARE(link->open(receiver_protocol::kVendorId, receiver_protocol::kProductId), HID_OPEN_MULTIPLE_RECEIVERS);
    rx.config().second_receiver = emu::SecondReceiver::None;
    open_link();
    QCOMPARE(rx.events(QStringLiteral("open")).size(), 1);
    QCOMPARE(rx.events(QStringLiteral("open")).first().interface, 2);
    QCOMPARE(rx.enumerations_freed(), 2);
    QCOMPARE(rx.enumerations_outstanding(), 0);
}

void TestHidApi::receivers_by_bus_layout_data()
{
    QTest::addColumn<Setup>("layout");
    // Each expected string is built the way receiver_lines() builds it, in the order the receivers
    // are listed.
    QTest::addColumn<QStringList>("receivers");

    QTest::newRow("one receiver") << Setup([](emu::Config &) {}) << QStringList({kIf2 + " EMU0001"});
    QTest::newRow("one receiver, collections sharing paths") << Setup([](emu::Config &c) {
        c.extra_entries = {emu::ExtraEntry{2, 0xFF00, 0x0002}, emu::ExtraEntry{0, 0x000C, 0x0001},
                           emu::ExtraEntry{2, 0xFF00, 0x0001}};
    }) << QStringList({kIf2 + " EMU0001"});
    QTest::newRow("one receiver, own-path collections, other usage") << Setup([](emu::Config &c) {
        c.extra_entries = {emu::ExtraEntry{2, 0xFF01, 0x0001, true}, emu::ExtraEntry{2, 0xFF00, 0x0002, true}};
    }) << QStringList({kIf2 + " EMU0001"});
    QTest::newRow("one receiver of four interfaces, collections sharing paths") << Setup([](emu::Config &c) {
        c.interfaces = 4;
        c.extra_entries = {emu::ExtraEntry{3, 0xFF00, 0x0001}, emu::ExtraEntry{2, 0x0001, 0x0006}};
    }) << QStringList({kIf2 + " EMU0001"});
    QTest::newRow("serial number of its own")
        << Setup([](emu::Config &c) { c.serial = QStringLiteral("A4471-0042"); })
        << QStringList({kIf2 + " A4471-0042"});
    // A receiver without a serial number is still listed. It can then be told from others only by
    // its path.
    QTest::newRow("no serial number") << Setup([](emu::Config &c) { c.serial.clear(); })
                                      << QStringList({kIf2 + " "});

    QTest::newRow("second receiver after the first")
        << Setup([](emu::Config &c) { c.second_receiver = emu::SecondReceiver::After; })
        << QStringList({kIf2 + " EMU0001", kRx2If2 + " EMU0002"});
    // Each receiver's own third interface, however the list mixes them.
    QTest::newRow("second receiver interleaved")
        << Setup([](emu::Config &c) { c.second_receiver = emu::SecondReceiver::Interleaved; })
        << QStringList({kIf2 + " EMU0001", kRx2If2 + " EMU0002"});
    // Empty serial numbers compare equal, as do the shared ones in the next row. Neither may merge
    // two receivers into one entry, so two lines are expected with different paths.
    QTest::newRow("second receiver interleaved, neither with a serial number") << Setup([](emu::Config &c) {
        c.second_receiver = emu::SecondReceiver::Interleaved;
        c.serial.clear();
        c.second_serial.clear();
    }) << QStringList({kIf2 + " ", kRx2If2 + " "});
    QTest::newRow("second receiver interleaved, one serial number for both") << Setup([](emu::Config &c) {
        c.second_receiver = emu::SecondReceiver::Interleaved;
        c.second_serial = c.serial;
    }) << QStringList({kIf2 + " EMU0001", kRx2If2 + " EMU0001"});
    // With the interfaces listed as 2, 1, 0, a rule that took each device's third entry would end
    // up at interface 0. The interface number has to decide wherever there is one.
    QTest::newRow("second receiver interleaved, its interfaces in another order") << Setup([](emu::Config &c) {
        c.second_receiver = emu::SecondReceiver::Interleaved;
        c.interface_order = {2, 1, 0};
    }) << QStringList({kIf2 + " EMU0001", kRx2If2 + " EMU0002"});
    // The receiver's interface 2 is what counts, not its place among the entries.
    QTest::newRow("one receiver, interface 2 listed first") << Setup([](emu::Config &c) {
        c.interface_order = {2, 0, 1};
    }) << QStringList({kIf2 + " EMU0001"});
    QTest::newRow("one receiver, interface 2 listed last of four") << Setup([](emu::Config &c) {
        c.interfaces = 4;
        c.interface_order = {0, 1, 3, 2};
    }) << QStringList({kIf2 + " EMU0001"});
    // Where the platform gives no interface numbers, the third of the
    // device's own entries.
    QTest::newRow("no interface numbers: the device's third entry") << Setup([](emu::Config &c) {
        // The order 1, 0, 2 leaves interface 2 as the third entry of its own device. Interleaving
        // puts a different entry third in the whole list, so the row passes only if the counting
        // is done for each device separately.
        c.numbered_interfaces = false;
        c.interface_order = {1, 0, 2};
        c.second_receiver = emu::SecondReceiver::Interleaved;
    }) << QStringList({kIf2 + " EMU0001", kRx2If2 + " EMU0002"});
    QTest::newRow("second receiver after the first's collections") << Setup([](emu::Config &c) {
        c.extra_entries = {emu::ExtraEntry{2, 0xFF00, 0x0002}, emu::ExtraEntry{2, 0xFF00, 0x0001}};
        c.second_receiver = emu::SecondReceiver::After;
    }) << QStringList({kIf2 + " EMU0001", kRx2If2 + " EMU0002"});
    // Neither has a third interface.
    QTest::newRow("two receivers of two interfaces") << Setup([](emu::Config &c) {
        c.interfaces = 2;
        c.second_receiver = emu::SecondReceiver::After;
    }) << QStringList();
    QTest::newRow("second receiver without a serial number") << Setup([](emu::Config &c) {
        c.second_receiver = emu::SecondReceiver::After;
        c.second_serial.clear();
    }) << QStringList({kIf2 + " EMU0001", kRx2If2 + " "});
    // The setup writes the restart report through a handle of its own, so the emulator has already
    // counted an open before the listing under test begins.
    QTest::newRow("only the second receiver, the first restarting") << Setup([](emu::Config &c) {
        c.second_receiver = emu::SecondReceiver::After;
        restart_first_receiver(c);
    }) << QStringList({kRx2If2 + " EMU0002"});

    // Clearing plugged empties the whole bus, the second receiver included.
    QTest::newRow("none plugged in") << Setup([](emu::Config &c) {
        c.second_receiver = emu::SecondReceiver::After;
        c.plugged = false;
    }) << QStringList();
    QTest::newRow("two interfaces: no third entry") << Setup([](emu::Config &c) { c.interfaces = 2; })
                                                    << QStringList();
    QTest::newRow("hid_init fails") << Setup([](emu::Config &c) { c.init_fails = true; }) << QStringList();
}

// Checks one layout three ways: the list itself, what open() makes of it without a choice, and
// then each listed receiver opened by its path. The open without a choice has to come before the
// loop, because the loop leaves a choice set until cleanup().
void TestHidApi::receivers_by_bus_layout()
{
    QFETCH(Setup, layout);
    QFETCH(QStringList, receivers);
    emu::Receiver &rx = emu::receiver();
    layout(rx.config());
    // The setup that restarts the first receiver opens and writes by itself. Its log entries are
    // dropped, and the opens are counted from here on, so that the checks see just what the
    // listing does.
    rx.clear_log();
    const int opens_before = rx.opens();

    LogCapture log;
    QCOMPARE(receiver_lines(), receivers);
    // Listing opens nothing, says nothing and gives its list back.
    QCOMPARE(rx.opens(), opens_before);
    QVERIFY2(rx.events(QStringLiteral("open failed")).isEmpty(), qPrintable(rx.dump()));
    QCOMPARE(rx.open_handles(), 0);
    QCOMPARE(rx.enumerations_outstanding(), 0);
    QVERIFY2(log.messages().isEmpty(), qPrintable(log.messages().join(QLatin1Char('\n'))));

    // Without a choice, open() agrees: one receiver is opened on the listed
    // path, more are refused, none fails.
    const QList<ReceiverEntry> listed =
        hid_api::receivers(receiver_protocol::kVendorId, receiver_protocol::kProductId);
    // An empty list should give -1, one entry 0, and two HID_OPEN_MULTIPLE_RECEIVERS. receivers()
    // and open() must keep using the same idea of what a receiver is, or a program could list a
    // receiver that it cannot open.
    const int plain = link->open(receiver_protocol::kVendorId, receiver_protocol::kProductId);
    QCOMPARE(plain, listed.isEmpty() ? -1 : listed.size() == 1 ? 0 : HID_OPEN_MULTIPLE_RECEIVERS);
    if (plain == 0) {
        // Asks hidapi which path the handle was really opened on. The device information belongs
        // to the handle, so it has to be read before close().
        QCOMPARE(QString::fromUtf8(hid_get_device_info(link->hid_handle)->path), listed.first().path);
        QCOMPARE(link->serial, listed.first().serial);
        link->close(link->hid_handle);
    }
    // Each listed receiver, chosen, is opened on its path with its serial number.
    for (const ReceiverEntry &r : listed) {
        // Chosen by path and not by serial number, as the paths differ even in the rows where both
        // receivers have the same serial number or none. Each pass replaces the choice of the pass
        // before.
        hid_api::choose_receiver(r.path);
        QCOMPARE(link->open(receiver_protocol::kVendorId, receiver_protocol::kProductId), 0);
        QCOMPARE(QString::fromUtf8(hid_get_device_info(link->hid_handle)->path), r.path);
        QCOMPARE(link->serial, r.serial);
        link->close(link->hid_handle);
        QVERIFY(link->serial.isEmpty());
    }
    QCOMPARE(rx.open_handles(), 0);
    QCOMPARE(rx.enumerations_outstanding(), 0);
    QVERIFY(rx.violations().isEmpty());
}

// The chosen text may be a path or a serial number, and the rows mix both. The columns after it
// tell which receiver and interface the emulator should see opened, and the serial number the link
// should then report.
void TestHidApi::chosen_receiver_takes_every_report_data()
{
    QTest::addColumn<Setup>("layout");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("second_receiver");
    QTest::addColumn<int>("interface");
    QTest::addColumn<QString>("serial");
    // The second receiver never answers; the first answers on interface 2.
    QTest::addColumn<bool>("answered");

    const Setup after = [](emu::Config &c) { c.second_receiver = emu::SecondReceiver::After; };
    const Setup interleaved = [](emu::Config &c) { c.second_receiver = emu::SecondReceiver::Interleaved; };
    QTest::newRow("second receiver, listed after") << after << kRx2If2 << true << 2 << "EMU0002" << false;
    QTest::newRow("second receiver, interleaved") << interleaved << kRx2If2 << true << 2 << "EMU0002" << false;
    QTest::newRow("second receiver by serial number, interleaved")
        << interleaved << "EMU0002" << true << 2 << "EMU0002" << false;
    QTest::newRow("first receiver by serial number, interleaved")
        << interleaved << "EMU0001" << false << 2 << "EMU0001" << true;
    QTest::newRow("first receiver beside a second") << after << kIf2 << false << 2 << "EMU0001" << true;
    QTest::newRow("the one receiver") << Setup([](emu::Config &) {}) << kIf2 << false << 2 << "EMU0001" << true;
}

// Follows the choice through to the reports: it opens the link, sends two commands, checks in the
// emulator's log which receiver and interface took them, and then reads back the answers.
void TestHidApi::chosen_receiver_takes_every_report()
{
    QFETCH(Setup, layout);
    QFETCH(QString, chosen);
    QFETCH(bool, second_receiver);
    QFETCH(int, interface);
    QFETCH(QString, serial);
    QFETCH(bool, answered);
    emu::Receiver &rx = emu::receiver();
    layout(rx.config());

    hid_api::choose_receiver(chosen);
    QCOMPARE(hid_api::chosen_receiver(), chosen);
    open_link();
    QCOMPARE(link->serial, serial);
    // The emulator's own log entry is the evidence here, independent of what the link says about
    // itself.
    const QList<emu::LogEntry> opened = rx.events(QStringLiteral("open"));
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first().second_receiver, second_receiver);
    QCOMPARE(opened.first().interface, interface);

    const unsigned char tx1[2] = {0x0D, 0x01};
    link->write_cmd(link->hid_handle, receiver_protocol::kCmdGetTxVersion, tx1, 2);
    link->write_cmd(link->hid_handle, receiver_protocol::kCmdGetRxVersion, receiver_protocol::kRxVersionQuery,
                    int(sizeof(receiver_protocol::kRxVersionQuery)));
    // Both reports went to the chosen receiver's handle, none to the other.
    QCOMPARE(rx.written(), QList<QByteArray>({report({0x55, 0x48, 0x0D, 0x01}), report({0x55, 0x5E, 0x00, 0x03})}));
    for (const emu::LogEntry &w : rx.entries(emu::LogEntry::Written)) {
        QCOMPARE(w.second_receiver, second_receiver);
        QCOMPARE(w.interface, interface);
    }
    unsigned char buf[64];
    // Two commands were sent, so two reads follow. The answers come in the order of the commands,
    // which leaves the answer to 0x5E in buf for the check below. With the second receiver chosen
    // both reads run into their 100 ms timeout and return 0.
    QCOMPARE(link->read_timeout(buf, 100), answered ? 64 : 0);
    QCOMPARE(link->read_timeout(buf, 100), answered ? 64 : 0);
    if (answered)
        QCOMPARE(bytes_of(buf, 6), report({0x55, 0x5E, 1, 0, 0, 3}, 6));
    QVERIFY2(rx.violations().isEmpty(), qPrintable(rx.violations().join(QLatin1Char('\n'))));
    // The link's own handle, which cleanup() closes. A higher count would mean that opening also
    // left a handle on another interface.
    QCOMPARE(rx.open_handles(), 1);
    QCOMPARE(rx.enumerations_outstanding(), 0);
}

// Rows where the chosen path is not that of a receiver now on the bus. open() has to fail with -1
// in each, even where another receiver could be opened, so that reports meant for one receiver
// never go to another.
void TestHidApi::chosen_receiver_not_listed_data()
{
    QTest::addColumn<Setup>("layout");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<int>("enumerations");

    // Listed as an entry, but not as a receiver.
    QTest::newRow("another interface of the receiver") << Setup([](emu::Config &) {}) << kIf0 << 1;
    // The collection has a path of its own on interface 2 but another usage than the receiver's
    // entry, so its path is not accepted as a choice.
    QTest::newRow("own-path collection of the receiver") << Setup([](emu::Config &c) {
        c.extra_entries = {emu::ExtraEntry{2, 0xFF00, 0x0002, true}};
    }) << QStringLiteral("emu-hidraw:10d6:b011:if2:col0") << 1;
    // The receiver that is there is not taken instead.
    QTest::newRow("second receiver gone, first there") << Setup([](emu::Config &) {}) << kRx2If2 << 1;
    QTest::newRow("first receiver restarting, second there") << Setup([](emu::Config &c) {
        c.second_receiver = emu::SecondReceiver::After;
        restart_first_receiver(c);
    }) << kIf2 << 1;
    QTest::newRow("no such path, two receivers") << Setup([](emu::Config &c) {
        c.second_receiver = emu::SecondReceiver::After;
    }) << QStringLiteral("emu-hidraw:nowhere") << 1;
    // An empty bus leaves no device list to count, hence 0 here and 1 in the other rows.
    QTest::newRow("nothing plugged in") << Setup([](emu::Config &c) { c.plugged = false; }) << kIf2 << 0;
    // With two interfaces the device has no interface 2 and is not a receiver, so choosing its
    // last interface does not help.
    QTest::newRow("two interfaces: no interface 2") << Setup([](emu::Config &c) { c.interfaces = 2; }) << kIf1
                                                    << 1;
    QTest::newRow("interface 1 of a receiver listed interleaved") << Setup([](emu::Config &c) {
        c.second_receiver = emu::SecondReceiver::Interleaved;
    }) << kRx2If1 << 1;
}

void TestHidApi::chosen_receiver_not_listed()
{
    QFETCH(Setup, layout);
    QFETCH(QString, chosen);
    QFETCH(int, enumerations);
    emu::Receiver &rx = emu::receiver();
    layout(rx.config());
    rx.clear_log();
    // Baselines and not zeros, because restart_first_receiver has already opened a handle in one
    // of the rows. The differences then cover the open() under test alone.
    const int opens_before = rx.opens();
    const int enumerations_before = rx.enumerations();

    hid_api::choose_receiver(chosen);
    LogCapture log;
    QCOMPARE(link->open(receiver_protocol::kVendorId, receiver_protocol::kProductId), -1);
    QVERIFY(link->hid_handle == nullptr);
    QCOMPARE(link->hid_handle_open_flag, 0);
    QVERIFY(link->serial.isEmpty());
    // No open was even tried, on any path.
    QCOMPARE(rx.opens(), opens_before);
    QVERIFY2(rx.events(QStringLiteral("open")).isEmpty() && rx.events(QStringLiteral("open failed")).isEmpty(),
             qPrintable(rx.dump()));
    QCOMPARE(rx.enumerations() - enumerations_before, enumerations);
    QCOMPARE(rx.enumerations_outstanding(), 0);
    QVERIFY2(log.messages().isEmpty(), qPrintable(log.messages().join(QLatin1Char('\n'))));
}

void TestHidApi::clearing_the_choice_restores_the_one_receiver_rule()
{
    emu::Receiver &rx = emu::receiver();
    rx.config().second_receiver = emu::SecondReceiver::After;
    QCOMPARE(hid_api::chosen_receiver(), QString());

    hid_api::choose_receiver(kRx2If2);
    open_link();
    QVERIFY(rx.events(QStringLiteral("open")).last().second_receiver);
    // Closed before the second link opens, so that one handle is open at a time and both opens can
    // be counted at the end.
    link->close(link->hid_handle);

    // The choice is the process's, not the link's: a new link follows it.
    hid_api other(nullptr, nullptr);
    QCOMPARE(other.open(receiver_protocol::kVendorId, receiver_protocol::kProductId), 0);
    QCOMPARE(other.serial, QStringLiteral("EMU0002"));
    other.close(other.hid_handle);

    hid_api::choose_receiver(QString());
    QCOMPARE(hid_api::chosen_receiver(), QString());
    // With the choice gone, two receivers are ambiguous again. The same link object had opened
    // under a choice before, so nothing of that choice may linger in it.
    QCOMPARE(link->open(receiver_protocol::kVendorId, receiver_protocol::kProductId), HID_OPEN_MULTIPLE_RECEIVERS);
    QVERIFY(link->hid_handle == nullptr);
    QVERIFY(link->serial.isEmpty());
    // One open by link and one by other. The refused third call adds none.
    QCOMPARE(rx.opens(), 2);
    QCOMPARE(rx.open_handles(), 0);
}

// The order the rows pin down: a receiver whose path equals the chosen text is taken first, and
// the serial numbers are compared only if there is none. Serial numbers must match whole and in
// the same letter case.
void TestHidApi::chosen_by_serial_number_data()
{
    QTest::addColumn<Setup>("layout");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<int>("result");
    // Which receiver was opened (with result 0).
    QTest::addColumn<bool>("second_receiver");

    const Setup one = [](emu::Config &) {};
    const Setup after = [](emu::Config &c) { c.second_receiver = emu::SecondReceiver::After; };
    const Setup interleaved = [](emu::Config &c) { c.second_receiver = emu::SecondReceiver::Interleaved; };
    const Setup shared = [](emu::Config &c) {
        c.second_receiver = emu::SecondReceiver::After;
        c.second_serial = QStringLiteral("EMU0001");
    };

    QTest::newRow("the one receiver") << one << "EMU0001" << 0 << false;
    QTest::newRow("second receiver") << after << "EMU0002" << 0 << true;
    QTest::newRow("first receiver beside a second") << after << "EMU0001" << 0 << false;
    QTest::newRow("second receiver, interleaved") << interleaved << "EMU0002" << 0 << true;
    QTest::newRow("by path, beside a second") << after << kRx2If2 << 0 << true;
    // The first receiver's path is the second one's serial number.
    QTest::newRow("a path wins over another receiver's serial number") << Setup([](emu::Config &c) {
        c.second_receiver = emu::SecondReceiver::After;
        c.second_serial = kIf2;
    }) << kIf2 << 0 << false;
    // A path listed, but of an interface that is no receiver's.
    QTest::newRow("a serial number that is a path of no receiver") << Setup([](emu::Config &c) {
        c.second_receiver = emu::SecondReceiver::After;
        c.second_serial = kIf0;
    }) << kIf0 << 0 << true;

    QTest::newRow("unknown serial number") << after << "EMU0003" << -1 << false;
    QTest::newRow("serial number of a receiver not plugged in") << one << "EMU0002" << -1 << false;
    QTest::newRow("serial number in other letters") << one << "emu0001" << -1 << false;
    // "EMU000" begins both serial numbers. A prefix match would find two receivers; the expected
    // -1 shows that it finds none.
    QTest::newRow("part of a serial number") << after << "EMU000" << -1 << false;
    QTest::newRow("nothing plugged in") << Setup([](emu::Config &c) { c.plugged = false; }) << "EMU0001" << -1
                                        << false;
    // Which of the two is meant cannot be told: neither is opened.
    QTest::newRow("serial number of two receivers") << shared << "EMU0001" << HID_OPEN_MULTIPLE_RECEIVERS << false;
    // A path still singles out one receiver when the serial number cannot.
    QTest::newRow("serial number of two receivers, one chosen by path") << shared << kRx2If2 << 0 << true;
}

void TestHidApi::chosen_by_serial_number()
{
    QFETCH(Setup, layout);
    QFETCH(QString, chosen);
    QFETCH(int, result);
    QFETCH(bool, second_receiver);
    emu::Receiver &rx = emu::receiver();
    layout(rx.config());

    hid_api::choose_receiver(chosen);
    QCOMPARE(hid_api::chosen_receiver(), chosen);
    // listed() agrees: a shared serial number is listed, only not openable.
    QCOMPARE(hid_api::listed(receiver_protocol::kVendorId, receiver_protocol::kProductId), result != -1);
    // Among the receivers listed, the choice names the one open() opens.
    const QList<ReceiverEntry> listed = hid_api::receivers(receiver_protocol::kVendorId, receiver_protocol::kProductId);
    // chosen_among gives the index of the chosen receiver in the list passed in, or else the same
    // code open() would return: -1 for no match and HID_OPEN_MULTIPLE_RECEIVERS for several. The
    // list must be the one the index is then used on.
    const int among = hid_api::chosen_among(listed, chosen);
    if (result == 0) {
        QVERIFY(among >= 0);
        // The expected serial number is read from the configuration, as several rows change it.
        // The path is checked too, since the serial number alone would not tell two receivers
        // sharing one apart.
        QCOMPARE(listed.at(among).serial, second_receiver ? rx.config().second_serial : rx.config().serial);
        QCOMPARE(listed.at(among).path.contains(QLatin1String("rx2")), second_receiver);
    } else {
        QCOMPARE(among, result);
    }
    LogCapture log;
    QCOMPARE(link->open(receiver_protocol::kVendorId, receiver_protocol::kProductId), result);
    QVERIFY2(log.messages().isEmpty(), qPrintable(log.messages().join(QLatin1Char('\n'))));
    QCOMPARE(rx.enumerations_outstanding(), 0);
    if (result != 0) {
        QVERIFY(link->hid_handle == nullptr);
        QCOMPARE(link->hid_handle_open_flag, 0);
        QVERIFY(link->serial.isEmpty());
        QCOMPARE(rx.opens(), 0);
        return;
    }
    const QList<emu::LogEntry> opened = rx.events(QStringLiteral("open"));
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first().second_receiver, second_receiver);
    QCOMPARE(link->serial, second_receiver ? rx.config().second_serial : rx.config().serial);
    // The reports go to the receiver opened, and only the first one answers.
    link->write_cmd(link->hid_handle, receiver_protocol::kCmdGetRxVersion, receiver_protocol::kRxVersionQuery,
                    int(sizeof(receiver_protocol::kRxVersionQuery)));
    // One write in the log, on the expected receiver, rules out a report sent to both.
    QCOMPARE(rx.entries(emu::LogEntry::Written).size(), 1);
    QCOMPARE(rx.entries(emu::LogEntry::Written).first().second_receiver, second_receiver);
    unsigned char buf[64];
    QCOMPARE(link->read_timeout(buf, 100), second_receiver ? 0 : 64);
}

void TestHidApi::usb_port_of_a_path_data()
{
    QTest::addColumn<QString>("path");
    // The expected port, empty where the path does not lead to one.
    QTest::addColumn<QString>("port");

    // Found through the fake sysfs tree built in the test below. The node hangs under the
    // interface folder 1-4:1.2, and the port is the part before the colon.
    QTest::newRow("hidraw node of a USB interface") << "/dev/hidraw2" << "1-4";
    // The hub in port 4 has an interface of its own above the receiver's.
    QTest::newRow("hidraw node behind a hub") << "/dev/hidraw5" << "1-4.2";
    QTest::newRow("hidraw node of another bus") << "/dev/hidraw11" << "3-1";
    QTest::newRow("hidraw node not on USB") << "/dev/hidraw0" << "";
    QTest::newRow("hidraw node sysfs does not know") << "/dev/hidraw9" << "";
    // The tree has a hidraw2, so a lookup by file name alone would answer 1-4. The folder has to
    // be /dev as well.
    QTest::newRow("a known node's name in another folder") << "/tmp/dev/hidraw2" << "";
    // Such a path already contains the port before its colon, so sysfs is not needed.
    QTest::newRow("libusb path") << "1-4.2:1.2" << "1-4.2";
    QTest::newRow("libusb path, root hub port") << "3-1:1.0" << "3-1";
    // This form names the bus, the device address and the interface. An address is not a port, so
    // there is nothing to return.
    QTest::newRow("libusb path of bus, address and interface") << "0001:0005:02" << "";
    QTest::newRow("emulated receiver") << kIf2 << "";
    QTest::newRow("nothing") << "" << "";
    // Taken apart only where Windows gives such paths.
    const QString windows = QStringLiteral("\\\\?\\HID#VID_10D6&PID_B011&MI_02#7&1A2B3C&0&0000#"
                                           "{4d1e55b2-f16f-11cf-88cb-001111000030}");
#ifdef Q_OS_WIN
    // The path splits at "#" into four parts, and the third one, 7&1A2B3C&0&0000, stands for the
    // port. It is returned in lower case, so that the same path in other letters compares equal.
    QTest::newRow("Windows path") << windows << "7&1a2b3c&0&0000";
#else
    QTest::newRow("Windows path") << windows << "";
#endif
}

void TestHidApi::usb_port_of_a_path()
{
    QFETCH(QString, path);
    QFETCH(QString, port);
    FakeSysfs sys;
    const QString usb1 = QStringLiteral("devices/pci0000:00/0000:00:14.0/usb1");
    QVERIFY(sys.add_node(2, usb1 + QStringLiteral("/1-4/1-4:1.2/0003:10D6:B011.0003")));
    // The folder of the hub's own interface, next to the 1-4.2 device. The port of hidraw5 must
    // still come out as 1-4.2 and not as the hub's 1-4.
    QVERIFY(QDir(sys.root()).mkpath(usb1 + QStringLiteral("/1-4/1-4:1.0")));
    QVERIFY(sys.add_node(5, usb1 + QStringLiteral("/1-4/1-4.2/1-4.2:1.2/0003:10D6:B011.0007")));
    // The node number need not match the USB bus or port: hidraw11 is on bus 3, port 1.
    QVERIFY(sys.add_node(11, QStringLiteral("devices/pci0000:00/0000:00:1d.0/usb3/3-1/3-1:1.0/0003:10D6:B011.000A")));
    // A touchpad on I2C.
    QVERIFY(sys.add_node(0, QStringLiteral("devices/platform/AMDI0010:03/i2c-0/i2c-ELAN0001:00/0018:04F3:3195.0001")));

    QCOMPARE(usb_port(path, sys.root()), port);
}

// The rows fix an order of evidence. If both entries have a serial number, it alone decides.
// Otherwise the ports decide if both entries have one, and only if that fails too are the paths
// compared.
void TestHidApi::same_receiver_data()
{
    QTest::addColumn<ReceiverEntry>("a");
    QTest::addColumn<ReceiverEntry>("b");
    QTest::addColumn<bool>("same");

    const QString hidraw2 = QStringLiteral("/dev/hidraw2");
    const QString hidraw5 = QStringLiteral("/dev/hidraw5");
    const QString sn = QStringLiteral("A4471-0042");
    const QString port = QStringLiteral("1-4");

    // A restart: another path.
    QTest::newRow("same serial number, same port, new path")
        << entry(hidraw2, sn, port) << entry(hidraw5, sn, port) << true;
    // A receiver moved to another socket is still the same one: equal serial numbers outweigh the
    // different ports and paths.
    QTest::newRow("same serial number, another port")
        << entry(hidraw2, sn, port) << entry(hidraw5, sn, "1-5") << true;
    // Two receivers swapped in one socket under one node name.
    QTest::newRow("other serial numbers, same port and path")
        << entry(hidraw2, sn, port) << entry(hidraw2, "A4471-0043", port) << false;
    QTest::newRow("no serial numbers, same port, new path")
        << entry(hidraw2, "", port) << entry(hidraw5, "", port) << true;
    // One missing serial number makes the serial numbers useless for comparison, but does not
    // count as a difference. The equal ports then decide.
    QTest::newRow("a serial number on one side only, same port")
        << entry(hidraw2, sn, port) << entry(hidraw5, "", port) << true;
    // The path is equal, but both ports are known and differ, so the path is not consulted. Node
    // names are reused and prove less than a port.
    QTest::newRow("no serial numbers, same path, other ports")
        << entry(hidraw2, "", port) << entry(hidraw2, "", "1-4.2") << false;
    QTest::newRow("a serial number on one side only, other ports")
        << entry(hidraw2, sn, port) << entry(hidraw2, "", "1-5") << false;
    // A port on one side gives nothing to compare, so the paths decide: equal here, different in
    // the next row.
    QTest::newRow("no serial numbers, a port on one side only, same path")
        << entry(hidraw2, "", port) << entry(hidraw2, "", "") << true;
    QTest::newRow("no serial numbers, a port on one side only, other paths")
        << entry(hidraw2, "", port) << entry(hidraw5, "", "") << false;
    QTest::newRow("paths only, same") << entry(kIf2, "", "") << entry(kIf2, "", "") << true;
    QTest::newRow("paths only, other") << entry(kIf2, "", "") << entry(kRx2If2, "", "") << false;
}

void TestHidApi::same_receiver()
{
    QFETCH(ReceiverEntry, a);
    QFETCH(ReceiverEntry, b);
    QFETCH(bool, same);
    // The leading :: is needed because the test slot has the same name and would hide the free
    // function. The call is made with the arguments in both orders, as the answer must not depend
    // on which entry comes first.
    QCOMPARE(::same_receiver(a, b), same);
    QCOMPARE(::same_receiver(b, a), same);
}

void TestHidApi::listed_follows_the_choice_data()
{
    QTest::addColumn<Setup>("layout");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("listed");

    const Setup one = [](emu::Config &) {};
    const Setup two = [](emu::Config &c) { c.second_receiver = emu::SecondReceiver::After; };
    QTest::newRow("no choice, one receiver") << one << QString() << true;
    QTest::newRow("no choice, two receivers") << two << QString() << true;
    // Without a choice an entry with the right vendor and product ids is enough. In this layout
    // listed() is true although receivers() is empty and open() returns -1.
    QTest::newRow("no choice, two interfaces") << Setup([](emu::Config &c) { c.interfaces = 2; }) << QString()
                                               << true;
    QTest::newRow("no choice, nothing plugged in") << Setup([](emu::Config &c) { c.plugged = false; }) << QString()
                                                   << false;
    QTest::newRow("second receiver chosen and there") << two << kRx2If2 << true;
    QTest::newRow("first receiver chosen beside a second") << two << kIf2 << true;
    QTest::newRow("second receiver chosen, only the first there") << one << kRx2If2 << false;
    QTest::newRow("first receiver chosen, only the second there") << Setup([](emu::Config &c) {
        c.second_receiver = emu::SecondReceiver::After;
        restart_first_receiver(c);
    }) << kIf2 << false;
    // With a choice the rule is stricter: the path is on the bus, but interface 0 is not what
    // identifies a receiver, so the choice does not count as listed.
    QTest::newRow("an interface that is no receiver's chosen") << one << kIf0 << false;
}

void TestHidApi::listed_follows_the_choice()
{
    QFETCH(Setup, layout);
    QFETCH(QString, chosen);
    QFETCH(bool, listed);
    emu::Receiver &rx = emu::receiver();
    layout(rx.config());
    // Taken after the setup, since the row with the restarting receiver has already opened a
    // handle by then.
    const int opens_before = rx.opens();

    hid_api::choose_receiver(chosen);
    QCOMPARE(hid_api::listed(receiver_protocol::kVendorId, receiver_protocol::kProductId), listed);
    QCOMPARE(rx.opens(), opens_before);
    QCOMPARE(rx.open_handles(), 0);
    QCOMPARE(rx.enumerations_outstanding(), 0);
}

void TestHidApi::write_on_unopened_link_touches_nothing()
{
    // Makes open() fail after it has listed the bus, so the link is tested as a failed open leaves
    // it and not as freshly constructed.
    emu::receiver().config().interfaces = 2;
    QCOMPARE(link->open(receiver_protocol::kVendorId, receiver_protocol::kProductId), -1);

    LogCapture log;
    const unsigned char data[3] = {1, 2, 3};
    // hid_handle is null at this point, so write has to check before it calls hidapi. write_cmd
    // reports no result that is checked here; its refusal shows in the second of the two identical
    // log lines.
    QCOMPARE(link->write(link->hid_handle, data, 3), -1);
    link->write_cmd(link->hid_handle, 0x48, data, 2);
    QCOMPARE(log.messages(),
             QStringList({QStringLiteral("hid_handle_open_flag write fail "),
                          QStringLiteral("hid_handle_open_flag write fail ")}));
    QVERIFY(emu::receiver().written().isEmpty());
    // A write that reached hidapi and failed would be logged here, so an empty list shows that
    // neither call got that far.
    QVERIFY(emu::receiver().entries(emu::LogEntry::WriteFailed).isEmpty());
}

void TestHidApi::data_report_layout_data()
{
    QTest::addColumn<int>("length");
    // The largest payload: 64 bytes less the header byte 0x55.
    QTest::newRow("63 bytes fill the report") << 63;
    QTest::newRow("3 bytes, zero fill") << 3;
    QTest::newRow("nothing") << 0;
}

void TestHidApi::data_report_layout()
{
    QFETCH(int, length);
    open_link();
    QByteArray data;
    for (int i = 0; i < length; ++i)
        data.append(char(0xA0 + i % 64)); // never zero
    LogCapture log;
    // The result is the size of the report and not of the payload, so it is 64 even for a payload
    // of 3 bytes or none.
    QCOMPARE(link->write(link->hid_handle, reinterpret_cast<const unsigned char *>(data.constData()), length), 64);

    // Builds the report from zeros, the header 0x55 and the payload from byte 1 on. replace()
    // swaps length bytes for as many others, so the size stays 64. For 3 bytes that is 55 A0 A1 A2
    // followed by 60 zeros.
    QByteArray expected(64, '\0');
    expected[0] = char(0x55);
    expected.replace(1, length, data);
    QCOMPARE(emu::receiver().written(), QList<QByteArray>({expected}));
    QCOMPARE(log.messages(), QStringList({QStringLiteral("hid_usb_write ok =  64")}));
}

void TestHidApi::command_report_layout_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("TX2 version query") << 0x48 << QByteArray("\x0D\x02", 2) << report({0x55, 0x48, 0x0D, 0x02});
    // The length is given to QByteArray because the payload begins with a zero byte, where a plain
    // C string would end.
    QTest::newRow("RX version query") << 0x5E << QByteArray("\x00\x03", 2) << report({0x55, 0x5E, 0x00, 0x03});
    // The payload is a single zero, which looks the same as the zero fill after it. The expected
    // report therefore lists just the header and the command.
    QTest::newRow("one byte") << 0x72 << QByteArray("\x00", 1) << report({0x55, 0x72});
    // write_cmd puts the header and the command code ahead of the payload, so it has room for 62
    // bytes, one less than write.
    QByteArray full(62, char(0x11));
    QTest::newRow("62 bytes fill the report") << 0x41 << full << (QByteArray("\x55\x41", 2) + full);
}

void TestHidApi::command_report_layout()
{
    QFETCH(int, code);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, expected);
    open_link();
    link->write_cmd(link->hid_handle, quint8(code), reinterpret_cast<const unsigned char *>(payload.constData()),
                    payload.size());
    QCOMPARE(emu::receiver().written(), QList<QByteArray>({expected}));
    QCOMPARE(expected.size(), 64);
}

void TestHidApi::oversized_payload_is_refused()
{
    open_link();
    // Larger than each length passed below, so the buffer itself really holds the bytes asked for.
    unsigned char big[70];
    std::memset(big, 0x33, sizeof(big));
    LogCapture log;
    // Each call is just outside its range: 64 where write takes up to 63, 63 where write_cmd takes
    // up to 62, and a negative length. Nothing may be sent cut short, and each refusal logs one
    // line, three in all.
    QCOMPARE(link->write(link->hid_handle, big, 64), -1);
    link->write_cmd(link->hid_handle, 0x41, big, 63);
    QCOMPARE(link->write(link->hid_handle, big, -1), -1);
    QVERIFY(emu::receiver().written().isEmpty());
    QCOMPARE(log.count(QStringLiteral("hid_usb_write length error")), 3);
}

void TestHidApi::write_failure_messages()
{
    open_link();
    emu::receiver().config().write_fails = true;
    emu::receiver().config().write_error = QStringLiteral("Broken pipe");
    const unsigned char data[2] = {0x0D, 0x01};
    LogCapture log;
    QCOMPARE(link->write(link->hid_handle, data, 2), -1);
    link->write_cmd(link->hid_handle, 0x48, data, 2);
    // The two functions word the failure differently: write logs the error text in quotes and
    // write_cmd logs it without. The strings are compared exactly, trailing blank and line break
    // included.
    QCOMPARE(log.messages(), QStringList({QStringLiteral("2222failure:  \"Broken pipe\" \n"),
                                          QStringLiteral("11111failure:  Broken pipe \n")}));
    // Both writes did reach the device, unlike those on a closed link or with a bad length.
    QCOMPARE(emu::receiver().entries(emu::LogEntry::WriteFailed).size(), 2);
}

void TestHidApi::read_short_report_logs_up_to_first_zero()
{
    open_link();
    link->set_nonblocking(link->hid_handle, 1);
    // Byte 1 is 0, but later bytes are not: they still reach the caller.
    const QByteArray sent = report({0x55, 0x00, 0x07, 0x08});
    // The log line stops at the first zero byte, so of 55 00 07 08 it shows just "55". The
    // returned buffer is compared whole, which shows that this shortening affects the log and not
    // the data.
    emu::receiver().queue_input(sent);
    unsigned char buf[64];
    std::memset(buf, 0xEE, sizeof(buf));
    LogCapture log;
    QCOMPARE(link->read(buf), 64);
    QCOMPARE(bytes_of(buf), sent);
    QCOMPARE(log.messages(), QStringList({QStringLiteral("addr1 =   \"55\" \n")}));
}

void TestHidApi::read_full_report_logs_all_bytes()
{
    open_link();
    link->set_nonblocking(link->hid_handle, 1);
    // No byte is zero, so nothing ends the log text early: it must stop by itself after 64 bytes,
    // which is "55" and 63 times "ab".
    QByteArray sent(64, char(0xAB));
    sent[0] = char(0x55);
    emu::receiver().queue_input(sent);
    unsigned char buf[64];
    LogCapture log;
    QCOMPARE(link->read(buf), 64);
    QCOMPARE(bytes_of(buf), sent);
    QCOMPARE(log.messages(),
             QStringList({QStringLiteral("addr1 =   \"55%1\" \n").arg(QString(QStringLiteral("ab")).repeated(63))}));
}

void TestHidApi::read_rejects_wrong_header()
{
    open_link();
    link->set_nonblocking(link->hid_handle, 1);
    emu::receiver().queue_input(report({0x00, 0x0D, 0x00, 0x01, 0x02, 0x03, 0x04}));
    unsigned char buf[64];
    // A fill pattern that the queued report does not contain. If it is still there after the read,
    // the rejected report was not copied into the caller's buffer.
    std::memset(buf, 0xEE, sizeof(buf));
    LogCapture log;
    QCOMPARE(link->read(buf), -1);
    QCOMPARE(bytes_of(buf), QByteArray(64, char(0xEE)));
    // The message gives the first byte received, in decimal: 0 here, and 33 for 0x21 in
    // receive_path_rejects_wrong_header.
    QCOMPARE(log.messages(), QStringList({QStringLiteral("hid接收帧头出错： 0")}));
}

void TestHidApi::read_nothing_waiting_or_device_gone()
{
    open_link();
    link->set_nonblocking(link->hid_handle, 1);
    unsigned char buf[64];
    LogCapture log;
    // In nonblocking mode 0 means that no report is waiting and is not an error. A lost device
    // gives a negative result, and a caller has to tell the two apart.
    QCOMPARE(link->read(buf), 0);
    QCOMPARE(emu::receiver().empty_reads(), 1);
    // Queued before the device is unplugged: a report still waiting is not delivered once the
    // device is gone.
    emu::receiver().queue_input(report({0x55, 0x60, 0x01}));
    emu::receiver().unplug();
    QVERIFY(link->read(buf) < 0);
    QVERIFY2(log.messages().isEmpty(), qPrintable(log.messages().join(QLatin1Char('\n'))));
}

void TestHidApi::read_without_handle()
{
    unsigned char buf[64];
    std::memset(buf, 0xEE, sizeof(buf));
    // Reading without a handle gives 0, the same as no report waiting, whereas writing without one
    // gives -1. The buffer stays as it was and the emulator's log stays empty, so hidapi is not
    // called.
    QCOMPARE(link->read(buf), 0);
    QCOMPARE(link->read_timeout(buf, 100), 0);
    QCOMPARE(bytes_of(buf), QByteArray(64, char(0xEE)));
    QCOMPARE(emu::receiver().empty_reads(), 0);
    QVERIFY(emu::receiver().log().isEmpty());
}

void TestHidApi::blocking_read_waits_for_report()
{
    open_link();
    link->set_nonblocking(link->hid_handle, 0);
    const QByteArray sent = report({0x55, 0x5E, 1, 2, 3, 4});
    // Taken before the report is queued, as its delay of 250000 µs counts from that call. The
    // blocking read moves the virtual clock forward, so the difference is exact.
    const qint64 start = Clock::now_us();
    emu::receiver().queue_input(sent, 250000);
    unsigned char buf[64];
    QCOMPARE(link->read(buf), 64);
    QCOMPARE(bytes_of(buf), sent);
    const QList<emu::LogEntry> reads = emu::receiver().entries(emu::LogEntry::Read);
    QCOMPARE(reads.size(), 1);
    QCOMPARE(reads.first().time_us - start, qint64(250000));
}

void TestHidApi::read_timeout_is_bounded()
{
    open_link();
    unsigned char buf[64];
    qint64 start = Clock::now_us();
    QCOMPARE(link->read_timeout(buf, 3000), 0);
    const qint64 waited = Clock::now_us() - start;
    // 3000 ms are 3000000 µs. The wait may not end early and may run over by at most 100 µs.
    QVERIFY2(waited >= 3000000 && waited <= 3000100, qPrintable(QString::number(waited)));

    emu::receiver().queue_input(report({0x55, 0x5E, 9}), 1200000);
    start = Clock::now_us();
    QCOMPARE(link->read_timeout(buf, 3000), 64);
    QCOMPARE(buf[2], quint8(9));
    // The report is due after 1.2 s, and the read must return within 1 ms of that. A read that sat
    // out its full 3 s would fail here.
    QVERIFY(Clock::now_us() - start < 1201000);
    QCOMPARE(emu::receiver().stalled_reads(), 0);
}

void TestHidApi::close_forgets_handle()
{
    open_link();
    QCOMPARE(link->serial, QStringLiteral("EMU0001"));
    link->close(link->hid_handle);
    QVERIFY(link->serial.isEmpty());
    QCOMPARE(emu::receiver().closes(), 1);
    QCOMPARE(emu::receiver().open_handles(), 0);
    // The handle is passed to close() as an argument, but the link's own member is cleared as
    // well. Leaving it set would let a later read or write use a closed handle.
    QVERIFY(link->hid_handle == nullptr);
    QCOMPARE(link->hid_handle_open_flag, 0);
    // A closed link writes nothing and reads nothing.
    const unsigned char data[1] = {0};
    QCOMPARE(link->write(link->hid_handle, data, 1), -1);
    unsigned char buf[64];
    QCOMPARE(link->read(buf), 0);
    QVERIFY(emu::receiver().violations().isEmpty());
    QVERIFY(emu::receiver().written().isEmpty());
}

void TestHidApi::receive_path_reaches_callback()
{
    int job = 0;
    // Replaces the link from init(), which was never opened and so leaves no handle behind. The
    // address of job serves as a user pointer that can be recognised when it comes back.
    link.reset(new hid_api(recording_callback, &job));
    open_link();
    link->set_nonblocking(link->hid_handle, 1);
    emu::receiver().queue_input(report({0x55, 0x5E, 0x01, 0x02, 0x03, 0x04}));
    LogCapture log;
    // Nothing runs an event loop between this call and the checks, so the callback must have been
    // called before recv_poll returned.
    QCOMPARE(link->recv_poll(link->hid_handle), 0);
    QCOMPARE(callback_record.calls, 1);
    QCOMPARE(callback_record.flag, 0);
    QCOMPARE(int(callback_record.cmd), 0x5E);
    // The callback gets the command code separately, and its data starts after it, at byte 2 of
    // the report. The length it is given is 64, that of the whole report and not of the data.
    QCOMPARE(callback_record.payload, QByteArray("\x01\x02\x03\x04", 4));
    QCOMPARE(int(callback_record.len), 64);
    QVERIFY(callback_record.user == &job);

    // One line per byte read, then the hexadecimal line.
    QCOMPARE(log.messages().size(), 65);
    QCOMPARE(log.messages().at(0), QStringLiteral("2222222222buf 0 data \"55\""));
    QCOMPARE(log.messages().at(1), QStringLiteral("2222222222buf 1 data \"5e\""));
    QCOMPARE(log.messages().at(63), QStringLiteral("2222222222buf 63 data \"00\""));
    QCOMPARE(log.messages().at(64), QStringLiteral("addr1 =   \"555e01020304\" \n"));

    // Nothing waiting: nothing happens.
    QCOMPARE(link->recv_poll(link->hid_handle), 0);
    QCOMPARE(callback_record.calls, 1);
}

void TestHidApi::receive_path_rejects_wrong_header()
{
    link.reset(new hid_api(recording_callback, nullptr));
    open_link();
    link->set_nonblocking(link->hid_handle, 1);
    emu::receiver().queue_input(report({0x21, 0x5E, 0x01}));
    LogCapture log;
    // recv_poll returns 0 for a rejected report too, just as for a delivered one or none. The
    // missing callback and the last log line are what show the rejection.
    QCOMPARE(link->recv_poll(link->hid_handle), 0);
    QCOMPARE(callback_record.calls, 0);
    QCOMPARE(log.messages().last(), QStringLiteral("hid接收帧头出错： 33"));
}

void TestHidApi::slot_without_callback()
{
    unsigned char data[64] = {0x55, 0x5E};
    QCOMPARE(link->HandleHidUsbTransRecvData(0, data, 64), 0);
    // This link is not opened: the slot works on the data passed to it and needs no handle. The
    // flag 3 must reach the callback unchanged, and the callback's 7 must come back.
    hid_api with(recording_callback, nullptr);
    QCOMPARE(with.HandleHidUsbTransRecvData(3, data, 64), 7);
    QCOMPARE(callback_record.flag, 3);
}

void TestHidApi::receive_thread_stops_when_asked()
{
    // Nothing in the program starts one; one that is started waits for the
    // link to open and can be stopped.
    hidthread thread(link.get());
    thread.start();
    QVERIFY(thread.isRunning());
    thread.requestInterruption();
    // At most 5000 real milliseconds, so a thread that ignores the request fails the test and does
    // not hang it. The thread must have finished before its object goes out of scope, since Qt
    // aborts when a running QThread is destroyed.
    QVERIFY(thread.wait(5000));
    // Waiting for the link to open does not mean opening it: the thread itself must not touch
    // hidapi.
    QCOMPARE(emu::receiver().init_calls(), 0);
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file is included
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestHidApi)
#include "test_hid_api.moc"
