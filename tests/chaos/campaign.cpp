#include "campaign.h"

#include "jobresultname.h"

#include "process/upgraderunner.h"
#include "utilities/clock.h"
#include "virtualclock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>

#include <functional>
#include <limits>
#include <thread>

namespace chaos {

namespace {

const int kFileVersion = 4;
const QString kFileVersionText = QStringLiteral("V1.0.0.4");

// splitmix64: the same numbers from a seed on every platform and library.
class Random
{
public:
    explicit Random(quint64 seed) : state(seed) {}
    quint64 next()
    {
        quint64 z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // 0 .. n-1
    qint64 below(qint64 n) { return n <= 1 ? 0 : qint64(next() % quint64(n)); }
    qint64 between(qint64 lo, qint64 hi) { return lo + below(hi - lo + 1); }
    bool chance(int percent) { return below(100) < percent; }
    template <typename T> T pick(std::initializer_list<T> list) { return *(list.begin() + below(qint64(list.size()))); }

private:
    quint64 state;
};

QByteArray image_of(const Case &c, bool rewritten)
{
    Random r(c.seed * 31 + quint64(c.size) + (rewritten ? 0x5151 : 0));
    QByteArray bytes(c.size, '\0');
    for (int i = 0; i < c.size; ++i)
        bytes[i] = char(r.next() & 0xFF);
    return bytes;
}

// The image as the device receives it: 63 bytes a report, the last zero-filled.
QByteArray padded(const QByteArray &image)
{
    const int reports = (image.size() + 62) / 63;
    QByteArray p = image;
    p.append(QByteArray(reports * 63 - image.size(), '\0'));
    return p;
}

QSet<QByteArray> data_reports_of(const QByteArray &image)
{
    QSet<QByteArray> out;
    const QByteArray p = padded(image);
    for (int at = 0; at < p.size(); at += 63)
        out.insert(QByteArray(1, char(0x55)) + p.mid(at, 63));
    return out;
}

emu::Target random_device(Random &r) { return emu::Target(r.below(3)); }
emu::Target random_tx(Random &r) { return r.chance(50) ? emu::TX1 : emu::TX2; }

emu::Fault random_fault(Random &r, int reports)
{
    using K = emu::Fault::Kind;
    emu::Fault f;
    f.kind = K(r.below(int(K::WrongVersion) + 1));
    const int trigger = int(r.below(100));
    if (f.kind == K::Stray || f.kind == K::StrayAtOpen || trigger < 50) {
        f.trigger = emu::Fault::Trigger::Time;
        f.at = r.between(0, 150000000);
    } else if (trigger < 75) {
        f.trigger = emu::Fault::Trigger::Write;
        f.at = r.between(1, 40);
    } else {
        f.trigger = emu::Fault::Trigger::Data;
        f.trigger_device = random_device(r);
        f.at = r.between(1, qMax(1, reports));
    }
    switch (f.kind) {
    case K::Unplug:
    case K::Replug:
    case K::WriteFail:
    case K::IgnoreRestart:
    case K::ModeSurvives:
        break;
    case K::StrayAtOpen:
    case K::Stray: {
        static const char *const strays[] = {"550201", "550200", "556a00", "556a01", "556a02", "556a03",
                                             "550101", "550100", "556001", "556000", "555e01000004",
                                             "550d0001000004", "006001", "557701"};
        f.bytes = QByteArray::fromHex(strays[r.below(14)]);
        if (f.kind == K::StrayAtOpen)
            break;
        // Some come while the job waits between commands (a pause is 30 s
        // before TX2 and 60 s before the receiver), some at a data report.
        if (r.chance(30)) {
            f.trigger = emu::Fault::Trigger::Data;
            f.trigger_device = random_device(r);
            // The ends of a transfer more often than its middle.
            f.at = r.pick<qint64>({1, qMax(1, reports - 1), r.between(1, qMax(1, reports))});
        }
        break;
    }
    case K::TxAway:
        f.device = random_tx(r);
        f.value = r.between(1000000, 60000000);
        break;
    case K::SilentVersion:
        f.device = random_device(r);
        break;
    case K::SilentLookup:
        f.device = random_tx(r);
        break;
    case K::EnterIgnore:
        f.device = random_device(r);
        f.value = r.between(1, 3);
        break;
    case K::EnterDelay:
        f.device = random_device(r);
        f.value = r.pick<qint64>({500, 5000, 300000, 3000000, 9000000, 12000000});
        break;
    case K::EnterRefuse:
    case K::LoseYes:
        f.device = random_device(r);
        break;
    case K::ExpectFewer:
        f.device = random_device(r);
        f.value = r.pick<qint64>({1, 62, 63, 64, 126, 4096});
        break;
    case K::Verdict:
        f.device = random_device(r);
        f.value = r.pick<qint64>({0, -1});
        break;
    case K::VerdictDelay:
        f.device = random_device(r);
        f.value = r.pick<qint64>({0, 1000, 20000, 3000000, 6000000});
        break;
    case K::Warn:
        f.value = r.pick<qint64>({100000, 2000000, 6000000, -1});
        break;
    case K::Rejoin:
        f.device = random_tx(r);
        f.value = r.pick<qint64>({0, 3000000, 20000000, 51000000, -1});
        break;
    case K::Offline:
        f.value = r.pick<qint64>({0, 1500000, 5000000, 25000000});
        break;
    case K::Index:
        f.device = random_tx(r);
        f.value = r.between(0, 3);
        break;
    case K::RxCode:
        f.value = r.pick<qint64>({0x00, 0x0D, 0x5F, 0x02});
        break;
    case K::WrongVersion:
        f.device = random_device(r);
        f.value = r.pick<qint64>({3, 5});
        break;
    }
    return f;
}

int random_size(Random &r)
{
    const int kind = int(r.below(100));
    if (kind < 25)
        return int(r.between(1, 512));
    if (kind < 50)
        return int(63 * r.between(1, 200));
    if (kind < 65)
        return int(63 * r.between(1, 2000) + r.pick<int>({-1, 1}));
    // Log-uniform: up to 64 KiB mostly, up to 1 MiB sometimes.
    const int bits = kind < 93 ? int(r.between(9, 16)) : int(r.between(16, 20));
    return int(qMax<qint64>(1, r.between(qint64(1) << (bits - 1), qint64(1) << bits)));
}

int random_version(Random &r, bool transmitter)
{
    const int p = int(r.below(100));
    if (transmitter && p < 8)
        return 0;
    if (p < 60)
        return 3;
    if (p < 85)
        return 4;
    return 5;
}

// A report the device sends in answer to a written report, by code.
QList<quint8> answer_codes(const QByteArray &written)
{
    if (written.size() < 2 || quint8(written.at(0)) != 0x55)
        return {};
    switch (quint8(written.at(1))) {
    case 0x48:
        return {0x0D};
    case 0x5E:
        return {0x5E};
    case 0x6A:
        return {0x6A};
    case 0x55:
        return {0x02};
    case 0x41:
    case 0x72:
        return {};
    default:
        return {0x01};  // a data report: the verdict may follow it
    }
}

// A stray that came while a command waited for its answer, with that
// answer's code, is that answer to any host: the protocol has no sequence
// numbers. Such a job is not judged.
bool stray_is_ambiguous(emu::Receiver &r)
{
    const QList<emu::LogEntry> writes = r.entries(emu::LogEntry::Written);
    const QList<emu::LogEntry> sent = r.sent();
    for (const emu::LogEntry &s : sent) {
        if (!s.note.contains(QLatin1String("test")) || s.bytes.size() < 3 || quint8(s.bytes.at(0)) != 0x55)
            continue;
        const quint8 code = quint8(s.bytes.at(1));
        // The last write at or before it.
        int w = -1;
        for (int i = 0; i < writes.size() && writes.at(i).time_us <= s.time_us; ++i)
            w = i;
        if (w < 0)
            continue;
        if (!answer_codes(writes.at(w).bytes).contains(code))
            continue;
        bool answered = false;
        for (const emu::LogEntry &o : sent)
            if (!o.note.contains(QLatin1String("test")) && o.time_us >= writes.at(w).time_us
                && o.time_us <= s.time_us && o.bytes.size() > 1 && quint8(o.bytes.at(1)) == code)
                answered = true;
        if (!answered)
            return true;
    }
    return false;
}

void quiet_messages(QtMsgType, const QMessageLogContext &, const QString &) {}
QString *trace_text = nullptr;
void trace_messages(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (trace_text)
        *trace_text += message + QLatin1Char('\n');
}

class Checker
{
public:
    Outcome out;
    // What the job's ambiguity explains: broken, these count as excused.
    QSet<QString> excusable;
    void broke(const QString &kind, const QString &detail)
    {
        QStringList &kinds = excusable.contains(kind) ? out.excused : out.violations;
        if (!kinds.contains(kind))
            kinds << kind;
        out.details << (excusable.contains(kind) ? QStringLiteral("excused ") : QString()) + kind + QStringLiteral(": ")
                           + detail;
    }
    void ambiguous(const QString &why, const QStringList &explains)
    {
        out.why_ambiguous = why;
        for (const QString &kind : explains)
            excusable.insert(kind);
    }
};

} // namespace

QString Case::text() const
{
    QString t = QStringLiteral("tx1=%1 tx2=%2 rx=%3 size=%4").arg(tx1).arg(tx2).arg(rx).arg(size);
    if (rewrite)
        t += QStringLiteral(" rewrite");
    if (seed != 0)
        t += QStringLiteral(" seed=%1").arg(seed);
    return t + QStringLiteral(" | ") + faults.text();
}

bool Case::parse(const QString &line, Case *out, QString *error)
{
    const int bar = line.indexOf(QLatin1Char('|'));
    const QString head = (bar < 0 ? line : line.left(bar)).trimmed();
    Case c;
    for (const QString &word : head.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (word == QLatin1String("rewrite")) {
            c.rewrite = true;
            continue;
        }
        const int eq = word.indexOf(QLatin1Char('='));
        bool ok = eq > 0;
        const QString key = word.left(eq);
        const qint64 value = word.mid(eq + 1).toLongLong(&ok);
        if (!ok) {
            if (error)
                *error = QStringLiteral("not a setting: \"%1\"").arg(word);
            return false;
        }
        if (key == QLatin1String("tx1"))
            c.tx1 = int(value);
        else if (key == QLatin1String("tx2"))
            c.tx2 = int(value);
        else if (key == QLatin1String("rx"))
            c.rx = int(value);
        else if (key == QLatin1String("size") && value > 0 && value <= 64 * 1024 * 1024)
            c.size = int(value);
        else if (key == QLatin1String("seed"))
            c.seed = quint64(value);
        else {
            if (error)
                *error = QStringLiteral("not a setting: \"%1\"").arg(word);
            return false;
        }
    }
    if (bar >= 0 && !emu::FaultSchedule::parse(line.mid(bar + 1), &c.faults, error))
        return false;
    *out = c;
    return true;
}

Case case_of_seed(quint64 seed)
{
    Random r(seed);
    Case c;
    c.seed = seed;
    c.tx1 = random_version(r, true);
    c.tx2 = random_version(r, true);
    c.rx = random_version(r, false);
    c.size = random_size(r);
    c.rewrite = r.chance(5);
    const int p = int(r.below(100));
    const int faults = p < 15 ? 0 : p < 45 ? 1 : p < 70 ? 2 : p < 88 ? 3 : 4;
    const int reports = (c.size + 62) / 63;
    for (int i = 0; i < faults; ++i)
        c.faults.faults << random_fault(r, reports);
    return c;
}

Outcome run_case(const Case &c, const QString &folder, bool trace)
{
    Checker check;
    trace_text = trace ? &check.out.trace : nullptr;
    const QtMessageHandler previous = qInstallMessageHandler(trace ? trace_messages : quiet_messages);
    ScopedVirtualClock virtual_clock;
    emu::Receiver &rx = emu::receiver();
    rx.reset();
    emu::Config &cfg = rx.config();
    // The receiver as on the demo: off the bus 1.5 s after a restart, its
    // transmitters back 3 s later with what they were given.
    cfg.restart_offline_us = 1500000;
    const emu::Version file_version{1, 0, 0, quint8(kFileVersion)};
    const auto version_of = [](int last) { return emu::Version{1, 0, 0, quint8(last)}; };
    cfg.rx.version = version_of(c.rx);
    cfg.tx1.connected = c.tx1 != 0;
    cfg.tx2.connected = c.tx2 != 0;
    cfg.tx1.version = version_of(c.tx1 != 0 ? c.tx1 : 3);
    cfg.tx2.version = version_of(c.tx2 != 0 ? c.tx2 : 3);
    for (emu::UpgradeScript *s : {&cfg.rx.upgrade, &cfg.tx1.upgrade, &cfg.tx2.upgrade}) {
        s->expected_size = c.size;
        s->verdict_delay_us = 300;  // judged at once: within the pace of the next report
        s->version_after_restart = file_version;
    }
    cfg.tx1.rejoin_after_restart_us = cfg.tx2.rejoin_after_restart_us = 3000000;

    const QString path = QDir(folder).filePath(QStringLiteral("V1.0.0.4_app.bin"));
    const QString history = QDir(folder).filePath(QStringLiteral("upgrade_history.csv"));
    QFile::remove(history);
    const QByteArray at_press = image_of(c, false);
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(at_press) != at_press.size())
            qFatal("chaos: cannot write the image in %s", qPrintable(folder));
    }
    const QByteArray rewritten = image_of(c, true);
    QSet<QByteArray> data = data_reports_of(at_press) + data_reports_of(rewritten);
    // An image whose last report happens to read as a command (55 55 00 ...)
    // is told apart by the time it goes out, not here.
    for (const QByteArray &command :
         {emu::report({0x55, 0x55, 0x00}), emu::report({0x55, 0x55, 0x01}), emu::report({0x55, 0x55, 0x02}),
          emu::report({0x55, 0x6A, 0x00, 0x01}), emu::report({0x55, 0x6A, 0x01, 0x01}), emu::report({0x55, 0x41, 0x01}),
          emu::report({0x55, 0x72, 0x00}), emu::report({0x55, 0x48, 0x0D, 0x01}), emu::report({0x55, 0x48, 0x0D, 0x02}),
          emu::report({0x55, 0x5E, 0x00, 0x03})})
        data.remove(command);
    bool rewrote = false;

