#ifndef RX_TESTBED_H
#define RX_TESTBED_H

// The receiver as the kernel shows it, in user space: a umockdev test bed
// (sysfs tree, udev properties, /dev/hidrawN nodes) that the system's
// libhidapi-hidraw enumerates and opens as it would a plugged-in receiver,
// and a model of the receiver behind the nodes that answers its protocol.
//
// The test bed lives in the process that creates it. The product talks to it
// through libumockdev-preload: either in this very process, started with
// LD_PRELOAD (see preload_library()), or in a child started with LD_PRELOAD
// and UMOCKDEV_DIR = root_dir().
//
//   sysrx::Config c;
//   c.expected_size = image.size();          // then the verdict 55 01 01
//   sysrx::Testbed rx(c);
//   QVERIFY2(rx.ok(), qPrintable(rx.error()));
//   ... the product enumerates 10d6:b011 and opens /dev/hidraw2 ...
//   QCOMPARE(rx.image(sysrx::RX), image);
//
// What it describes: USB device 10d6:b011 in port 1-4 (Placement) with
// `interfaces` HID interfaces (1-4:1.0, 1-4:1.1, ...), each a hid device whose
// report descriptor is one vendor collection (usage page 0xFF00, usage 1) with
// report ID 0x55 and 63-byte input and output reports, each with its node
// hidraw0, hidraw1, ... The last node of three, hidraw2, carries the protocol;
// the others take writes and never answer. The USB device has the serial
// number 0123456789 (its sysfs attribute `serial` and its hid devices'
// HID_UNIQ, where hidapi reads it), or none.
//
// Plugged in again: the receiver can leave the bus and come back, in the same
// port or another, under new node names, as a receiver does after a restart
// or a replug (the kernel gives it new hidraw numbers when the old ones are
// still taken, and new hid device numbers always):
//
//   sysrx::Testbed rx;                        // hidraw0..2 in port 1-4
//   ... list it: path /dev/hidraw2, port 1-4 ...
//   QVERIFY2(rx.replug(), qPrintable(rx.error()));
//   QCOMPARE(rx.node(), QStringLiteral("/dev/hidraw5"));  // 3..5, same port
//   sysrx::Placement elsewhere = rx.placement();
//   elsewhere.port = QStringLiteral("1-5");
//   elsewhere.first_node = 6;
//   QVERIFY(rx.replug(elsewhere));          // hidraw6..8 in port 1-5
//
// or, by itself, at its own restart command (Config::restart_off_bus_ms).
// A node name is made once per test bed: umockdev keeps a node's device side
// until the test bed goes, so a plugging under a name made before fails.
// It is one receiver: it is in one port at a time. A second receiver joins
// the same bus with Testbed(config, first).
//
// Each node is a pseudo-terminal in raw mode: a byte stream, not a report
// queue. The model cuts what it reads into 64-byte reports and writes every
// answer whole, with one write. Answers due while no handle is open on the
// node are dropped, and a node opened afresh has nothing to read, as with
// hidraw (a close is noticed within about 5 ms).
//
// Not modelled: a restart command (55 72) is counted, but unless
// restart_off_bus_ms says otherwise the receiver stays on the bus (with
// rx_version_after_restart, if set); hidapi's string getters on an open handle
// fail (umockdev does not fake fstat() for the node), the product uses none.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sysrx {

enum Target { RX = 0, TX1 = 1, TX2 = 2 };

using Version = std::array<quint8, 4>;

struct Transmitter
{
    bool connected = true;
    Version version = {1, 0, 0, 3};
    quint8 connection_index = 1;  // the answer to the 0x6A lookup
};

// A flow-control warning: 55 60 value after a data report, 55 60 00 later.
// The model cannot see when the host reads it, so it does not judge whether
// data came during a warning; the reports' times tell.
struct Warning
{
    int after_report = 1;        // 1-based data report of the transfer
    quint8 value = 1;
    int delay_us = 0;
    int clear_after_us = 20000;  // -1: never cleared
};

// Where the receiver is plugged in, and under which names.
struct Placement
{
    // The USB device's name in sysfs: the bus, '-', the port chain. "1-4" is
    // port 4 of bus 1's root hub, "1-4.2" port 2 of a hub in that port (the
    // hub is a bare folder, not a device). hid_api's port of the receiver.
    QString port = QStringLiteral("1-4");
    // Its USB serial number; empty: it has none (no sysfs attribute
    // `serial`, an empty HID_UNIQ).
    QString serial = QStringLiteral("0123456789");
    // Its first interface's node is /dev/hidraw<first_node>, the others
    // follow it.
    int first_node = 0;
};

