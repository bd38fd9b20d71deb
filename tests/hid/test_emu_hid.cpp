// The emulated receiver, driven through the hidapi functions it defines: the
// other tests trust its timing, its answers and its log, so they are checked
// here on their own.

#include "emu_receiver.h"
#include "virtualclock.h"

#include <hidapi.h>

#include <QtTest>

#include <cstring>
#include <cwchar>
#include <functional>
#include <memory>

using emu::report;

// Sets up the emulated receiver (what the bus lists, how it answers) for one row of a table.
using Setup = std::function<void(emu::Config &)>;
// Registers the std::function type with Qt's meta-type system, without which
// QTest::addColumn<Setup> and QFETCH could not carry a setup function as a table cell.
Q_DECLARE_METATYPE(Setup)

namespace {

// hid_enumerate's list, one "path interface usage_page:usage" a line.
QStringList listed()
{
    // The path texts are copied into QStrings before the list is freed, so the result outlives the
    // hidapi list. With nothing on the bus hid_enumerate gives NULL, the loop is skipped and the
    // result is an empty QStringList.
    QStringList lines;
    hid_device_info *list = hid_enumerate(emu::kVendorId, emu::kProductId);
    // Usage page and usage are padded to four hex digits, so page 0x000C with usage 1 prints as
    // "000c:0001". The expected lines in enumeration_layouts_data() depend on this exact form.
    for (hid_device_info *i = list; i; i = i->next)
        lines << QStringLiteral("%1 %2 %3:%4")
                     .arg(QString::fromLatin1(i->path))
                     .arg(i->interface_number)
                     .arg(i->usage_page, 4, 16, QLatin1Char('0'))
                     .arg(i->usage, 4, 16, QLatin1Char('0'));
    hid_free_enumeration(list);
    return lines;
}

// Opens the entry listed with this path (nullptr when none is).
hid_device *open_listed(const char *path)
{
    // The path is looked up in a fresh enumeration first, so a path the bus does not list at this
    // moment gives nullptr without a call to hid_open_path. When several entries share a path, the
    // first one that opens wins. The open has to come before the list is freed, because i->path
    // belongs to the list.
    hid_device *dev = nullptr;
    hid_device_info *list = hid_enumerate(emu::kVendorId, emu::kProductId);
    for (hid_device_info *i = list; i && !dev; i = i->next)
        if (std::strcmp(i->path, path) == 0)
            dev = hid_open_path(i->path);
    hid_free_enumeration(list);
    return dev;
}

// One open handle on the answering interface.
class Link
{
public:
    // Picks the third entry by position, not by path. That is interface 2 for a single receiver
    // and for the After layout, but interface 1 in the Interleaved layout (if0, rx2:if0, if1),
    // where open_listed() has to be used instead. With fewer than three entries, dev stays
    // nullptr, which tests of a missing receiver can check.
    explicit Link(bool nonblocking = true)
    {
        hid_device_info *list = hid_enumerate(emu::kVendorId, emu::kProductId);
        hid_device_info *third = list && list->next ? list->next->next : nullptr;
        if (third)
            dev = hid_open_path(third->path);
        hid_free_enumeration(list);
        if (dev)
            hid_set_nonblocking(dev, nonblocking ? 1 : 0);
    }
    // Also runs for handles that a restart, an unplug or a reset has already made useless; they
    // still have to be given back with hid_close.
    ~Link()
    {
        if (dev)
            hid_close(dev);
    }
    int send(const QByteArray &r)
    {
        return hid_write(dev, reinterpret_cast<const unsigned char *>(r.constData()), size_t(r.size()));
    }
    // Next report, or its count (0 / -1) as text-free result in `n`.
    QByteArray take(int *n = nullptr, int milliseconds = 0)
    {
        // An empty result can mean no report (0) or a dead handle (-1); only the count left in n
        // tells them apart. The default of 0 milliseconds makes the read return at once, even on a
        // blocking handle.
        unsigned char buf[64];
        std::memset(buf, 0, sizeof(buf));
        const int got = hid_read_timeout(dev, buf, sizeof(buf), milliseconds);
        if (n)
            *n = got;
        return got > 0 ? QByteArray(reinterpret_cast<const char *>(buf), got) : QByteArray();
    }
    // Polls without pause until a report comes or `ms` of clock time pass.
    QByteArray poll(qint64 ms)
    {
        // Time here is the virtual clock, which moves because each empty read costs io_cost_us.
        // The loop therefore needs a cost above zero to reach its end. A read error also leaves
        // the loop at once with an empty array, so a caller that must tell an error from silence
        // uses take(&n).
        const qint64 end = Clock::now_us() + ms * 1000;
        while (Clock::now_us() < end) {
            int n = 0;
            const QByteArray r = take(&n);
            if (n != 0)
                return r;
        }
        return QByteArray();
    }
    hid_device *dev = nullptr;
};

// Byte 0 is the 0x55 header and the other 63 bytes carry the payload, which is why one report adds
// 63 bytes to an image. The fill also lands in byte 1, where a command has its code, so data sent
// at the wrong moment is read as a command with that number.
QByteArray data_report(char fill)
{
    QByteArray r(64, fill);
    r[0] = char(0x55);
    return r;
}

} // namespace

// Each private slot is a test that starts with a new virtual clock and a reset receiver, so the
// tests can run in any order. They write raw reports through hidapi calls, then compare what comes
// back with the receiver's log and counters. Waiting costs virtual time, not real time, so
// timeouts of several seconds pass quickly and time differences can be compared exactly.
class TestEmuHid : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds init() and cleanup() by name and runs them around each test function, and
    // around each row of a table-driven one.
    void init();
    void cleanup();

    void enumeration_lists_interfaces_in_order();
    void enumeration_filters_and_frees();
    // A slot ending in _data is not a test of its own: Qt Test calls it to fill the table, then
    // runs the slot of the same name without the suffix once per row.
    void enumeration_layouts_data();
    void enumeration_layouts();
    void second_receiver_takes_writes_and_never_answers();
    void many_receivers_each_a_set_of_its_own();
    void serial_numbers_follow_config_data();
    void serial_numbers_follow_config();
    void extra_entry_paths();
    void hid_open_takes_first_interface();
    void other_interfaces_never_answer();
    void reads_cost_clock_time();
    void blocking_read_sleeps_until_due_or_stalls();
    void read_timeout_waits_up_to_limit();
    void reports_without_open_handle_are_lost();
    void version_answers_data();
    void version_answers();
    void stray_reports_come_first_and_silence_holds();
    void unsupported_calls_fail_cleanly();
    void rx_upgrade_collects_image_and_judges();
    void tx_upgrade_needs_lookup_index_and_start();
    void enter_script_with_undecided_values_and_silence();
    void warnings_raise_and_clear_on_time();
    void data_during_warning_is_a_violation();
    void unplug_after_data_report();
    void restart_installs_version_and_drops_off_bus();
    void reset_invalidates_old_handles();