    // Nothing is written to a device before its enter was accepted, nor
    // after its verdict: a data report of the image that reaches the device
    // (its write did not fail) reaches one that was taking data.
    QString outside;
    emu::Mode mode_before = emu::Mode::Normal;
    int complaints_before = 0;
    QSet<int> not_data;  // complaints about a command that a device in upgrade mode took for data
    int shared_index = 0;  // both transmitters under this index when an enter for it went out
    const auto before = [&](emu::Receiver &r, const QByteArray &) {
        complaints_before = r.violations().size();
        if (c.rewrite && !rewrote) {
            rewrote = true;
            QFile f(path);
            if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                f.write(rewritten);
        }
        mode_before = r.mode();
    };
    const auto after = [&](emu::Receiver &r, const QByteArray &bytes) {
        // As the enter command was handled (after the faults of its write).
        const emu::Config &now = r.config();
        if (bytes.size() > 2 && quint8(bytes.at(0)) == 0x55 && quint8(bytes.at(1)) == 0x55 && bytes.at(2) != 0
            && now.tx1.connected && now.tx2.connected && now.tx1.connection_index == now.tx2.connection_index
            && now.tx1.connection_index == bytes.at(2))
            shared_index = bytes.at(2);
        // A device that left the host behind (its yes lost, its mode kept
        // over a restart) takes the host's commands for data: its complaint
        // about "data" during its warning is about a command.
        if (!data.contains(bytes))
            for (int i = complaints_before; i < r.violations().size(); ++i)
                if (r.violations().at(i).startsWith(QLatin1String("data report")))
                    not_data.insert(i);
        if (outside.isEmpty() && mode_before != emu::Mode::Receiving && data.contains(bytes))
            outside = QStringLiteral("a data report of the image went to a device not taking data (mode %1)")
                          .arg(int(mode_before));
    };
    c.faults.arm(rx, before, after);

