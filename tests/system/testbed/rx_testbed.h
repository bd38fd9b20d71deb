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
// What it describes: USB device 10d6:b011 with `interfaces` HID interfaces
// (1-4:1.0, 1-4:1.1, ...), each a hid device whose report descriptor is one
// vendor collection (usage page 0xFF00, usage 1) with report ID 0x55 and
// 63-byte input and output reports, each with its node hidraw0, hidraw1, ...
// The last node of three, hidraw2, carries the protocol; the others take
// writes and never answer.
//
// Each node is a pseudo-terminal in raw mode: a byte stream, not a report
// queue. The model cuts what it reads into 64-byte reports and writes every
// answer whole, with one write. Answers due while no handle is open on the
// node are dropped, and a node opened afresh has nothing to read, as with
// hidraw (a close is noticed within about 5 ms).
//
// Not modelled: a restart command (55 72) is counted, but the receiver stays
// on the bus (with rx_version_after_restart, if set); hidapi's string getters on an open handle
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

struct Config
{
    int interfaces = 3;  // 1..3 nodes; only the third one answers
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
};

// One report as it crossed a node.
struct Report
{
    enum Kind { Written, Delivered, Dropped };
    qint64 time_us = 0;  // since the test bed was made
    Kind kind = Written;
    int interface = 0;
    QByteArray bytes;  // 64 bytes
};

class Testbed
{
public:
    explicit Testbed(const Config &config = Config());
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

    // The receiver comes onto the bus (a test bed made with plugged = false):
    // its devices and nodes appear, and each is announced to udev monitors
    // ("add"). Once per test bed; false (see error()) otherwise.
    // The announcements of plug() and pull() reach the monitors only from a
    // process that runs with the preload library (run_under_preload): umockdev
    // looks the devices up through it.
    bool plug();
    // The receiver is pulled out: the removal of each node is announced
    // ("remove"), then it goes as with unplug_after_data_reports.
    void pull();

    // Waits on the real clock until `done` holds or `ms` have passed.
    bool wait_for(const std::function<bool()> &done, int ms) const;

    QList<Report> reports() const;
    QList<QByteArray> written(int interface = 2) const;
    QList<QByteArray> delivered() const;
    QByteArray image(Target t) const;
    int data_reports(Target t) const;
    int restarts() const;
    int dropped() const;      // answers due while no handle was open
    int opens(int interface = 2) const;
    int open_handles(int interface = 2) const;
    bool unplugged() const;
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
