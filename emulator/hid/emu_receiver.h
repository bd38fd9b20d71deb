#ifndef EMU_RECEIVER_H
#define EMU_RECEIVER_H

// The emulated receiver behind the hidapi functions of this library.
//
// This library defines every function of hidapi.h. A program linked with it
// instead of the system hidapi talks to one emulated receiver (USB 10d6:b011)
// and, through it, to two emulated transmitters. Test code (and the demo)
// shapes the devices through emu::receiver().config() and reads back what
// crossed the link from emu::receiver().log().
//
// Time: the model runs on Clock (utilities/clock.h). Every hid_read,
// hid_read_timeout and hid_write first costs Config::io_cost_us of clock time
// (Clock::sleep_us), so a poll loop on a test's VirtualClock moves time forward and
// reaches its deadline. Answers are scheduled at "time of the request +
// delay"; a non-blocking read returns only the reports that are due, a
// blocking read sleeps (on the clock) until the next report is due.
//
// Everything here is meant for one thread at a time (a mutex keeps the model
// whole if a second thread does call in).
//
// Typical test:
//
//   ScopedVirtualClock clock;
//   emu::Receiver &rx = emu::receiver();
//   rx.reset();
//   rx.config().tx1.version = {1, 2, 3, 4};
//   rx.config().tx2.connected = false;          // answers V1.0.0.0
//   ... run the code under test ...
//   QCOMPARE(rx.written().at(0), emu::report({0x55, 0x48, 0x0D, 0x01}));

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <array>
#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

namespace emu {

// Size of every report on the link: the report number 0x55 and 63 bytes.
constexpr int kReportSize = 64;
// Vendor and product id of the receiver.
constexpr unsigned short kVendorId = 0x10D6;
constexpr unsigned short kProductId = 0xB011;

// Four version bytes a.b.c.d.
using Version = std::array<quint8, 4>;

// Devices that can be upgraded: the receiver itself and its transmitters.
enum Target { RX = 0, TX1 = 1, TX2 = 2 };

// Builds a report: the given bytes, zero-filled to `size` bytes.
QByteArray report(std::initializer_list<int> bytes, int size = kReportSize);

// How the receiver answers one kind of request.
struct ReplyStyle
{
    bool silent = false;       // the request gets no answer (stray reports are still sent)
    qint64 delay_us = 1000;    // the answer is due this long after the request
    quint8 header = 0x55;      // byte 0 of the answer; anything else makes a broken report
    QList<QByteArray> stray;   // reports sent just before the answer, in this order (zero-filled to 64)
};

// One answer that the receiver sends a while after a request.
struct Answer
{
    int value = 1;             // byte 2 of the answer
    qint64 delay_us = 1000;    // after the request
};

// A flow-control warning (reply code 0x60) raised during an image transfer.
struct Warning
{
    int after_report = 1;          // raised after this data report of the transfer (1 = the first)
    quint8 value = 1;              // non-zero warns; 0 sends a bare "cleared" report
    qint64 delay_us = 0;           // due this long after that data report
    qint64 clear_after_us = 100000; // the clearing report 0x60 00 follows this long after; -1: never
};

// Any report, sent a while after a chosen data report of a transfer.
struct Injection
{
    int after_report = 1;
    QByteArray bytes;              // sent as given, zero-filled to 64 (byte 0 may be anything)
    qint64 delay_us = 0;
};

// How one device goes through an upgrade.
//
// The enter command (0x55 with the target) is answered with reply code 0x02:
// the first `unanswered_enters` enter commands are ignored; every later one
// is answered with all of `enter_answers` (each due at its own delay after
// that command). An answer with value 1 starts the transfer when it is due.
// The receiver then collects data reports (for a transmitter only after the
// start command 0x41 01) until `expected_size` bytes have arrived (63 per
// report), and then sends the verdict 0x01 `verdict`. A restart command 0x72
// after a verdict of 1 installs `version_after_restart`, if set.
struct UpgradeScript
{
    int unanswered_enters = 0;
    std::vector<Answer> enter_answers {Answer{1, 1000}};
    qint64 expected_size = -1;     // bytes of image to wait for; -1: never judges the image
    std::vector<Warning> warnings;
    std::vector<Injection> injections;
    int verdict = 1;               // value of the verdict 0x01; -1: no verdict at all
    // The verdict of the device's n-th transfer since reset (0-based); a
    // transfer past the end of the list gets `verdict`.
    std::vector<int> verdicts;
    // The next this many yeses are lost on the way: the device enters upgrade
    // mode, but the host never reads its 55 02 01.
    int lose_yes = 0;
    qint64 verdict_delay_us = 1000; // after the data report that completes the image
    std::optional<Version> version_after_restart;
};

struct TransmitterConfig
{
    // A transmitter that is not connected answers the version query with
    // V1.0.0.0 and is not in the receiver's list (the 0x6A lookup answers 0).
    bool connected = true;
    Version version {1, 0, 0, 3};
    quint8 version_byte2 = 0x00;   // byte 2 of the version answer (the host does not read it)
    ReplyStyle version_reply;      // answer to 0x48 0x0D n: 55 0D byte2 a b c d
    int connection_index = 1;      // value of the 0x6A answer when connected (1 or 2 = listed)
    ReplyStyle lookup_reply;       // answer to 0x6A: 55 6A index
    UpgradeScript upgrade;
    // After a restart of the receiver the transmitter joins it again this
    // long later; until then it answers as not connected. -1: never again.
    qint64 rejoin_after_restart_us = 0;
};

struct ReceiverConfig
{
    Version version {1, 0, 0, 3};
    quint8 version_reply_code = 0x5E; // byte 1 of the answer to 0x5E 00 03
    ReplyStyle version_reply;         // answer: 55 code a b c d
    UpgradeScript upgrade;
};

// A further entry of the receiver in hid_enumerate's list, like a second
// top-level collection of one interface. It is listed after the receiver's
// interfaces with the path of interface `interface_number` (opening that path
// opens the interface as usual). With `own_path` it has a path of its own
// instead, as every collection has on Windows; a handle opened on that path is
// logged like any other and never answered.
struct ExtraEntry
{
    int interface_number = 0;
    unsigned short usage_page = 0xFF00;
    unsigned short usage = 0x0001;
    bool own_path = false;
};

// A second receiver on the bus: it lists the same interfaces (same interface
// numbers, usage page and usage) under paths of its own, either all after the
// first receiver's entries or interleaved with them (first's if0, second's
// if0, first's if1, ...). Its handles open; what is written to them is logged
// and never answered.
enum class SecondReceiver { None, After, Interleaved };

struct Config
{
    // Presence on the bus.
    bool plugged = true;            // false: hid_enumerate lists nothing, opens fail
    int interfaces = 3;             // interfaces listed for the receiver, in this order
    // The order the interfaces are listed in (each number below `interfaces`
    // once); empty: 0, 1, 2, ... The second receiver lists them alike.
    QList<int> interface_order;
    // Whether the entries carry their interface number; false: -1, as
    // platforms that do not give it list them.
    bool numbered_interfaces = true;
    QList<ExtraEntry> extra_entries; // listed after the interfaces, in this order
    SecondReceiver second_receiver = SecondReceiver::None;
    // USB serial numbers of the receiver and of the second receiver, in every
    // entry each lists and behind its handles. Empty: the device has none
    // (serial_number is NULL in its entries).
    QString serial = QStringLiteral("EMU0001");
    QString second_serial = QStringLiteral("EMU0002");
    int answering_interface = 2;    // the one that carries the protocol (0-based); others never answer
    int input_buffer_reports = 64;  // reports an open handle holds before new ones are dropped