    UpgradeRunner runner(path, kFileVersionText);
    runner.set_history_path(history);
    runner.set_downgrade_check([](const QList<Downgrade> &) { return true; });
    bool ended = false;
    bool checked = false;
    QList<DeviceOutcome> verified_list;
    int violations_in_job = -1;  // the device's complaints up to the end of the engine's job
    QObject::connect(&runner, &UpgradeRunner::job_ended, [&](int) {
        ended = true;
        violations_in_job = rx.violations().size();
    });
    QObject::connect(&runner, &UpgradeRunner::verified, [&](const QList<DeviceOutcome> &o) {
        checked = ended;
        verified_list = o;
    });
    const qint64 started = Clock::now_us();
    const JobResult result = runner.run();
    const qint64 took = Clock::now_us() - started;
    rx.before_write = nullptr;
    rx.on_write = nullptr;
    Outcome &out = check.out;
    out.result = upgrade_test::job_result_name(result);
    out.reason = runner.reason().code();
    out.virtual_us = took;
    // Each ambiguity excuses only what it explains; every other invariant
    // still holds. A stray taken as the answer: a yes sends data to a device
    // not taking it, which reads it as commands; a lookup's answer sends an
    // image to the other transmitter; a version's answer is a misread.
    if (stray_is_ambiguous(rx))
        check.ambiguous(QStringLiteral("a stray with its answer's code came while the answer was awaited"),
                        {QStringLiteral("data-outside-upgrade-mode"), QStringLiteral("protocol"),
                         QStringLiteral("unplanned-device-written"), QStringLiteral("version-misread")});
    // A device that had its whole image before the host's last report, and
    // judged it only after that report, or never: to the host the verdict
    // came after the last report, as any verdict does, or not at all. The
    // reports after its end were commands to it, and a 1 it sends then
    // passes for the whole image's.
    {
        const QList<emu::LogEntry> writes = rx.entries(emu::LogEntry::Written);
        const QList<emu::Transfer> all = rx.transfers();
        for (int i = 0; i < all.size(); ++i) {
            const emu::Transfer &tr = all.at(i);
            if (tr.completed_us < 0)
                continue;
            const qint64 next = i + 1 < all.size() ? all.at(i + 1).entered_us : std::numeric_limits<qint64>::max();
            qint64 last_data = -1;
            for (const emu::LogEntry &w : writes)
                if (w.time_us >= tr.entered_us && w.time_us < next && data.contains(w.bytes))
                    last_data = w.time_us;
            if (last_data > tr.completed_us && (tr.judged_us < 0 || tr.judged_us > last_data))
                check.ambiguous(QStringLiteral("%1 judged before the last report, and said so after it (or never)")
                                    .arg(QLatin1String(emu::target_name(tr.target))),
                                {QStringLiteral("data-outside-upgrade-mode"), QStringLiteral("protocol"),
                                 QStringLiteral("success-with-wrong-image")});
        }
    }
    // A receiver that lists both transmitters under one connection index:
    // the enter command for that index reaches whichever it picks.
    if (shared_index != 0)
        check.ambiguous(QStringLiteral("both transmitters listed under index %1").arg(shared_index),
                        {QStringLiteral("unplanned-device-written")});
    out.ambiguous = !out.why_ambiguous.isEmpty();