struct Config
{
    int interfaces = 3;  // 1..3 nodes; only the third one answers
    // Where it is on the bus at first (or at the first plug()).
    Placement placement;
    Version rx_version = {1, 0, 0, 3};
    quint8 rx_version_reply = 0x5E;
    Transmitter tx1 = {true, {1, 0, 0, 3}, 1};
    Transmitter tx2 = {true, {1, 0, 0, 3}, 2};
    int answer_delay_us = 1000;   // versions, lookup, enter
    // The host's write of a report returns only once the model has taken it
    // and written what is due at once (with answer_delay_us = 0: the answer).
    // So the answer is waiting when the host reads right after its command,
    // as when its thread is held up between the two.
    bool answer_before_write_returns = false;
    // Bytes collected by an upgrade before the verdict; -1: no verdict ever.
    qint64 expected_size = -1;
    quint8 verdict = 1;
    int verdict_delay_us = 1000;
    std::vector<Warning> warnings;
    // After a restart command for the receiver (55 72 00) it reports this
    // version, as a receiver does once its new image runs; unset: unchanged.
    std::optional<Version> rx_version_after_restart;
    // Unplugged right after this many data reports of a transfer; -1: never.
    // Every node is closed on the device side (open handles fail from then
    // on) and the devices leave sysfs (a new enumeration finds nothing).
    int unplug_after_data_reports = -1;
    // false: the test bed starts without the receiver; plug() brings it.
    bool plugged = true;
    // A restart command for the receiver (55 72 00) takes it off the bus at
    // once, as pull() does (its removal announced), and it comes back this
    // many milliseconds later as replug() brings it: in the same port, under
    // the next new nodes. -1: it stays on the bus.
    int restart_off_bus_ms = -1;
};

// One report as it crossed a node.
struct Report
{
    enum Kind { Written, Delivered, Dropped };
    qint64 time_us = 0;  // since the test bed was made
    Kind kind = Written;
    int interface = 0;
    QByteArray bytes;  // 64 bytes
    int node = 0;      // hidraw<node>
};

class Testbed
{
public:
    explicit Testbed(const Config &config = Config());
    // A second receiver on the same bus (the same root_dir()), with its own
    // model, nodes and placement: give it another port and nodes that do not
    // meet the first one's (placement.first_node). It must go before `beside`.
    Testbed(const Config &config, Testbed &beside);
    ~Testbed();
    Testbed(const Testbed &) = delete;
    Testbed &operator=(const Testbed &) = delete;

    bool ok() const;
    QString error() const;

    // What a child process needs: LD_PRELOAD=<preload_library()> and
    // UMOCKDEV_DIR=<root_dir()>. The preload value is umockdev's library;
    // under the sanitizers the AddressSanitizer runtime comes before it.
    QString root_dir() const;
    static QString preload_library();
    // Whether this process runs with the preload library.
    static bool in_mock_environment();
    // Starts this program again with the preload library in front when it
    // runs without it (call first in main); returns only when it runs with it.
    static void run_under_preload(char **argv);

    // The receiver comes onto the bus (a test bed made with plugged = false,
    // or after pull()): its devices and nodes appear, and each is announced to
    // udev monitors ("add"). The first time as Config::placement says; later
    // where it was last, under the next new nodes. False (see error()) while
    // it is on the bus.
    // The announcements of plug() and pull() reach the monitors only from a
    // process that runs with the preload library (run_under_preload): umockdev
    // looks the devices up through it.
    // plug(), pull() and replug() may be called from any one thread; the
    // model's own comings and goings (restart_off_bus_ms) wait for them.
    bool plug();
    // As plug(), in `where`; false also when one of its nodes was made before.
    bool plug(const Placement &where);
    // The receiver is pulled out: the removal of each node is announced
    // ("remove"), then it goes as with unplug_after_data_reports: its devices
    // leave sysfs, its nodes leave /dev, open handles fail. Nothing when it is
    // not on the bus.
    void pull();
    // pull(), then plug(): the receiver goes away and comes back at once in
    // the same port, with the same serial number, under new nodes (after
    // hidraw0..2: hidraw3..5). The host sees it as after a restart: another
    // path, the same port.
    bool replug();
    // pull(), then plug(where).
    bool replug(const Placement &where);
    // Where the receiver is, or was last.
    Placement placement() const;
    // That plugging's node of an interface: "/dev/hidraw5", the path hidapi
    // lists for the receiver with three interfaces.
    QString node(int interface = 2) const;
    bool on_bus() const;

    // Waits on the real clock until `done` holds or `ms` have passed.
    bool wait_for(const std::function<bool()> &done, int ms) const;

    // Since the test bed was made, over every plugging. events() says when
    // the receiver came onto the bus ("on the bus in port 1-4 as
    // hidraw3..5") and when it left ("unplug").
    QList<Report> reports() const;
    QList<QByteArray> written(int interface = 2) const;
    QList<QByteArray> delivered() const;
    QByteArray image(Target t) const;
    int data_reports(Target t) const;
    int restarts() const;
    int dropped() const;      // answers due while no handle was open
    // Of the current (or last) plugging's node of the interface.
    int opens(int interface = 2) const;
    int open_handles(int interface = 2) const;
    bool unplugged() const;   // pulled out (or by the model) and not back yet
    QStringList events() const;
    QStringList violations() const;
    // Everything as text, for failure messages.
    QString dump() const;

    // 64 bytes: the given ones, zero-filled.
    static QByteArray report(std::initializer_list<int> bytes);

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace sysrx

#endif // RX_TESTBED_H