private:
    // Owned here so that it lives from init() to cleanup(); tests move time forward by hand
    // through clock->clock().advance_ms().
    std::unique_ptr<ScopedVirtualClock> clock;
};

void TestEmuHid::init()
{
    // The clock goes in before the receiver is reset, and cleanup() undoes the two in the opposite
    // order, so both resets happen under virtual time. cleanup() must have emptied the pointer by
    // now, since reset(new ...) builds the new clock before it destroys an old one.
    clock.reset(new ScopedVirtualClock);
    emu::receiver().reset();
}

void TestEmuHid::cleanup()
{
    // A failed check returns from the test early, so many_receivers_each_a_set_of_its_own() may
    // leave three receivers behind. Setting the count back here keeps them out of the next test.
    emu::set_receiver_count(1);
    emu::receiver().reset();
    clock.reset();
}

void TestEmuHid::enumeration_lists_interfaces_in_order()
{
    QCOMPARE(hid_init(), 0);
    // The ids are written out as numbers here, where most other tests use emu::kVendorId and
    // emu::kProductId, so the values themselves are checked as well.
    hid_device_info *list = hid_enumerate(0x10D6, 0xB011);
    QVERIFY(list);
    int n = 0;
    for (hid_device_info *i = list; i; i = i->next, ++n) {
        QCOMPARE(i->interface_number, n);
        QCOMPARE(int(i->vendor_id), 0x10D6);
        QCOMPARE(int(i->product_id), 0xB011);
        QVERIFY(i->path && *i->path);
        QVERIFY(i->product_string);
    }
    QCOMPARE(n, 3);
    // The counters count lists, not entries: three entries from one hid_enumerate call make one
    // outstanding list, and a single free brings it back to 0.
    QCOMPARE(emu::receiver().enumerations_outstanding(), 1);
    hid_free_enumeration(list);
    QCOMPARE(emu::receiver().enumerations_outstanding(), 0);
    QCOMPARE(emu::receiver().enumerations_freed(), 1);
}

void TestEmuHid::enumeration_filters_and_frees()
{
    // Each id filters on its own, so one wrong id is enough for an empty result, while 0 for both
    // matches any device.
    QVERIFY(!hid_enumerate(0x1234, 0xB011));
    QVERIFY(!hid_enumerate(0x10D6, 0x0001));
    hid_device_info *all = hid_enumerate(0, 0);
    QVERIFY(all);
    hid_free_enumeration(all);
    emu::receiver().config().plugged = false;
    QVERIFY(!hid_enumerate(0x10D6, 0xB011));
    QVERIFY(hid_error(nullptr) && *hid_error(nullptr));
    emu::receiver().config().plugged = true;
    // Plugged in but without interfaces is a case apart from unplugged: the device is there and
    // still has nothing to list.
    emu::receiver().config().interfaces = 0;
    QVERIFY(!hid_enumerate(0x10D6, 0xB011));
    // Five enumerations were made up to here, and four of them found nothing. Only the one that
    // returned a list counts, so a NULL result needs no free and leaves nothing outstanding.
    QCOMPARE(emu::receiver().enumerations(), 1);
    QCOMPARE(emu::receiver().enumerations_outstanding(), 0);
    QVERIFY(emu::receiver().violations().isEmpty());
    // Giving back a list twice is noticed, not followed.
    emu::receiver().config().interfaces = 3;
    hid_device_info *again = hid_enumerate(0, 0);
    QVERIFY(again);
    hid_free_enumeration(again);
    hid_free_enumeration(again);
    // Two lists were handed out in this test and each is counted as freed once. The repeated free
    // adds a violation and leaves the count at 2.
    QCOMPARE(emu::receiver().enumerations_freed(), 2);
    QCOMPARE(emu::receiver().violations().size(), 1);
}

void TestEmuHid::enumeration_layouts_data()
{
    QTest::addColumn<Setup>("layout");
    QTest::addColumn<QStringList>("entries");

    const QString if0 = QStringLiteral("emu-hidraw:10d6:b011:if0 0 ff00:0001");
    const QString if1 = QStringLiteral("emu-hidraw:10d6:b011:if1 1 ff00:0001");
    const QString if2 = QStringLiteral("emu-hidraw:10d6:b011:if2 2 ff00:0001");
    const QString rx2_if0 = QStringLiteral("emu-hidraw:10d6:b011:rx2:if0 0 ff00:0001");
    const QString rx2_if1 = QStringLiteral("emu-hidraw:10d6:b011:rx2:if1 1 ff00:0001");
    const QString rx2_if2 = QStringLiteral("emu-hidraw:10d6:b011:rx2:if2 2 ff00:0001");
    // An ExtraEntry names interface, usage page and usage. Without the final true it shares the
    // path of its interface; with it, it gets a path of its own ending in ":col" and its index in
    // the list. The third entry here has index 2, hence "if1:col2".
    const auto extras = [](emu::Config &c) {
        c.extra_entries = {emu::ExtraEntry{2, 0xFF00, 0x0002}, emu::ExtraEntry{0, 0x000C, 0x0001},
                           emu::ExtraEntry{1, 0xFF01, 0x0001, true}};
    };
    const QStringList extra_lines = {QStringLiteral("emu-hidraw:10d6:b011:if2 2 ff00:0002"),
                                     QStringLiteral("emu-hidraw:10d6:b011:if0 0 000c:0001"),
                                     QStringLiteral("emu-hidraw:10d6:b011:if1:col2 1 ff01:0001")};

    QTest::newRow("one receiver") << Setup([](emu::Config &) {}) << QStringList({if0, if1, if2});
    QTest::newRow("extra entries") << Setup(extras) << (QStringList({if0, if1, if2}) + extra_lines);
    QTest::newRow("second receiver after") << Setup([](emu::Config &c) {
        c.second_receiver = emu::SecondReceiver::After;
    }) << QStringList({if0, if1, if2, rx2_if0, rx2_if1, rx2_if2});
    QTest::newRow("second receiver interleaved") << Setup([](emu::Config &c) {
        c.second_receiver = emu::SecondReceiver::Interleaved;
    }) << QStringList({if0, rx2_if0, if1, rx2_if1, if2, rx2_if2});
    // The lambda takes extras by value because the setup runs later, in enumeration_layouts(),
    // when this function and its locals are gone. In the After layout the extra entries stay with
    // the first receiver, ahead of the second one's interfaces.
    QTest::newRow("second receiver after extra entries") << Setup([extras](emu::Config &c) {
        extras(c);
        c.second_receiver = emu::SecondReceiver::After;
    }) << (QStringList({if0, if1, if2}) + extra_lines + QStringList({rx2_if0, rx2_if1, rx2_if2}));
    // Interleaving pairs up the regular interfaces of both receivers, and the extra entries follow
    // after all six.
    QTest::newRow("interleaved, extra entries last") << Setup([extras](emu::Config &c) {
        extras(c);
        c.second_receiver = emu::SecondReceiver::Interleaved;
    }) << (QStringList({if0, rx2_if0, if1, rx2_if1, if2, rx2_if2}) + extra_lines);
    // While the receiver is off the bus after a restart, the second one stays.
    QTest::newRow("first receiver off the bus") << Setup([](emu::Config &c) {
        // The handle is opened by path because Link would take the third entry, which is if1 in
        // this layout, and a restart sent there would not be obeyed. The receiver then stays away
        // for 1000000 us of virtual time, and nothing advances the clock that far before the list
        // is taken.
        c.second_receiver = emu::SecondReceiver::Interleaved;
        c.restart_offline_us = 1000000;
        hid_device *dev = open_listed("emu-hidraw:10d6:b011:if2");
        const QByteArray restart = report({0x55, 0x72, 0x00});
        hid_write(dev, reinterpret_cast<const unsigned char *>(restart.constData()), 64);
        hid_close(dev);
    }) << QStringList({rx2_if0, rx2_if1, rx2_if2});
    // Unplugging removes the extra entries and the second receiver as well, so the expected list
    // is empty.
    QTest::newRow("unplugged") << Setup([extras](emu::Config &c) {
        extras(c);
        c.second_receiver = emu::SecondReceiver::After;
        c.plugged = false;
    }) << QStringList();
}