    const bool success = result == JobResult::Success;
    const QByteArray expected_image = padded(at_press);
    const QList<UpgradeStatus::Device> planned = runner.plan().devices();
    const QList<emu::Transfer> transfers = rx.transfers();
    if (success) {
        for (UpgradeStatus::Device d : planned) {
            const emu::Target t = d == UpgradeStatus::RX ? emu::RX : d == UpgradeStatus::TX1 ? emu::TX1 : emu::TX2;
            const emu::Transfer *last = nullptr;
            for (const emu::Transfer &tr : transfers)
                if (tr.target == t)
                    last = &tr;
            const QString name = QLatin1String(emu::target_name(t));
            if (!last)
                check.broke(QStringLiteral("success-without-transfer"), name + QStringLiteral(" was never written"));
            else if (last->image != expected_image)
                check.broke(QStringLiteral("success-with-wrong-image"),
                            QStringLiteral("%1 received %2 bytes, not the %3 of the file at the press")
                                .arg(name).arg(last->image.size()).arg(expected_image.size()));
            else if (last->verdict != 1)
                check.broke(QStringLiteral("success-without-verdict"),
                            QStringLiteral("%1 judged %2").arg(name).arg(last->verdict));
            if (rx.version(t) != file_version)
                check.broke(QStringLiteral("success-with-wrong-version"),
                            QStringLiteral("%1 reports V1.0.0.%2").arg(name).arg(rx.version(t)[3]));
        }
        if (rx.mode() != emu::Mode::Normal)
            check.broke(QStringLiteral("success-in-upgrade-mode"),
                        QStringLiteral("%1 left in mode %2").arg(QLatin1String(emu::target_name(rx.mode_target())))
                            .arg(int(rx.mode())));
        // The success only after the check, which found every device back.
        bool all = checked && verified_list.size() == planned.size();
        for (const DeviceOutcome &o : verified_list)
            all = all && o.verified;
        if (!all)
            check.broke(QStringLiteral("success-before-check"), QStringLiteral("no check, or one that failed"));
    }
    if (!outside.isEmpty())
        check.broke(QStringLiteral("data-outside-upgrade-mode"), outside);
    // Only the devices of the job are written.
    for (const emu::Transfer &tr : transfers) {
        const UpgradeStatus::Device d = tr.target == emu::RX    ? UpgradeStatus::RX
                                        : tr.target == emu::TX1 ? UpgradeStatus::TX1
                                                                : UpgradeStatus::TX2;
        if (tr.reports > 0 && !planned.contains(d))
            check.broke(QStringLiteral("unplanned-device-written"),
                        QStringLiteral("%1 was not in the job and took %2 data reports")
                            .arg(QLatin1String(emu::target_name(tr.target)))
                            .arg(tr.reports));
    }

