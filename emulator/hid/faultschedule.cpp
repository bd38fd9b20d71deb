/*
 * Turns a list of faults into one line of text and back, and plays it against an emulated
 * receiver. Printing, comparing and parsing all read from the kKinds table which parts a fault
 * has. arm() gives time faults to the receiver's scheduler and hangs write and data faults on its
 * two write hooks, and apply() carries a fault out when its trigger comes. The hooks share one
 * state object, so their counts start at the call to arm().
 */
#include "faultschedule.h"

#include <QRegularExpression>
#include <QStringList>

#include <map>
#include <memory>

namespace emu {

namespace {

struct KindInfo
{
    Fault::Kind kind;
    const char *name;
    bool has_device;
    bool has_value;
};

// A new kind needs a row here and a case in apply(); without a row info() would treat it as
// "unplug". The names may hold just lower-case letters and hyphens, since the pattern in parse()
// accepts nothing else.
const KindInfo kKinds[] = {
    {Fault::Kind::Unplug, "unplug", false, false},
    {Fault::Kind::Replug, "replug", false, false},
    {Fault::Kind::Stray, "stray", false, true},
    {Fault::Kind::StrayAtOpen, "stray-at-open", false, true},
    {Fault::Kind::WriteFail, "write-fail", false, false},
    {Fault::Kind::TxAway, "tx-away", true, true},
    {Fault::Kind::SilentVersion, "silent-version", true, false},
    {Fault::Kind::SilentLookup, "silent-lookup", true, false},
    {Fault::Kind::EnterIgnore, "enter-ignore", true, true},
    {Fault::Kind::EnterDelay, "enter-delay", true, true},
    {Fault::Kind::EnterRefuse, "enter-refuse", true, false},
    {Fault::Kind::LoseYes, "lose-yes", true, false},
    {Fault::Kind::ExpectFewer, "expect-fewer", true, true},
    {Fault::Kind::Verdict, "verdict", true, true},
    {Fault::Kind::VerdictDelay, "verdict-delay", true, true},
    {Fault::Kind::Warn, "warn", false, true},
    {Fault::Kind::Rejoin, "rejoin", true, true},
    {Fault::Kind::Offline, "offline", false, true},
    {Fault::Kind::IgnoreRestart, "ignore-restart", false, false},
    {Fault::Kind::ModeSurvives, "mode-survives", false, false},
    {Fault::Kind::Index, "index", true, true},
    {Fault::Kind::RxCode, "rx-code", false, true},
    {Fault::Kind::WrongVersion, "wrong-version", true, true},
};

const KindInfo &info(Fault::Kind kind)
{
    for (const KindInfo &k : kKinds)
        if (k.kind == kind)
            return k;
    return kKinds[0];
}

UpgradeScript &script_of(Config &c, Target t)
{
    return t == TX1 ? c.tx1.upgrade : t == TX2 ? c.tx2.upgrade : c.rx.upgrade;
}

TransmitterConfig &tx_of(Config &c, Target t) { return t == TX2 ? c.tx2 : c.tx1; }

// Returns false in every case, so that parse() can report and leave in one statement; error may be
// null.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

const char *target_name(Target target)
{
    switch (target) {
    case RX:
        return "RX";
    case TX1:
        return "TX1";
    case TX2:
        return "TX2";
    }
    return "?";
}

bool parse_target(const QString &text, Target *out)
{
    const QString t = text.trimmed().toUpper();
    if (t == QLatin1String("RX"))
        *out = RX;
    else if (t == QLatin1String("TX1"))
        *out = TX1;
    else if (t == QLatin1String("TX2"))
        *out = TX2;
    else
        return false;
    return true;
}

QString Fault::text() const
{
    // Builds the trigger, then the action, in the form parse() reads: a write fault at 7 with kind
    // Stray and the bytes 55 02 becomes "@w7 stray=5502".
    QString trig;
    switch (trigger) {
    case Trigger::Time:
        trig = QStringLiteral("@t+%1").arg(at);
        break;
    case Trigger::Write:
        trig = QStringLiteral("@w%1").arg(at);
        break;
    case Trigger::Data:
        trig = QStringLiteral("@d:%1#%2").arg(QLatin1String(target_name(trigger_device))).arg(at);
        break;
    }
    const KindInfo &k = info(kind);
    QString action = QLatin1String(k.name);
    if (k.has_device)
        action += QLatin1Char(':') + QLatin1String(target_name(device));
    if (kind == Kind::Stray || kind == Kind::StrayAtOpen)
        action += QLatin1Char('=') + QString::fromLatin1(bytes.toHex());
    else if (k.has_value)
        action += QStringLiteral("=%1").arg(value);
    return trig + QLatin1Char(' ') + action;
}

bool Fault::operator==(const Fault &o) const
{
    // Fields that the fault does not use are left out of the comparison, because text() does not
    // print them and parse() cannot restore them. Two unplug faults with different value fields
    // are equal.
    return trigger == o.trigger && at == o.at && (trigger != Trigger::Data || trigger_device == o.trigger_device)
           && kind == o.kind && (!info(kind).has_device || device == o.device)
           && (!info(kind).has_value || kind == Kind::Stray || kind == Kind::StrayAtOpen || value == o.value)
           && ((kind != Kind::Stray && kind != Kind::StrayAtOpen) || bytes == o.bytes);
}

QString FaultSchedule::text() const
{
    QStringList parts;
    for (const Fault &f : faults)
        parts << f.text();
    return parts.join(QStringLiteral("; "));
}

bool FaultSchedule::parse(const QString &line, FaultSchedule *out, QString *error)
{
    // Groups 1 and 2 hold the number of a time or write trigger, 3 and 4 the device and number of
    // a data trigger, 5 the kind, 6 its device and 7 its value. Group 7 lets hex digits through
    // for every kind; the code below sorts out which kinds may have them.
    static const QRegularExpression kFault(QStringLiteral(
        R"(^@(?:t\+(\d+)|w(\d+)|d:(\w+)#(\d+))\s+([a-z-]+)(?::(\w+))?(?:=(-?[0-9a-fA-F]+))?$)"));
    // Filled locally and copied to *out at the end, so a line with one bad fault leaves the
    // caller's schedule as it was. A line of nothing but blanks and semicolons gives an empty
    // schedule and true.
    FaultSchedule schedule;
    const QStringList parts = line.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &raw : parts) {
        const QString part = raw.trimmed();
        if (part.isEmpty())
            continue;
        const QRegularExpressionMatch m = kFault.match(part);
        if (!m.hasMatch())
            return fail(error, QStringLiteral("not a fault: \"%1\"").arg(part));
        Fault f;
        if (!m.captured(1).isEmpty()) {
            f.trigger = Fault::Trigger::Time;
            f.at = m.captured(1).toLongLong();
        } else if (!m.captured(2).isEmpty()) {
            f.trigger = Fault::Trigger::Write;
            f.at = m.captured(2).toLongLong();
        } else {
            f.trigger = Fault::Trigger::Data;
            if (!parse_target(m.captured(3), &f.trigger_device))
                return fail(error, QStringLiteral("no such device: \"%1\"").arg(m.captured(3)));
            f.at = m.captured(4).toLongLong();
        }
        const KindInfo *k = nullptr;
        for (const KindInfo &candidate : kKinds)
            if (m.captured(5) == QLatin1String(candidate.name))
                k = &candidate;
        if (!k)
            return fail(error, QStringLiteral("no such fault: \"%1\"").arg(m.captured(5)));
        f.kind = k->kind;
        // A mismatch either way is refused: "verdict=0" lacks its device and "unplug:TX1" has one
        // too many. The value is held to the same rule below.
        if (k->has_device != !m.captured(6).isEmpty())
            return fail(error, QStringLiteral("\"%1\" %2 a device").arg(m.captured(5), k->has_device ? "needs" : "takes no"));
        if (k->has_device && !parse_target(m.captured(6), &f.device))
            return fail(error, QStringLiteral("no such device: \"%1\"").arg(m.captured(6)));
        if (k->has_value != !m.captured(7).isEmpty())
            return fail(error, QStringLiteral("\"%1\" %2 a value").arg(m.captured(5), k->has_value ? "needs" : "takes no"));
        if (f.kind == Fault::Kind::Stray || f.kind == Fault::Kind::StrayAtOpen) {
            f.bytes = QByteArray::fromHex(m.captured(7).toLatin1());
            // fromHex() accepts an odd number of digits by assuming a leading zero, "555" becoming
            // 05 55, so the length is checked as well.
            if (f.bytes.isEmpty() || m.captured(7).size() % 2 != 0)
                return fail(error, QStringLiteral("not a report: \"%1\"").arg(m.captured(7)));
        } else if (k->has_value) {
            bool ok = false;
            // Decimal only: the pattern lets "ff" through and the conversion rejects it here.
            f.value = m.captured(7).toLongLong(&ok);
            if (!ok)
                return fail(error, QStringLiteral("not a number: \"%1\"").arg(m.captured(7)));
        }
        schedule.faults << f;
    }
    *out = schedule;
    return true;
}

void FaultSchedule::apply(const Fault &f, Receiver &r)
{
    Config &c = r.config();
    switch (f.kind) {
    case Fault::Kind::Unplug:
        r.unplug();
        break;
    case Fault::Kind::Replug:
        r.plug();
        break;
    case Fault::Kind::Stray:
        r.queue_input(f.bytes, 0);
        break;
    case Fault::Kind::StrayAtOpen:
        c.waiting_at_open << f.bytes;
        break;
    case Fault::Kind::WriteFail:
        c.write_fails = true;
        break;
    case Fault::Kind::TxAway: {
        TransmitterConfig &tx = tx_of(c, f.device);
        tx.connected = false;
        const Target t = f.device;
        // The lambda keeps the target, not a reference, and looks the configuration up again when
        // it runs. With a value of 500 the transmitter is marked connected again 500 microseconds
        // after the fault was applied.
        r.schedule(f.value, [t](Receiver &rr) { tx_of(rr.config(), t).connected = true; });
        break;
    }
    case Fault::Kind::SilentVersion:
        // RX is picked out first because tx_of() would hand back TX1's configuration for it.
        if (f.device == RX)
            c.rx.version_reply.silent = true;
        else
            tx_of(c, f.device).version_reply.silent = true;
        break;
    case Fault::Kind::SilentLookup:
        tx_of(c, f.device).lookup_reply.silent = true;
        break;
    case Fault::Kind::EnterIgnore:
        // unanswered_enters is a total, not a number still to come, so the commands already seen
        // are added: after 3 of them, N=2 stores 5, and the fourth and fifth go unanswered.
        script_of(c, f.device).unanswered_enters = r.enter_commands(f.device) + int(f.value);
        break;
    case Fault::Kind::EnterDelay:
        for (Answer &a : script_of(c, f.device).enter_answers)
            a.delay_us = f.value;
        break;
    case Fault::Kind::EnterRefuse:
        script_of(c, f.device).enter_answers = {Answer{0, 1000}};
        break;
    case Fault::Kind::LoseYes:
        ++script_of(c, f.device).lose_yes;
        break;
    case Fault::Kind::ExpectFewer: {
        UpgradeScript &s = script_of(c, f.device);
        // Relative to the current size, so repeated faults add up. An expected size of 1000 less
        // 24 gives 976, and the result never falls below 1.
        s.expected_size = qMax<qint64>(1, s.expected_size - f.value);
        break;
    }
    case Fault::Kind::Verdict:
        script_of(c, f.device).verdict = int(f.value);
        script_of(c, f.device).verdicts.clear();
        break;
    case Fault::Kind::VerdictDelay:
        script_of(c, f.device).verdict_delay_us = f.value;
        break;
    case Fault::Kind::Warn:
        r.queue_input(report({0x55, 0x60, 0x01}), 0);
        // A negative value leaves out the clearing report, so the warning stays. With 0 both
        // reports are queued without delay, the warning first.
        if (f.value >= 0)
            r.queue_input(report({0x55, 0x60, 0x00}), f.value);
        break;
    case Fault::Kind::Rejoin:
        tx_of(c, f.device).rejoin_after_restart_us = f.value;
        break;
    case Fault::Kind::Offline:
        c.restart_offline_us = f.value;
        break;
    case Fault::Kind::IgnoreRestart:
        ++c.ignore_restarts;
        break;
    case Fault::Kind::ModeSurvives:
        c.mode_survives_reset = true;
        break;
    case Fault::Kind::Index:
        tx_of(c, f.device).connection_index = int(f.value);
        break;
    case Fault::Kind::RxCode:
        c.rx.version_reply_code = quint8(f.value);
        break;
    case Fault::Kind::WrongVersion:
        script_of(c, f.device).version_after_restart = Version{1, 0, 0, quint8(f.value)};
        break;
    }
}

void FaultSchedule::arm(Receiver &r, std::function<void(Receiver &, const QByteArray &)> also_before,
                        std::function<void(Receiver &, const QByteArray &)> also_after) const
{
    // Kept alive by the two hooks after arm() returns. The faults are copied in, so the schedule
    // itself may be gone by the time they fire.
    struct State
    {
        QList<Fault> writes;
        QList<Fault> data;
        QList<bool> data_fired;
        qint64 written = 0;
        int transfers = 0;  // transfers seen: a new one starts the data count again
    };
    auto state = std::make_shared<State>();
    for (const Fault &f : faults) {
        if (f.trigger == Fault::Trigger::Time)
            r.schedule(f.at, [f](Receiver &rr) { FaultSchedule::apply(f, rr); });
        else if (f.trigger == Fault::Trigger::Write)
            state->writes << f;
        else {
            state->data << f;
            state->data_fired << false;
        }
    }
    r.before_write = [state, also_before](Receiver &rr, const QByteArray &bytes) {
        // Counted before anything else, so the first write is number 1 and a fault at 0 never
        // fires. The count only grows, which is why write faults need no fired flag.
        ++state->written;
        if (also_before)
            also_before(rr, bytes);
        for (const Fault &f : state->writes)
            if (f.at == state->written)
                FaultSchedule::apply(f, rr);
    };
    r.on_write = [state, also_after](Receiver &rr, const QByteArray &bytes) {
        if (rr.mode() == Mode::Receiving || rr.mode() == Mode::Judging) {
            const Target t = rr.mode_target();
            const int n = rr.data_reports(t);
            for (int i = 0; i < state->data.size(); ++i) {
                const Fault &f = state->data.at(i);
                if (!state->data_fired.at(i) && f.trigger_device == t && f.at == n) {
                    // The same report number can come up again in a later transfer; the flag keeps
                    // the fault from firing a second time.
                    state->data_fired[i] = true;
                    FaultSchedule::apply(f, rr);
                }
            }
        }
        if (also_after)
            also_after(rr, bytes);
    };
}

} // namespace emu