void TestEmuHid::enumeration_layouts()
{
    QFETCH(Setup, layout);
    QFETCH(QStringList, entries);
    // Runs the row's setup on the live configuration; the enumeration that follows must already
    // show it, with no further call to apply it.
    layout(emu::receiver().config());
    QCOMPARE(listed(), entries);
    QCOMPARE(emu::receiver().enumerations_outstanding(), 0);
    // Back to the one receiver with its three interfaces.
    emu::receiver().reset();
    // The clock has not been moved, so after the "first receiver off the bus" row this also shows
    // that a reset ends the offline time of a restart.
    QCOMPARE(listed().size(), 3);
}

void TestEmuHid::second_receiver_takes_writes_and_never_answers()
{
    emu::Receiver &rx = emu::receiver();
    rx.config().second_receiver = emu::SecondReceiver::After;
    Link first; // the third entry: the first receiver's interface 2
    QVERIFY(first.dev);
    hid_device *second = open_listed("emu-hidraw:10d6:b011:rx2:if2");
    QVERIFY(second);
    hid_set_nonblocking(second, 1);
    // Both handles are counted by the same emu::Receiver, because a second_receiver is part of its
    // configuration and shares its log. The entries are told apart by their second_receiver flag.
    QCOMPARE(rx.opens(), 2);
    QCOMPARE(rx.events(QStringLiteral("open")).last().interface, 2);
    QVERIFY(rx.events(QStringLiteral("open")).last().second_receiver);
    wchar_t serial[16];
    QCOMPARE(hid_get_serial_number_string(second, serial, 16), 0);
    QCOMPARE(QString::fromWCharArray(serial), QStringLiteral("EMU0002"));
    QCOMPARE(QString::fromLatin1(hid_get_device_info(second)->path),
             QStringLiteral("emu-hidraw:10d6:b011:rx2:if2"));

    const QByteArray query = report({0x55, 0x5E, 0x00, 0x03});
    QCOMPARE(hid_write(second, reinterpret_cast<const unsigned char *>(query.constData()), 64), 64);
    QCOMPARE(rx.written(), QList<QByteArray>({query}));
    const emu::LogEntry sent = rx.entries(emu::LogEntry::Written).first();
    QVERIFY(sent.second_receiver);
    QCOMPARE(sent.interface, 2);
    QCOMPARE(sent.note, QStringLiteral("second receiver"));
    QVERIFY(rx.dump().contains(QStringLiteral("rx2:if2")));
    // Neither receiver answers it, and the first one did not take it as a command.
    clock->clock().advance_ms(100);
    unsigned char buf[64];
    QCOMPARE(hid_read(second, buf, 64), 0);
    // The wait above is far longer than the default answer delay of 1000 us, so an answer would be
    // due by now. The first receiver's handle is polled as well, in case the query had reached it
    // by mistake.
    QCOMPARE(first.poll(100), QByteArray());
    QCOMPARE(rx.dropped_reports(), 0);
    QVERIFY(rx.violations().isEmpty());

    // A restart of the first receiver leaves the second one's handle alone;
    // unplugging takes both away.
    first.send(report({0x55, 0x72, 0x00}));
    QCOMPARE(hid_write(second, reinterpret_cast<const unsigned char *>(query.constData()), 64), 64);
    rx.unplug();
    QCOMPARE(hid_write(second, reinterpret_cast<const unsigned char *>(query.constData()), 64), -1);
    QVERIFY(!open_listed("emu-hidraw:10d6:b011:rx2:if2"));
    hid_close(second);
}

void TestEmuHid::serial_numbers_follow_config_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("second_serial");
    QTest::newRow("defaults") << QStringLiteral("EMU0001") << QStringLiteral("EMU0002");
    QTest::newRow("serial numbers of their own") << QStringLiteral("A4471-0001") << QStringLiteral("A4471-0002");
    // An empty QString stands for a device without a serial number.
    QTest::newRow("first without one") << QString() << QStringLiteral("A4471-0002");
    QTest::newRow("second without one") << QStringLiteral("A4471-0001") << QString();
}