    // The reading: every device is asked (one that does not answer stops
    // nobody), and a version read is the device's own.
    const DeviceVersions &read = runner.versions_before();
    if (read.opened == 0) {
        QSet<QByteArray> asked;
        for (const emu::LogEntry &e : rx.log()) {
            if (e.kind != emu::LogEntry::Written && e.kind != emu::LogEntry::WriteFailed)
                continue;
            const QByteArray &w = e.bytes;
            if (w.size() > 1 && quint8(w.at(1)) != 0x48 && quint8(w.at(1)) != 0x5E)
                break;  // the job's first other command ends the reading
            asked.insert(w.left(4));
        }
        for (const QByteArray &q : {QByteArray::fromHex("55480d01"), QByteArray::fromHex("55480d02"),
                                    QByteArray::fromHex("555e0003")})
            if (!asked.contains(q))
                check.broke(QStringLiteral("reading-incomplete"),
                            QStringLiteral("%1 was never asked").arg(QString::fromLatin1(q.toHex(' '))));
        const struct
        {
            const char *name;
            QString got;
            int truth;
        } devices[] = {{"TX1", read.tx1, c.tx1}, {"TX2", read.tx2, c.tx2}, {"RX", read.rx, c.rx}};
        for (const auto &d : devices)
            if (!d.got.isEmpty() && d.got != QStringLiteral("V1.0.0.%1").arg(d.truth))
                check.broke(QStringLiteral("version-misread"),
                            QStringLiteral("%1 read as %2, is V1.0.0.%3").arg(QLatin1String(d.name), d.got).arg(d.truth));
    }
    for (int i = 1; i < transfers.size(); ++i) {
        for (int j = 0; j < i; ++j) {
            const emu::Transfer &a = transfers.at(j);
            // A transfer the host was streaming (a device that entered on a
            // lost yes takes the host's commands for data: not a transfer).
            const bool streamed = a.reports > 0 && data.contains(QByteArray(1, char(0x55)) + a.image.left(63));
            if (a.target == transfers.at(i).target && streamed && a.judged_us < 0 && !a.complete)
                check.broke(QStringLiteral("second-entry"),
                            QStringLiteral("%1 entered upgrade mode again in the middle of a transfer")
                                .arg(QLatin1String(emu::target_name(a.target))));
        }
    }
    // After the engine's job only version queries go out: a device it left
    // in upgrade mode takes them for data, which is the failure already told.
    const QStringList complaints = rx.violations().mid(0, violations_in_job < 0 ? rx.violations().size()
                                                                                : violations_in_job);
    for (int i = 0; i < complaints.size(); ++i)
        if (!complaints.at(i).startsWith(QLatin1String("enter command for index")) && !not_data.contains(i))
            check.broke(QStringLiteral("protocol"), complaints.at(i));
    // Bounded: the reading, the pauses, every exchange at its deadline, the
    // transfers at their pace with a warning's wait each, the check.
    const qint64 reports = (c.size + 62) / 63;
    const qint64 bound_us = 20000000 + 90000000 + 3 * (40000000LL * 3 + 2000000 + 5000000 + 6000000 + reports * 3000)
                            + qint64(c.faults.faults.size()) * 5000000 + 30000000 + 20000000;
    if (took > bound_us)
        check.broke(QStringLiteral("unbounded"), QStringLiteral("%1 s > %2 s").arg(took / 1000000).arg(bound_us / 1000000));