    // Failures of the library calls.
    bool init_fails = false;        // hid_init returns -1
    bool open_fails = false;        // hid_open_path / hid_open return NULL
    bool write_fails = false;       // hid_write returns -1 with write_error
    QString write_error = QStringLiteral("Broken pipe");

    // Time.
    qint64 io_cost_us = 5;          // clock time every read or write costs

    // Reports the device sent just as the host opened it: the next handle
    // opened on the answering interface finds them waiting (then the list is
    // emptied).
    QList<QByteArray> waiting_at_open;

    // Unplugging during a session: after this many written reports (all
    // kinds, counted since reset) or data reports of transfers; -1: never.
    int unplug_after_writes = -1;
    int unplug_after_data_reports = -1;

    // After a restart command the receiver is off the bus for this long.
    qint64 restart_offline_us = 0;
    // The next this many restart commands are ignored (logged "restart ignored").
    int ignore_restarts = 0;
    // Upgrade mode survives an unplug and a restart: a device that was taking
    // data goes on taking every report as data.
    bool mode_survives_reset = false;

    ReceiverConfig rx;
    TransmitterConfig tx1;
    TransmitterConfig tx2;

    Config() { tx2.connection_index = 2; }
};

// One line of the link's history.
struct LogEntry
{
    enum Kind {
        Written,      // a report the host wrote (bytes as handed to hid_write)
        Read,         // a report the host read (bytes as delivered, length = hid_read's count)
        WriteFailed,  // hid_write returned -1 (bytes as handed over)
        ReadFailed,   // hid_read returned -1 (device gone, or a blocking read that could never return)
        Event,        // anything else; see `note`: "open", "close", "nonblocking 0/1", "unplug", "restart", "stall", ...
        Sent          // a report the device sent (in Receiver::sent() only): note "test" when the test queued it, "dropped" when no handle took it
    };
    qint64 time_us = 0;    // Clock::now_us() when it happened
    Kind kind = Event;
    int interface = -1;    // interface of the handle, -1 when none
    bool second_receiver = false; // the handle is on the second receiver (Config::second_receiver)
    QByteArray bytes;
    QString note;
};

// What the device is doing: taking commands, waiting for a transmitter's
// start command, taking every report as data, or judging an image.
enum class Mode { Normal, AwaitStart, Receiving, Judging };

// One transfer as the device saw it: from the yes that put it into upgrade
// mode to its verdict. A device entered again gets a new one; the old stays.
struct Transfer
{
    Target target = RX;
    QByteArray image;          // data bytes received (63 per report)
    int reports = 0;           // data reports received
    qint64 entered_us = 0;     // when upgrade mode began
    qint64 completed_us = -1;  // when the last expected byte arrived; -1: not (yet)
    qint64 judged_us = -1;     // when the verdict went out; -1: not (yet)
    int verdict = -1;          // the verdict sent; -1: none
    bool complete = false;     // expected_size bytes arrived
};

class Model;

class Receiver
{
public:
    // Back to a fresh receiver with the default Config: empty log, no open
    // handles (handles still held by the caller become invalid), counters 0.
    void reset();