void TestEmuHid::serial_numbers_follow_config()
{
    QFETCH(QString, serial);
    QFETCH(QString, second_serial);
    emu::Receiver &rx = emu::receiver();
    rx.config().extra_entries = {emu::ExtraEntry{1, 0xFF01, 0x0001, true}};
    rx.config().second_receiver = emu::SecondReceiver::Interleaved;
    // The "defaults" row leaves the configuration untouched, so it checks the serial numbers the
    // emulator starts with. Assigning the same texts here would hide a changed default.
    if (serial != QLatin1String("EMU0001") || second_serial != QLatin1String("EMU0002")) {
        rx.config().serial = serial;
        rx.config().second_serial = second_serial;
    }
    // A device without a serial number lists NULL, not an empty text.
    const auto text = [](const wchar_t *s) { return s ? QString::fromWCharArray(s) : QStringLiteral("<null>"); };
    // The marker "<null>" keeps a NULL pointer distinct from an empty text, which would otherwise
    // compare as equal strings.
    const QString first_text = serial.isEmpty() ? QStringLiteral("<null>") : serial;
    const QString second_text = second_serial.isEmpty() ? QStringLiteral("<null>") : second_serial;

    hid_device_info *list = hid_enumerate(emu::kVendorId, emu::kProductId);
    int entries = 0;
    for (hid_device_info *i = list; i; i = i->next, ++entries) {
        const bool second = QString::fromLatin1(i->path).contains(QLatin1String(":rx2:"));
        QCOMPARE(text(i->serial_number), second ? second_text : first_text);
    }
    // Three interfaces for each of the two receivers and one extra entry: 3 + 3 + 1 = 7.
    QCOMPARE(entries, 7);
    hid_free_enumeration(list);
    QCOMPARE(rx.enumerations_outstanding(), 0);

    // Handles carry their receiver's serial number.
    struct Handle
    {
        const char *path;
        QString expected;
    };
    // The middle path is the extra entry with index 0, whose own collection path must still carry
    // the first receiver's serial number.
    const Handle handles[] = {{"emu-hidraw:10d6:b011:if2", serial},
                              {"emu-hidraw:10d6:b011:if1:col0", serial},
                              {"emu-hidraw:10d6:b011:rx2:if2", second_serial}};
    for (const Handle &h : handles) {
        hid_device *dev = open_listed(h.path);
        QVERIFY(dev);
        wchar_t buf[32];
        // The buffer is filled with a visible letter so that a call which returns 0 without
        // writing cannot pass for the empty text expected from a device without a serial number.
        std::wmemset(buf, L'x', 32);
        QCOMPARE(hid_get_serial_number_string(dev, buf, 32), 0);
        // A null QString compares equal to an empty one, so a device without a serial number must
        // give an empty text here, while the info record checked below must hold NULL for the same
        // device.
        QCOMPARE(QString::fromWCharArray(buf), h.expected);
        const hid_device_info *info = hid_get_device_info(dev);
        QVERIFY(info);
        QCOMPARE(text(info->serial_number), h.expected.isEmpty() ? QStringLiteral("<null>") : h.expected);
        hid_close(dev);
    }

    // hid_open by serial number finds its receiver; a device without one is
    // never found by one, not even by an empty text.
    const struct
    {
        QString wanted;
        bool found;
        bool second;
    } by_serial[] = {{serial, !serial.isEmpty(), false}, {second_serial, !second_serial.isEmpty(), true}};
    for (const auto &b : by_serial) {
        // For an empty QString, c_str() still points at a terminator. hid_open therefore gets an
        // empty text to look for, not the NULL that means any serial number.
        const std::wstring wanted = b.wanted.toStdWString();
        hid_device *dev = hid_open(emu::kVendorId, emu::kProductId, wanted.c_str());
        QCOMPARE(dev != nullptr, b.found);
        if (dev) {
            QCOMPARE(rx.events(QStringLiteral("open")).last().second_receiver, b.second);
            hid_close(dev);
        }
    }
    QVERIFY(!hid_open(emu::kVendorId, emu::kProductId, L"NO-SUCH-SERIAL"));
    QCOMPARE(rx.open_handles(), 0);
    QVERIFY(rx.violations().isEmpty());
}

void TestEmuHid::extra_entry_paths()
{
    emu::Receiver &rx = emu::receiver();
    rx.config().extra_entries = {emu::ExtraEntry{2, 0xFF00, 0x0002}, emu::ExtraEntry{2, 0xFF01, 0x0003, true}};
    const QByteArray query = report({0x55, 0x5E, 0x00, 0x03});
    unsigned char buf[64];

    // The entry sharing interface 2's path opens interface 2 itself: answered.
    hid_device *shared = open_listed("emu-hidraw:10d6:b011:if2");
    QVERIFY(shared);
    // Two entries share this path, with usages 0x0001 and 0x0002. The handle describes the first
    // of them in list order, the regular interface.
    QCOMPARE(hid_get_device_info(shared)->usage, 0x0001);
    QCOMPARE(hid_write(shared, reinterpret_cast<const unsigned char *>(query.constData()), 64), 64);
    QCOMPARE(hid_read_timeout(shared, buf, 64, 100), 64);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(buf), 2), QByteArray("\x55\x5E", 2));
    hid_close(shared);

    // A collection with its own path opens, takes writes and never answers.
    hid_device *own = open_listed("emu-hidraw:10d6:b011:if2:col1");
    QVERIFY(own);
    const hid_device_info *info = hid_get_device_info(own);
    QCOMPARE(info->interface_number, 2);
    QCOMPARE(int(info->usage_page), 0xFF01);
    QCOMPARE(int(info->usage), 0x0003);
    QCOMPARE(hid_write(own, reinterpret_cast<const unsigned char *>(query.constData()), 64), 64);
    QCOMPARE(rx.entries(emu::LogEntry::Written).last().note, QStringLiteral("collection 1"));
    QCOMPARE(hid_read_timeout(own, buf, 64, 100), 0);
    // Both writes are logged, but only the query on the shared path was answered, so there are two
    // writes and one read.
    QCOMPARE(rx.written().size(), 2);
    QCOMPARE(rx.read().size(), 1);
    QVERIFY(rx.violations().isEmpty());
    hid_close(own);

    // Paths nothing lists do not open.
    QVERIFY(!hid_open_path("emu-hidraw:10d6:b011:if2:col0"));
    // The path before this one fails because the extra entry with index 0 has no path of its own,
    // and this one because no second receiver is configured. Each refusal leaves one "open failed"
    // event.
    QVERIFY(!hid_open_path("emu-hidraw:10d6:b011:rx2:if2"));
    QCOMPARE(rx.events(QStringLiteral("open failed")).size(), 2);
}