    // The history rows are the outcomes, with the SHA-256 of the bytes read at the press.
    QStringList rows;
    QFile h(history);
    if (h.open(QIODevice::ReadOnly)) {
        QTextStream in(&h);
        in.setCodec("UTF-8");
        in.readLine();  // header
        while (!in.atEnd()) {
            const QStringList f = in.readLine().split(QLatin1Char(','));
            if (f.size() >= 12)
                rows << QStringList{f.at(5), f.at(8), f.at(11), f.at(10)}.join(QLatin1Char(' '));
        }
    }
    QStringList expected_rows;
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(at_press, QCryptographicHash::Sha256).toHex());
    for (const DeviceOutcome &o : runner.outcomes())
        expected_rows << QStringList{device_name(o.device), DeviceOutcome::result_name(o.result), o.reason.code(), sha}
                             .join(QLatin1Char(' '));
    const bool job_ran = result == JobResult::Success || result == JobResult::Failed || result == JobResult::Stopped;
    if (job_ran && rows != expected_rows)
        check.broke(QStringLiteral("history-mismatch"),
                    QStringLiteral("rows [%1], outcomes [%2]").arg(rows.join(QStringLiteral("; ")),
                                                                    expected_rows.join(QStringLiteral("; "))));
    for (const DeviceOutcome &o : runner.outcomes())
        if (success && o.result != DeviceOutcome::Upgraded)
            check.broke(QStringLiteral("success-with-device-not-upgraded"),
                        device_name(o.device) + QLatin1Char(' ') + DeviceOutcome::result_name(o.result));
    if (runner.image_read().bytes != at_press && !runner.image_read().bytes.isEmpty())
        check.broke(QStringLiteral("image-not-at-press"), QStringLiteral("the job read other bytes"));

    if (trace)
        out.trace += QStringLiteral("---- link\n") + rx.dump();
    rx.reset();
    qInstallMessageHandler(previous);
    trace_text = nullptr;
    return out;
}