    Config &config();

    // History of the link since reset() or clear_log().
    const QList<LogEntry> &log() const;
    void clear_log();
    // Only the reports, in order: written ones (incl. those to other
    // interfaces and to the second receiver; see log() for the handle) and
    // those read.
    QList<QByteArray> written() const;
    QList<QByteArray> read() const;
    // Entries of one kind, or Event entries with this note.
    QList<LogEntry> entries(LogEntry::Kind kind) const;
    QList<LogEntry> events(const QString &note) const;
    // The whole log as text, one entry a line (for failure messages).
    QString dump() const;

    // What the devices received and how the session went.
    QByteArray image(Target target) const;      // data bytes of the last transfer to it (63 per report)
    int data_reports(Target target) const;      // data reports of that transfer
    int enter_commands(Target target) const;    // enter commands addressed to it since reset/restart
    bool upgrading() const;                     // a transfer is accepted and not yet judged
    Mode mode() const;                          // what the device does with the next write
    Target mode_target() const;                 // the device of the transfer under way (or the last one)
    qint64 bytes_to_come() const;               // bytes the device still expects in Receiving; -1: not receiving or no limit
    QList<Transfer> transfers() const;          // every transfer since reset, in order
    QList<LogEntry> sent() const;               // every report the device sent, when it was due, since reset
    Version version(Target target) const;       // what a version query reports now
    QStringList violations() const;             // writes the receiver did not expect, in plain words
    int restarts() const;

    // Library bookkeeping.
    int init_calls() const;
    int exit_calls() const;
    int enumerations() const;                   // lists handed out by hid_enumerate
    int enumerations_freed() const;             // lists given back with hid_free_enumeration
    int enumerations_outstanding() const;       // handed out and not freed
    int opens() const;                          // successful hid_open / hid_open_path (second receiver too)
    int closes() const;                         // hid_close of a valid handle
    int open_handles() const;
    int empty_reads() const;                    // reads that returned 0 (not in the log)
    int stalled_reads() const;                  // blocking reads that could never return (returned -1)
    int dropped_reports() const;                // reports lost: no handle open, or a full buffer

    // Driving the device from the test.
    // Sends a report (zero-filled to 64) `delay_us` from now.
    void queue_input(const QByteArray &report, qint64 delay_us = 0);
    // Runs `action` on the model `delay_us` from now (e.g. unplug at a time).
    void schedule(qint64 delay_us, std::function<void(Receiver &)> action);
    // Takes the receiver off the bus now: open handles fail, nothing is listed.
    void unplug();
    // Puts it back (open handles stay dead; the host must open again).
    void plug();

    // Called after every report written to the answering interface, with its
    // bytes, after the model has handled it.
    std::function<void(Receiver &, const QByteArray &written)> on_write;
    // Called before a report written to the answering interface is handled
    // (and after what was due by then has arrived): what it queues or does
    // is there before the write. An unplug here fails the write.
    std::function<void(Receiver &, const QByteArray &about_to_write)> before_write;

    Receiver();
    ~Receiver();
    Receiver(const Receiver &) = delete;
    Receiver &operator=(const Receiver &) = delete;

private:
    friend class Model;
    friend void set_receiver_count(int count);
    Model *d;
};

// The one receiver of the process. There is exactly one: hidapi's functions
// are plain C functions with no context of their own, so every hid_open of a
// process reaches the same model (a second receiver on the bus is
// Config::second_receiver). Several jobs in one process run one after
// another, with reset() between them.
Receiver &receiver();

// Many receivers on the bus, each a set of its own (its own transmitters,
// configuration, timing, log and handles): receiver(0) is receiver(), the
// others are receiver(1) .. receiver(count - 1). A new one comes reset, with
// the serial number EMU0002, EMU0003, ... (its index + 1; reset() gives it
// back) and its interfaces under paths of their own,
// emu-hidraw:10d6:b011:set<index + 1>:ifN. They are listed after the first
// receiver, one after another. A smaller count removes the last ones (their
// handles with them); 1 leaves receiver() alone. The library's bookkeeping
// of init calls and enumerations is the first receiver's.
void set_receiver_count(int count);
int receiver_count();
Receiver &receiver(int index);

} // namespace emu

#endif // EMU_RECEIVER_H