void TestEmuHid::hid_open_takes_first_interface()
{
    // With NULL as serial number the first matching entry is taken. That is interface 0, which
    // does not answer queries, so hid_open alone is not the way to a working connection.
    hid_device *dev = hid_open(0x10D6, 0xB011, nullptr);
    QVERIFY(dev);
    QCOMPARE(emu::receiver().events(QStringLiteral("open")).first().interface, 0);
    hid_device_info *info = hid_get_device_info(dev);
    QVERIFY(info);
    QCOMPARE(info->interface_number, 0);
    wchar_t text[64];
    QCOMPARE(hid_get_product_string(dev, text, 64), 0);
    QVERIFY(text[0] != 0);
    hid_close(dev);
    QCOMPARE(emu::receiver().open_handles(), 0);
    QVERIFY(!hid_open(0x10D6, 0xB012, nullptr));
}

void TestEmuHid::other_interfaces_never_answer()
{
    hid_device_info *list = hid_enumerate(0x10D6, 0xB011);
    hid_device *first = hid_open_path(list->path);
    hid_free_enumeration(list);
    QVERIFY(first);
    hid_set_nonblocking(first, 1);
    const QByteArray q = report({0x55, 0x5E, 0x00, 0x03});
    QCOMPARE(hid_write(first, reinterpret_cast<const unsigned char *>(q.constData()), 64), 64);
    // A hundred milliseconds is well beyond the default answer delay of one, so the empty read
    // that follows means silence and not an early look.
    clock->clock().advance_ms(100);
    unsigned char buf[64];
    QCOMPARE(hid_read(first, buf, 64), 0);
    QCOMPARE(emu::receiver().written().size(), 1);
    QCOMPARE(emu::receiver().entries(emu::LogEntry::Written).first().interface, 0);
    // Writing to an interface that does not answer is logged but is not held against the host.
    QVERIFY(emu::receiver().violations().isEmpty());
    hid_close(first);
}

void TestEmuHid::reads_cost_clock_time()
{
    emu::receiver().config().io_cost_us = 7;
    Link link;
    QVERIFY(link.dev);
    const qint64 start = Clock::now_us();
    for (int i = 0; i < 100; ++i)
        link.take();
    // Each empty read moves the clock by io_cost_us and nothing else does: 100 reads at 7 us make
    // exactly 700 us. The polling loops of the tests rely on this to come to an end.
    QCOMPARE(Clock::now_us() - start, qint64(700));
    QCOMPARE(emu::receiver().empty_reads(), 100);
    // Empty reads stay out of the log.
    QCOMPARE(emu::receiver().entries(emu::LogEntry::Read).size(), 0);
}

void TestEmuHid::blocking_read_sleeps_until_due_or_stalls()
{
    Link link(false);
    const qint64 start = Clock::now_us();
    emu::receiver().queue_input(report({0x55, 0x60, 0x01}), 40000);
    int n = 0;
    unsigned char buf[64];
    n = hid_read(link.dev, buf, 64);
    QCOMPARE(n, 64);
    // The read sleeps on the virtual clock until the report is due and returns at that very
    // moment, with no read cost on top.
    QCOMPARE(Clock::now_us() - start, qint64(40000));
    // Nothing is scheduled: a real device would hold the caller for ever.
    QCOMPARE(hid_read(link.dev, buf, 64), -1);
    // With no report scheduled the emulator returns -1 and counts a stalled read, so a test that
    // would hang on real hardware ends with a failure it can report.
    QCOMPARE(emu::receiver().stalled_reads(), 1);
}

void TestEmuHid::read_timeout_waits_up_to_limit()
{
    Link link;
    int n = -2;
    qint64 start = Clock::now_us();
    link.take(&n, 250);
    QCOMPARE(n, 0);
    // A wait that runs out costs its full limit plus one read: 250 ms and io_cost_us. The second
    // read, below, ends when its report is due at 100 ms and adds no cost.
    QCOMPARE(Clock::now_us() - start, qint64(250000) + emu::receiver().config().io_cost_us);
    emu::receiver().queue_input(report({0x55, 0x01, 0x01}), 100000);
    start = Clock::now_us();
    QCOMPARE(link.take(&n, 250), report({0x55, 0x01, 0x01}));
    QCOMPARE(Clock::now_us() - start, qint64(100000));
}

void TestEmuHid::reports_without_open_handle_are_lost()
{
    {
        Link link;
        QVERIFY(link.send(report({0x55, 0x48, 0x0D, 0x01})) == 64);
    } // closed before the answer is due
    // The answer falls due after about 1 ms, within these 5 ms, while no handle is open. It is
    // counted as dropped and must not wait for the handle opened next.
    clock->clock().advance_ms(5);
    Link again;
    QCOMPARE(again.poll(100), QByteArray());
    QCOMPARE(emu::receiver().dropped_reports(), 1);
}

void TestEmuHid::version_answers_data()
{
    QTest::addColumn<Setup>("setup");  // on top of TX1 V1.2.3.4 and RX V2.0.1.7
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QByteArray>("answer");
    // The query 0x48 0x0D names TX1 or TX2 in byte 3, and the version in its answer starts at byte
    // 3. The RX query 0x5E is answered with the version starting at byte 2.
    const Setup as_is = [](emu::Config &) {};
    QTest::newRow("TX1 present") << as_is << report({0x55, 0x48, 0x0D, 0x01})
                                 << report({0x55, 0x0D, 0x00, 1, 2, 3, 4});
    QTest::newRow("TX2 absent") << Setup([](emu::Config &c) { c.tx2.connected = false; })
                                << report({0x55, 0x48, 0x0D, 0x02}) << report({0x55, 0x0D, 0x00, 1, 0, 0, 0});
    // 200 and 255 do not fit a signed char, so a sign mistake on the way would change the answer.
    QTest::newRow("TX1 byte 2 and high version") << Setup([](emu::Config &c) {
        c.tx1.version = {200, 0, 1, 255};
        c.tx1.version_byte2 = 0x7F;
    }) << report({0x55, 0x48, 0x0D, 0x01}) << report({0x55, 0x0D, 0x7F, 200, 0, 1, 255});
    QTest::newRow("RX") << as_is << report({0x55, 0x5E, 0x00, 0x03}) << report({0x55, 0x5E, 2, 0, 1, 7});
    // This row changes byte 1 of the answer and the next one byte 0, each leaving the version
    // bytes as they are, so a host's check of either byte can be tested alone.
    QTest::newRow("RX other code") << Setup([](emu::Config &c) { c.rx.version_reply_code = 0x33; })
                                   << report({0x55, 0x5E, 0x00, 0x03}) << report({0x55, 0x33, 2, 0, 1, 7});
    QTest::newRow("RX wrong header") << Setup([](emu::Config &c) { c.rx.version_reply.header = 0x00; })
                                     << report({0x55, 0x5E, 0x00, 0x03}) << report({0x00, 0x5E, 2, 0, 1, 7});
}