Case shrink(const Case &c, const QString &kind, const QString &folder, int *runs)
{
    Case best = c;
    const auto breaks = [&](const Case &x) {
        if (runs)
            ++*runs;
        const Outcome o = run_case(x, folder);
        return o.violations.contains(kind);
    };
    bool smaller = true;
    while (smaller) {
        smaller = false;
        for (int i = 0; i < best.faults.faults.size(); ++i) {
            Case x = best;
            x.faults.faults.removeAt(i);
            if (breaks(x)) {
                best = x;
                smaller = true;
                break;
            }
        }
    }
    if (best.rewrite) {
        Case x = best;
        x.rewrite = false;
        if (breaks(x))
            best = x;
    }
    return best;
}

bool read_regressions(const QString &path, QList<Regression> *out, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (error)
            *error = QStringLiteral("cannot read %1").arg(path);
        return false;
    }
    QTextStream in(&f);
    in.setCodec("UTF-8");
    int number = 0;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        ++number;
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const int space = line.indexOf(QLatin1Char(' '));
        Regression r;
        r.name = line.left(space);
        r.line = number;
        QString why;
        if (space < 0 || !Case::parse(line.mid(space + 1), &r.c, &why)) {
            if (error)
                *error = QStringLiteral("%1:%2: %3").arg(path).arg(number).arg(why);
            return false;
        }
        out->append(r);
    }
    return true;
}

void on_quiet_thread(const std::function<void()> &work)
{
    std::thread worker(work);
    worker.join();
}

} // namespace chaos
