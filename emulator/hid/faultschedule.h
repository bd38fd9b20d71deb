#ifndef EMU_FAULTSCHEDULE_H
#define EMU_FAULTSCHEDULE_H

// Faults for the emulated receiver as a value: a list of (trigger, action)
// that prints as one line and parses back, so that a randomized run can be
// replayed from its line.
//
//   @t+1500000 unplug; @w7 stray=550201; @d:TX1#3 verdict:TX1=0
//
// A trigger is a time (`@t+US`, microseconds after the schedule is armed),
// the n-th report written to the receiver (`@wN`, 1-based, counted from the
// arming; the action runs before that write is handled, so a report it
// queues is waiting when the write goes out), or a device's n-th data report
// of a transfer (`@d:DEV#N`, after the device has taken it; the first time
// only). An action is `kind`, `kind:DEV`, `kind=VALUE` or `kind:DEV=VALUE`
// (see Fault::Kind for each).

#include "emu_receiver.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

namespace emu {

struct Fault
{
    enum class Trigger { Time, Write, Data };
    enum class Kind {
        Unplug,        // unplug: off the bus now (open handles die)
        Replug,        // replug: back on the bus
        Stray,         // stray=HEX: the device sends this report now (zero-filled to 64)
        StrayAtOpen,   // stray-at-open=HEX: the report waits for the host in the next link it opens
        WriteFail,     // write-fail: every write fails from now
        TxAway,        // tx-away:TXn=US: the transmitter is not connected for US microseconds
        SilentVersion, // silent-version:DEV: the device's version query goes unanswered
        SilentLookup,  // silent-lookup:TXn: the connection lookup goes unanswered
        EnterIgnore,   // enter-ignore:DEV=N: the next N enter commands get no answer
        EnterDelay,    // enter-delay:DEV=US: the enter command is answered this late
        EnterRefuse,   // enter-refuse:DEV: the enter command is answered 0
        LoseYes,       // lose-yes:DEV: the next yes puts the device into upgrade mode but never reaches the host
        ExpectFewer,   // expect-fewer:DEV=BYTES: the device takes BYTES fewer than the image as the whole image
        Verdict,       // verdict:DEV=V: the device's verdict (0 bad, -1 none)
        VerdictDelay,  // verdict-delay:DEV=US: the verdict comes this long after the last byte
        Warn,          // warn=US: the device warns now (55 60 01) and clears US later (-1: never)
        Rejoin,        // rejoin:TXn=US: after a restart the transmitter joins again US later (-1: never)
        Offline,       // offline=US: after a restart the receiver is off the bus this long
        IgnoreRestart, // ignore-restart: the next restart command is ignored
        ModeSurvives,  // mode-survives: upgrade mode survives an unplug or a restart
        Index,         // index:TXn=V: the transmitter's connection index
        RxCode,        // rx-code=V: the reply code of the receiver's version answer
        WrongVersion   // wrong-version:DEV=D: a good image installs V1.0.0.D at the restart instead
    };

    Trigger trigger = Trigger::Time;
    qint64 at = 0;           // microseconds, or the write's or data report's number
    Target trigger_device = RX;  // of a Data trigger
    Kind kind = Kind::Unplug;
    Target device = RX;      // the device the action concerns
    qint64 value = 0;
    QByteArray bytes;        // of a Stray

    QString text() const;
    bool operator==(const Fault &o) const;
};

class FaultSchedule
{
public:
    QList<Fault> faults;

    // One line: the faults in order, "; " between them; empty when none.
    QString text() const;
    // A line as text() prints it; false (and *error) when it does not parse.
    static bool parse(const QString &line, FaultSchedule *out, QString *error = nullptr);
    bool operator==(const FaultSchedule &o) const { return faults == o.faults; }

    // Applies the action to the receiver now.
    static void apply(const Fault &fault, Receiver &receiver);

    // Arms the schedule on the receiver: its time triggers from now, its
    // write and data triggers through the receiver's before_write and
    // on_write hooks (which it takes over; `also_before` runs before the
    // faults of a write, `also_after` after every write that reached the
    // device, after the faults of a data report). Every fault fires at most once. The receiver's
    // reset() disarms it.
    void arm(Receiver &receiver,
             std::function<void(Receiver &, const QByteArray &)> also_before = {},
             std::function<void(Receiver &, const QByteArray &)> also_after = {}) const;
};

const char *target_name(Target target);
// "RX", "TX1", "TX2" (any case); false when it is none of them.
bool parse_target(const QString &text, Target *out);

} // namespace emu

#endif // EMU_FAULTSCHEDULE_H