void TestEmuHid::version_answers()
{
    QFETCH(Setup, setup);
    QFETCH(QByteArray, query);
    QFETCH(QByteArray, answer);
    emu::Config &c = emu::receiver().config();
    c.tx1.version = {1, 2, 3, 4};
    c.rx.version = {2, 0, 1, 7};
    setup(c);
    Link link;
    QCOMPARE(link.send(query), 64);
    QCOMPARE(link.poll(100), answer);
    const emu::LogEntry sent = emu::receiver().entries(emu::LogEntry::Written).first();
    const emu::LogEntry read = emu::receiver().entries(emu::LogEntry::Read).first();
    QCOMPARE(sent.bytes, query);
    // The default answer delay after the write reached the device, which is
    // the write's own cost after the host made it.
    QCOMPARE(read.time_us - sent.time_us, qint64(1000) + c.io_cost_us);
    QVERIFY(emu::receiver().violations().isEmpty());
}

void TestEmuHid::stray_reports_come_first_and_silence_holds()
{
    emu::Config &c = emu::receiver().config();
    c.tx1.version_reply.stray = {report({0x55, 0x60, 0x01}), QByteArray("\x55\x22", 2)};
    c.tx1.version_reply.delay_us = 2500000;
    c.tx2.version_reply.silent = true;
    c.tx2.version_reply.stray = {report({0x55, 0x60, 0x00})};
    Link link;
    link.send(report({0x55, 0x48, 0x0D, 0x01}));
    // The delay of 2500 ms holds back the stray reports too: nothing may show during the first
    // 2499 ms, and then all three reports arrive in order, the real answer last.
    QCOMPARE(link.poll(2499), QByteArray());
    QCOMPARE(link.poll(10), report({0x55, 0x60, 0x01}));
    // The stray report was configured with two bytes and arrives padded with zeros to the full 64.
    QCOMPARE(link.poll(10), report({0x55, 0x22}));
    QCOMPARE(link.poll(10), report({0x55, 0x0D, 0x00, 1, 0, 0, 3}));
    link.send(report({0x55, 0x48, 0x0D, 0x02}));
    // silent suppresses the answer but not the stray reports configured with it, so this one
    // arrives and then nothing for ten seconds.
    QCOMPARE(link.poll(10), report({0x55, 0x60, 0x00}));
    QCOMPARE(link.poll(10000), QByteArray());
}

void TestEmuHid::unsupported_calls_fail_cleanly()
{
    Link link;
    unsigned char buf[65] = {0x55};
    QCOMPARE(hid_send_feature_report(link.dev, buf, 65), -1);
    QCOMPARE(hid_get_feature_report(link.dev, buf, 65), -1);
    QCOMPARE(hid_get_input_report(link.dev, buf, 65), -1);
    wchar_t text[8];
    QCOMPARE(hid_get_indexed_string(link.dev, 1, text, 8), -1);
    QVERIFY(hid_error(link.dev) && *hid_error(link.dev));
    QCOMPARE(hid_version()->major, HID_API_VERSION_MAJOR);
    QCOMPARE(QString::fromLatin1(hid_version_str()), QStringLiteral(HID_API_VERSION_STR));
    // Returns 0 even though link still holds an open handle.
    QCOMPARE(hid_exit(), 0);
    // A handle that was never handed out is refused, not followed.
    hid_device *bogus = reinterpret_cast<hid_device *>(buf);
    QCOMPARE(hid_write(bogus, buf, 64), -1);
    QCOMPARE(hid_read(bogus, buf, 64), -1);
    QCOMPARE(hid_set_nonblocking(bogus, 1), -1);
}

void TestEmuHid::rx_upgrade_collects_image_and_judges()
{
    emu::Config &c = emu::receiver().config();
    // A data report carries 63 image bytes, so 100 bytes need two reports: 63 is short of the size
    // and 126 reaches it.
    c.rx.upgrade.expected_size = 100; // two reports
    c.rx.upgrade.verdict_delay_us = 3000;
    Link link;
    link.send(report({0x55, 0x55, 0x00}));
    QCOMPARE(link.poll(10), report({0x55, 0x02, 0x01}));
    QVERIFY(emu::receiver().upgrading());
    link.send(data_report(char(0x11)));
    link.send(data_report(char(0x22)));
    // Taken after the write has returned, so its cost is already included and the verdict delay of
    // 3000 us counts from exactly here. The upgrade is over as soon as the last data report is in,
    // before the verdict has been read.
    const qint64 complete = Clock::now_us();
    QVERIFY(!emu::receiver().upgrading());
    QCOMPARE(link.poll(10), report({0x55, 0x01, 0x01}));
    QCOMPARE(emu::receiver().entries(emu::LogEntry::Read).last().time_us - complete, qint64(3000));
    // The image keeps whole reports: 126 bytes are stored although 100 were expected, so padding
    // at the end of the last report is part of it.
    QCOMPARE(emu::receiver().image(emu::RX), QByteArray(63, char(0x11)) + QByteArray(63, char(0x22)));
    QCOMPARE(emu::receiver().data_reports(emu::RX), 2);
    // After the verdict, writes are commands again.
    link.send(report({0x55, 0x5E, 0x00, 0x03}));
    QCOMPARE(link.poll(10).mid(0, 2), QByteArray("\x55\x5E", 2));
    QVERIFY2(emu::receiver().violations().isEmpty(), qPrintable(emu::receiver().violations().join('\n')));
}

void TestEmuHid::tx_upgrade_needs_lookup_index_and_start()
{
    emu::Config &c = emu::receiver().config();
    // The lookup command 0x6A gives back this index for TX1 and 0 for the absent TX2. The enter
    // command then carries the 2 in its byte 2, and enter_commands(TX1) confirms that the index
    // led to the right device.
    c.tx1.connection_index = 2;
    c.tx2.connected = false;
    c.tx1.upgrade.expected_size = 63;
    c.tx1.upgrade.verdict = 0;
    Link link;
    link.send(report({0x55, 0x6A, 0x00, 0x01, 0x00}));
    QCOMPARE(link.poll(10), report({0x55, 0x6A, 0x02}));
    link.send(report({0x55, 0x6A, 0x01, 0x01, 0x00}));
    QCOMPARE(link.poll(10), report({0x55, 0x6A, 0x00}));
    link.send(report({0x55, 0x55, 0x02}));
    QCOMPARE(link.poll(10), report({0x55, 0x02, 0x01}));
    QCOMPARE(emu::receiver().enter_commands(emu::TX1), 1);
    // Data before the start command is not data: 0x77 is an unknown command.
    link.send(data_report(char(0x77)));
    QCOMPARE(emu::receiver().violations().size(), 1);
    QCOMPARE(emu::receiver().data_reports(emu::TX1), 0);
    // Unlike an RX upgrade, which takes data straight after the enter answer, this one needs the
    // start command 0x41 first. With an expected size of 63 the single report that follows
    // completes the image.
    link.send(report({0x55, 0x41, 0x01}));
    link.send(data_report(char(0x33)));
    QCOMPARE(emu::receiver().image(emu::TX1), QByteArray(63, char(0x33)));
    QCOMPARE(link.poll(10), report({0x55, 0x01, 0x00}));
    QCOMPARE(emu::receiver().image(emu::RX), QByteArray());
}

void TestEmuHid::enter_script_with_undecided_values_and_silence()
{
    emu::Config &c = emu::receiver().config();
    c.rx.upgrade.unanswered_enters = 2;
    // An Answer is a value and a delay in microseconds. Two enter commands stay unanswered, and
    // the third sets off both answers: value 5 after 1000 us and value 1 after 50000 us. Only the
    // value 1 puts the receiver into the upgrade.
    c.rx.upgrade.enter_answers = {emu::Answer{5, 1000}, emu::Answer{1, 50000}};
    Link link;
    link.send(report({0x55, 0x55, 0x00}));
    link.send(report({0x55, 0x55, 0x00}));
    QCOMPARE(link.poll(1000), QByteArray());
    const qint64 third = Clock::now_us();
    link.send(report({0x55, 0x55, 0x00}));
    QCOMPARE(link.poll(10), report({0x55, 0x02, 0x05}));
    QVERIFY(!emu::receiver().upgrading());
    QCOMPARE(link.poll(100), report({0x55, 0x02, 0x01}));
    QVERIFY(emu::receiver().upgrading());
    const QList<emu::LogEntry> reads = emu::receiver().entries(emu::LogEntry::Read);
    // Both delays count from the arrival of the third command, 5 us after the host sent it, that
    // being the default cost of a write. The second answer is thus not timed from the first.
    QCOMPARE(reads.at(0).time_us - third, qint64(1000 + 5));
    QCOMPARE(reads.at(1).time_us - third, qint64(50000 + 5));
    QCOMPARE(emu::receiver().enter_commands(emu::RX), 3);
}

void TestEmuHid::warnings_raise_and_clear_on_time()
{
    emu::Config &c = emu::receiver().config();
    c.rx.upgrade.enter_answers = {emu::Answer{1, 0}};
    // A Warning holds the number of the data report that triggers it, its value, the delay until
    // it is raised and the time until it clears, both in microseconds. The first is raised 500 us
    // after report 2 and cleared 200000 us later, at 200500; the -1 of the second means it stays.
    c.rx.upgrade.warnings = {emu::Warning{2, 0x01, 500, 200000}, emu::Warning{3, 0x01, 0, -1}};
    Link link;
    link.send(report({0x55, 0x55, 0x00}));
    QCOMPARE(link.poll(1), report({0x55, 0x02, 0x01}));
    link.send(data_report(1));
    QCOMPARE(link.poll(10), QByteArray());
    link.send(data_report(2));
    // The device has the report once the write's cost is over.
    const qint64 second = emu::receiver().entries(emu::LogEntry::Written).last().time_us + c.io_cost_us;
    QCOMPARE(link.poll(10), report({0x55, 0x60, 0x01}));
    QCOMPARE(link.poll(300), report({0x55, 0x60, 0x00}));
    const QList<emu::LogEntry> reads = emu::receiver().entries(emu::LogEntry::Read);
    QCOMPARE(reads.at(1).time_us - second, qint64(500));
    QCOMPARE(reads.at(2).time_us - second, qint64(200500));
    // Sent only after the clearing report 0x60 0x00 has been read. Data sent while the warning
    // stands would be recorded as a violation, which the end of this test rules out.
    link.send(data_report(3));
    QCOMPARE(link.poll(10), report({0x55, 0x60, 0x01}));
    QCOMPARE(link.poll(10000), QByteArray()); // never cleared
    QVERIFY(emu::receiver().violations().isEmpty());
}

void TestEmuHid::data_during_warning_is_a_violation()
{
    emu::Config &c = emu::receiver().config();
    c.rx.upgrade.enter_answers = {emu::Answer{1, 0}};
    // Raised at once after the first data report and kept up for 100 ms. The poll for it takes at
    // most about 1 ms, so the second data report falls well inside the warning.
    c.rx.upgrade.warnings = {emu::Warning{1, 0x01, 0, 100000}};
    Link link;
    link.send(report({0x55, 0x55, 0x00}));
    link.poll(1);
    link.send(data_report(1));
    QCOMPARE(link.poll(1), report({0x55, 0x60, 0x01}));
    link.send(data_report(2)); // the host ignored the warning
    QCOMPARE(emu::receiver().violations().size(), 1);
    QVERIFY(emu::receiver().violations().first().contains(QStringLiteral("warning")));
}

void TestEmuHid::unplug_after_data_report()
{
    emu::Config &c = emu::receiver().config();
    c.rx.upgrade.enter_answers = {emu::Answer{1, 0}};
    c.unplug_after_data_reports = 2;
    Link link;
    link.send(report({0x55, 0x55, 0x00}));
    link.poll(1);
    QCOMPARE(link.send(data_report(1)), 64);
    // The write that triggers the unplug still succeeds and its report is counted. The loss shows
    // from the next call on, where both reading and writing give -1.
    QCOMPARE(link.send(data_report(2)), 64);
    int n = 0;
    link.take(&n);
    QCOMPARE(n, -1);
    QCOMPARE(link.send(data_report(3)), -1);
    QCOMPARE(emu::receiver().data_reports(emu::RX), 2);
    QVERIFY(!hid_enumerate(0x10D6, 0xB011));
    QCOMPARE(emu::receiver().events(QStringLiteral("unplug")).size(), 1);
}

void TestEmuHid::restart_installs_version_and_drops_off_bus()
{
    emu::Config &c = emu::receiver().config();
    // With an expected size of 0 the upgrade needs no data: the start command alone brings the
    // verdict, which keeps this test about the restart.
    c.tx2.upgrade.expected_size = 0;
    c.tx2.upgrade.version_after_restart = emu::Version{1, 0, 0, 4};
    c.rx.upgrade.version_after_restart = emu::Version{9, 9, 9, 9}; // not upgraded: stays
    c.restart_offline_us = 2000000;
    {
        Link link;
        link.send(report({0x55, 0x55, 0x02}));
        QCOMPARE(link.poll(10), report({0x55, 0x02, 0x01}));
        link.send(report({0x55, 0x41, 0x01}));
        QCOMPARE(link.poll(10), report({0x55, 0x01, 0x01}));
        // A good verdict does not change the version yet; the new one takes effect with the
        // restart command 0x72.
        QCOMPARE(emu::receiver().version(emu::TX2), (emu::Version{1, 0, 0, 3}));
        link.send(report({0x55, 0x72, 0x00}));
        int n = 0;
        link.take(&n);
        QCOMPARE(n, -1); // the old handle died with the restart
    }
    QCOMPARE(emu::receiver().restarts(), 1);
    QCOMPARE(emu::receiver().version(emu::TX2), (emu::Version{1, 0, 0, 4}));
    QCOMPARE(emu::receiver().version(emu::RX), (emu::Version{1, 0, 0, 3}));
    QVERIFY(!hid_enumerate(0x10D6, 0xB011));
    // The restart lies slightly more than these 2000 ms back once the clock has moved, so the
    // offline time of 2000000 us is over. The earlier handle stays dead and a new one has to be
    // opened.
    clock->clock().advance_ms(2000);
    Link back;
    QVERIFY(back.dev);
    back.send(report({0x55, 0x48, 0x0D, 0x02}));
    QCOMPARE(back.poll(10), report({0x55, 0x0D, 0x00, 1, 0, 0, 4}));
}

void TestEmuHid::reset_invalidates_old_handles()
{
    Link link;
    emu::receiver().reset();
    QCOMPARE(emu::receiver().open_handles(), 0);
    // A write on a handle from before the reset is refused and leaves no trace in the fresh log.
    QCOMPARE(link.send(report({0x55, 0x5E, 0x00, 0x03})), -1);
    QVERIFY(emu::receiver().written().isEmpty());
    // Closing it later is fine and not counted.
}

// Three sets on one bus: listed one after another under paths and serial
// numbers of their own; each answers with its own devices, on its own
// handles, into its own log; a smaller count takes the last ones away.
void TestEmuHid::many_receivers_each_a_set_of_its_own()
{
    // These are separate emu::Receiver objects, each with its own configuration, counters and log.
    // The second_receiver setting differs: it adds a silent device inside one such object, under
    // an "rx2:" path.
    emu::set_receiver_count(3);
    QCOMPARE(emu::receiver_count(), 3);
    QVERIFY(&emu::receiver(0) == &emu::receiver());
    emu::receiver(1).config().rx.version = {2, 0, 0, 1};
    emu::receiver(2).config().rx.version = {3, 0, 0, 1};
    // The third set answers after 5 ms instead of 1 ms. Its query is written first but its answer
    // is read last, so a mix-up of the two sets' answers or timing would show.
    emu::receiver(2).config().rx.version_reply.delay_us = 5000;

    QStringList expected;
    for (const char *set : {"", "set2:", "set3:"})
        for (int i = 0; i < 3; ++i)
            expected << QStringLiteral("emu-hidraw:10d6:b011:%1if%2 %2 ff00:0001").arg(QLatin1String(set)).arg(i);
    QCOMPARE(listed(), expected);
    hid_device_info *list = hid_enumerate(emu::kVendorId, emu::kProductId);
    QStringList serials;
    for (hid_device_info *i = list; i; i = i->next)
        serials << QString::fromWCharArray(i->serial_number);
    hid_free_enumeration(list);
    QCOMPARE(serials, QStringList({"EMU0001", "EMU0001", "EMU0001", "EMU0002", "EMU0002", "EMU0002", "EMU0003",
                                   "EMU0003", "EMU0003"}));

    hid_device *third = open_listed("emu-hidraw:10d6:b011:set3:if2");
    hid_device *second = open_listed("emu-hidraw:10d6:b011:set2:if2");
    QVERIFY(third && second);
    const QByteArray query = emu::report({0x55, 0x5E, 0x00, 0x03});
    for (hid_device *dev : {third, second})
        QCOMPARE(hid_write(dev, reinterpret_cast<const unsigned char *>(query.constData()), 64), 64);
    unsigned char buf[64];
    QCOMPARE(hid_read_timeout(second, buf, 64, 100), 64);
    // Only the first six bytes are compared: header, code and the four version bytes that tell the
    // sets apart.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(buf), 6), emu::report({0x55, 0x5E, 2, 0, 0, 1}, 6));
    QCOMPARE(hid_read_timeout(third, buf, 64, 100), 64);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(buf), 6), emu::report({0x55, 0x5E, 3, 0, 0, 1}, 6));
    wchar_t serial[32];
    QCOMPARE(hid_get_serial_number_string(third, serial, 32), 0);
    QCOMPARE(QString::fromWCharArray(serial), QString("EMU0003"));

    QVERIFY(emu::receiver(0).written().isEmpty());
    QCOMPARE(emu::receiver(1).written(), QList<QByteArray>{query});
    QCOMPARE(emu::receiver(2).written(), QList<QByteArray>{query});
    QCOMPARE(emu::receiver(1).open_handles(), 1);
    QCOMPARE(emu::receiver(0).open_handles(), 0);

    // One set unplugged: only its entries go, only its handle dies.
    emu::receiver(1).unplug();
    // Three sets of three interfaces less the unplugged one leave six entries.
    QCOMPARE(listed().size(), 6);
    QCOMPARE(hid_write(second, reinterpret_cast<const unsigned char *>(query.constData()), 64), -1);
    QCOMPARE(hid_write(third, reinterpret_cast<const unsigned char *>(query.constData()), 64), 64);
    hid_close(second);
    hid_close(third);
    QCOMPARE(emu::receiver(2).closes(), 1);
    QVERIFY(emu::receiver(2).violations().isEmpty());

    // Reset gives a further receiver its own serial number back.
    emu::receiver(2).config().serial = QStringLiteral("X");
    emu::receiver(2).reset();
    QCOMPARE(emu::receiver(2).config().serial, QString("EMU0003"));
    // Shrinking the count drops the sets from the end, so the one left is receiver(0) with its
    // three interfaces.
    emu::set_receiver_count(1);
    QCOMPARE(emu::receiver_count(), 1);
    QCOMPARE(listed().size(), 3);
}

// Provides a main() with a QCoreApplication and no GUI. The moc file has to be included below
// because the Q_OBJECT class is defined in a .cpp and not in a header.
QTEST_GUILESS_MAIN(TestEmuHid)
#include "test_emu_hid.moc"
