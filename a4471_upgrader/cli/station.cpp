/*
 * Starts one child upgrade process for each receiver found on the bus and merges the children's
 * output into one stream. run() blocks in its own event loop; bus changes, the recheck timer and
 * each ended job lead to scan(), which compares the list with the running jobs and the finished
 * receivers and starts what fits. A job's lines go through read_output() to take_line(), and
 * finished() counts its outcome and moves its receiver from jobs to done. The loop ends once a
 * stop signal has cleared accepting and the last job is gone.
 */
#include "station.h"

#include "devicewatch.h"
#include "languagemsg.h"
#include "receiver_protocol.h"
#include "utilities/clock.h"
#include "utilities/log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

// A job's process, in a process group of its own: a Ctrl-C at the terminal
// reaches the station only, which decides what the jobs are told.
class JobProcess : public QProcess
{
public:
    // On Windows the new group takes the child's process id as its own, which is what
    // signal_jobs() passes to GenerateConsoleCtrlEvent.
    explicit JobProcess(QObject *parent) : QProcess(parent)
    {
#ifdef Q_OS_WIN
        setCreateProcessArgumentsModifier(
            [](QProcess::CreateProcessArguments *args) { args->flags |= CREATE_NEW_PROCESS_GROUP; });
#endif
    }

protected:
#ifndef Q_OS_WIN
    // setupChildProcess() runs in the child between fork and exec, where only async-signal-safe
    // calls such as setpgid may be made.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    void setupChildProcess() override { ::setpgid(0, 0); }
    QT_WARNING_POP
#endif
};

// One JSON value as compact text.
QByteArray json_text(const QJsonValue &value)
{
    // A QJsonDocument holds an array or an object, not a bare value, so the value is wrapped and
    // the brackets cut off: ["status"] gives "status" with its quotes.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// The reason for a set whose end the station judged itself, as stuck or crashed; the device is
// null because no single device is at fault.
QJsonObject reason_object(const QString &code, const QString &message)
{
    return QJsonObject{{QStringLiteral("code"), code},
                       {QStringLiteral("device"), QJsonValue()},
                       {QStringLiteral("step"), QStringLiteral("start")},
                       {QStringLiteral("message"), message}};
}

} // namespace

// Held from start() until finished() or the destructor deletes it; the process is a child object
// of the station and is deleted separately.
struct Station::Job
{
    int number = 0;
    ReceiverEntry entry;
    QString name;                  // as a person names the receiver
    JobProcess *process = nullptr;
    QByteArray out;                // standard output not yet a whole line
    QByteArray err;
    QString last_step;             // device and step of the last status shown (text)
    QJsonObject result;            // the job's result line
    // Time of the last output on either stream, even part of a line; it begins at the start time,
    // so a job that never speaks also runs out.
    qint64 heard_ms = 0;
    // Set just before the station kills the job, so that finished() can tell this end from a
    // crash.
    bool stuck = false;
};

Station::Station(Output &output, const LanguageMsg &texts, const Settings &settings, QObject *parent)
        : QObject(parent), output(output), texts(texts), settings(settings)
{
    // Time passing makes no bus event, so while a finished receiver is absent this timer calls
    // scan() until kGoneMs is reached.
    recheck.setInterval(500);
    connect(&recheck, &QTimer::timeout, this, &Station::scan);
    silence.setInterval(1000);
    connect(&silence, &QTimer::timeout, this, &Station::check_silence);
}

Station::~Station()
{
    // Disconnecting comes first: waitForFinished() would otherwise deliver the process's signals,
    // and finished() would change the list under this loop.
    for (Job *job : jobs) {
        job->process->disconnect(this);
        job->process->kill();
        job->process->waitForFinished(3000);
        delete job;
    }
}

QString Station::named(const ReceiverEntry &entry) { return entry.serial.isEmpty() ? entry.path : entry.serial; }

void Station::run()
{
    LOG_STMT() << "station: up to" << settings.max << "sets at once, firmware" << settings.firmware;
    output.notice(texts.station_waiting.arg(settings.max));
    // The watch reports only changes after its creation, so it is connected before the first
    // scan(), which takes the receivers already plugged in.
    watch = std::make_unique<DeviceWatch>();
    connect(watch.get(), &DeviceWatch::changed, this, &Station::scan);
    silence.start();
    scan();
    // With no job running and a stop already taken, nothing would be left to quit the loop, so it
    // is not entered.
    if (accepting || !jobs.isEmpty())
        loop.exec();
    recheck.stop();
    silence.stop();
    watch.reset();
    output.job_over();
    LOG_STMT() << "station end: sets" << counts.sets << "succeeded" << counts.succeeded << "failed" << counts.failed
               << "nothing to do" << counts.nothing_to_do;
}

void Station::scan()
{
    const QList<ReceiverEntry> listed =
        hid_api::receivers(receiver_protocol::kVendorId, receiver_protocol::kProductId);
    const qint64 now = Clock::now_ms();
    const auto on_bus = [&listed](const ReceiverEntry &e) {
        for (const ReceiverEntry &l : listed)
            if (same_receiver(l, e))
                return true;
        return false;
    };
    // A finished receiver may run again once it has been off the bus a while
    // (its own restart at the end of a job is shorter).
    bool leaving = false;
    // Backwards, so that removeAt() does not shift the entries still to be visited.
    for (int i = done.size() - 1; i >= 0; --i) {
        Done &d = done[i];
        if (on_bus(d.entry)) {
            // Coming back restarts the count: a receiver missing at 10000 ms and listed again at
            // 12000 is still done, while one still missing at 13000 is dropped from the list and
            // may run again.
            d.gone_since_ms = -1;
            continue;
        }
        if (d.gone_since_ms < 0)
            d.gone_since_ms = now;
        if (now - d.gone_since_ms >= kGoneMs) {
            LOG_STMT() << "station: receiver" << named(d.entry) << "unplugged";
            done.removeAt(i);
            continue;
        }
        leaving = true;
    }
    // A running timer is left alone, since starting it again would put off its next tick.
    if (leaving && !recheck.isActive())
        recheck.start();
    else if (!leaving)
        recheck.stop();

    // Counted afresh in each scan: with max 8 and ten new receivers, eight start and two wait
    // until a job's end calls scan() again.
    waiting = 0;
    if (accepting) {
        for (const ReceiverEntry &e : listed) {
            bool busy = false;
            // A receiver stays out while it has a job or is still in done, so one left plugged in
            // is not upgraded over and over.
            for (const Job *job : jobs)
                busy = busy || same_receiver(job->entry, e);
            for (const Done &d : done)
                busy = busy || same_receiver(d.entry, e);
            if (busy)
                continue;
            if (jobs.size() >= settings.max) {
                ++waiting;
                continue;
            }
            start(e, listed);
        }
    }
    show_live();
}

void Station::start(const ReceiverEntry &entry, const QList<ReceiverEntry> &listed)
{
    auto *job = new Job;
    job->number = ++counts.sets;
    job->entry = entry;
    job->name = named(entry);
    job->heard_ms = Clock::now_ms();
    // The job names its receiver by its serial number, which stays through
    // the receiver's restarts, unless another receiver listed has it too.
    int sharing = 0;
    // The entry counts itself when listed, so 1 means a unique serial; 0 (no serial) and 2 or more
    // both fall back to the path.
    for (const ReceiverEntry &l : listed)
        sharing += !entry.serial.isEmpty() && l.serial == entry.serial ? 1 : 0;
    const QString device = sharing == 1 ? entry.serial : entry.path;
    QStringList arguments = {QStringLiteral("--json"), QStringLiteral("--device"), device, QStringLiteral("upgrade"),
                             QStringLiteral("--firmware"), settings.firmware};
    if (settings.allow_downgrade)
        arguments << QStringLiteral("--allow-downgrade");

    job->process = new JobProcess(this);
    connect(job->process, &QProcess::readyReadStandardOutput, this, [this, job] { read_output(job); });
    connect(job->process, &QProcess::readyReadStandardError, this, [this, job] { read_errors(job); });
    connect(job->process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, job](int, QProcess::ExitStatus) { finished(job); });
    // A process that fails to start emits no finished signal, so this error has to end the job;
    // other errors are left to the finished signal.
    connect(job->process, &QProcess::errorOccurred, this, [this, job](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finished(job);
    });
    // Listed before the process starts, because finished() ignores a job that is not in the list.
    jobs << job;
    LOG_STMT() << "station: set" << job->number << "receiver" << entry.path << "serial" << entry.serial << "port"
               << entry.port << "job:" << arguments.join(QLatin1Char(' '));
    if (output.is_json())
        output.set_event_line(Output::event_line(
            QStringLiteral("set-started"),
            {{QStringLiteral("serial"), entry.serial},
             {QStringLiteral("set"), job->number},
             {QStringLiteral("port"), entry.port},
             {QStringLiteral("path"), entry.path}}));
    else
        output.set_line(job->name, texts.station_started.arg(job->number));
    // Last on purpose: a failed start may be reported from inside this call, and finished() then
    // deletes the job.
    job->process->start(settings.program, arguments);
}

void Station::read_output(Job *job)
{
    job->out += job->process->readAllStandardOutput();
    job->heard_ms = Clock::now_ms();
    int end;
    // Output comes in arbitrary pieces; what follows the last newline stays in out until the next
    // read completes it.
    while ((end = job->out.indexOf('\n')) >= 0) {
        const QByteArray line = job->out.left(end);
        job->out.remove(0, end + 1);
        take_line(job, line);
    }
}

void Station::read_errors(Job *job)
{
    job->err += job->process->readAllStandardError();
    job->heard_ms = Clock::now_ms();
    int end;
    while ((end = job->err.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(job->err.left(end)).trimmed();
        job->err.remove(0, end + 1);
        if (!line.isEmpty())
            output.notice(job->name + QStringLiteral(": ") + line);
    }
}

void Station::take_line(Job *job, const QByteArray &line)
{
    // A line that is not a JSON object parses to an empty one, has no event name and is dropped.
    const QJsonObject event = QJsonDocument::fromJson(line).object();
    const QString name = event.value(QStringLiteral("event")).toString();
    if (name.isEmpty())
        return;
    // The station said the file; the job's result makes the set's line.
    if (name == QLatin1String("result")) {
        // Kept until the process ends, since the exit code, not this line, decides the outcome.
        job->result = event;
        return;
    }
    if (name == QLatin1String("firmware"))
        return;
    // QJsonObject sorts its keys, so the new members are spliced into the original text instead of
    // writing the object out again.
    if (output.is_json()) {
        // {"event":"status", ... } -> {"event":"status","serial":"SN","set":N, ... }, the job's order kept.
        const QByteArray head = "{\"event\":" + json_text(name);
        // The splice works only if the line is compact and begins with its event; other lines are
        // not passed on.
        if (!line.startsWith(head))
            return;
        output.set_event_line(head + ",\"serial\":" + json_text(job->entry.serial) + ",\"set\":"
                              + QByteArray::number(job->number) + line.mid(head.size()));
        return;
    }
    QString said;
    if (name == QLatin1String("status")) {
        // One line a step of a device.
        const QString step = event.value(QStringLiteral("device")).toString() + QLatin1Char(' ')
                             + event.value(QStringLiteral("step")).toString();
        // Many progress reports within one step print a single line, with the text of the first.
        if (step == job->last_step)
            return;
        job->last_step = step;
        said = event.value(QStringLiteral("text")).toString();
    } else if (name == QLatin1String("stop-warning") || name == QLatin1String("history-failed")) {
        said = event.value(QStringLiteral("message")).toString();
    } else if (name == QLatin1String("plan")) {
        QStringList devices;
        for (const QJsonValue &d : event.value(QStringLiteral("devices")).toArray())
            devices << d.toString();
        if (!devices.isEmpty())
            said = texts.cli_plan.arg(devices.join(texts.list_separator));
    }
    // Events not handled above leave the text empty and print nothing.
    if (!said.isEmpty())
        output.set_line(job->name, said);
    show_live();
}

void Station::finished(Job *job)
{
    // Compares the pointer only, so a second call for a job already deleted is harmless.
    if (!jobs.contains(job))
        return;
    // Output may still be buffered when the process ends, and the result line is usually the last;
    // a final line without a newline is taken as it stands.
    read_output(job);
    read_errors(job);
    if (!job->out.isEmpty())
        take_line(job, job->out);
    jobs.removeOne(job);

    // A process that never started has no crash status, so its error is checked as well.
    const bool crashed = job->process->exitStatus() == QProcess::CrashExit
                         || job->process->error() == QProcess::FailedToStart;
    const int code = crashed ? -1 : job->process->exitCode();
    QString result;
    QString said = job->result.value(QStringLiteral("message")).toString();
    QJsonValue reason = job->result.value(QStringLiteral("reason"));
    // Tested before the crash, because a killed job can also look like one.
    if (job->stuck) {
        result = QStringLiteral("failed");
        said = texts.station_stuck.arg(kSilentMs / 1000);
        reason = reason_object(QStringLiteral("stuck"), said);
    } else if (crashed) {
        result = QStringLiteral("failed");
        said = texts.station_crashed.arg(job->process->errorString());
        reason = reason_object(QStringLiteral("crashed"), said);
    } else {
        switch (code) {
        case 0:
            result = QStringLiteral("success");
            break;
        case 2:
            result = QStringLiteral("nothing-to-do");
            break;
        case 3:
            result = QStringLiteral("busy");
            break;
        case 130:
            result = QStringLiteral("stopped");
            break;
        default:
            result = QStringLiteral("failed");
            break;
        }
    }
    // Busy and stopped sets count as failed too, so the three counts add up to the sets that have
    // ended.
    if (result == QLatin1String("success"))
        ++counts.succeeded;
    else if (result == QLatin1String("nothing-to-do"))
        ++counts.nothing_to_do;
    else
        ++counts.failed;
    // A person reads the outcome's first line (its title).
    const QString title = said.section(QLatin1Char('\n'), 0, 0);
    LOG_STMT() << "station: set" << job->number << "receiver" << job->name << "result:" << result << "exit code"
               << code;
    output.station_set(job->number, job->entry, job->name, result, code, output.is_json() ? said : title,
                       reason.isUndefined() ? QJsonValue() : reason);
    // Entered before scan() below, which would otherwise start the same receiver again at once.
    done << Done{job->entry, -1};
    // This may run inside one of the process's own signals, so the process is deleted later, from
    // the event loop.
    job->process->deleteLater();
    delete job;
    scan();
    end_if_done();
}

void Station::check_silence()
{
    const qint64 now = Clock::now_ms();
    for (Job *job : jobs) {
        // A job already marked is skipped, so it is not killed again each second until its end is
        // reported.
        if (job->stuck || now - job->heard_ms < kSilentMs)
            continue;
        LOG_STMT() << "station: set" << job->number << "said nothing for" << kSilentMs / 1000 << "s: ended";
        job->stuck = true;
        job->process->kill();
    }
}

void Station::stop_requested(const QString &signal_name)
{
    const qint64 now = Clock::now_ms();
    if (accepting) {
        accepting = false;
        first_stop_ms = now;
        LOG_STMT() << "signal" << signal_name << ": the station starts no new set;" << jobs.size() << "running";
        if (!jobs.isEmpty())
            output.notice(texts.station_no_new_sets.arg(jobs.size()));
        end_if_done();
        return;
    }
    if (stopping_jobs)
        return;
    // A late second signal counts as a new first one: with signals at 0, 7000 and 10000 ms, the
    // one at 7000 only restarts the window and the one at 10000 stops the jobs.
    if (now - first_stop_ms > kSecondStopMs) {
        first_stop_ms = now;
        output.notice(texts.station_no_new_sets.arg(jobs.size()));
        return;
    }
    LOG_STMT() << "signal" << signal_name << "again: stopping the" << jobs.size() << "jobs";
    stopping_jobs = true;
    output.notice(texts.station_stopping.arg(jobs.size()));
    // As a person stops a single job: a first signal (which during a
    // transfer only warns), and a second a moment later.
    signal_jobs();
    // The second round goes through the list as it is then, so jobs that ended in between are not
    // signalled.
    QTimer::singleShot(300, this, &Station::signal_jobs);
}

void Station::signal_jobs()
{
    for (Job *job : jobs) {
        const qint64 pid = job->process->processId();
        // An id of 0 means the process is not running; passed on, it would signal the station's
        // own group.
        if (pid <= 0)
            continue;
#ifdef Q_OS_WIN
        // A process started in a new group has Ctrl-C disabled, so Ctrl-Break is sent instead.
        GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, DWORD(pid));
#else
        ::kill(pid_t(pid), SIGINT);
#endif
    }
}

// Each arg() fills the lowest placeholder left, so the order here must match the numbering in the
// text.
void Station::show_live()
{
    output.live(texts.station_live.arg(jobs.size())
                    .arg(waiting)
                    .arg(counts.succeeded)
                    .arg(counts.failed)
                    .arg(counts.nothing_to_do));
}

void Station::end_if_done()
{
    // Called after each ended job and on the first stop, as either may be the last condition to
    // come true.
    if (!accepting && jobs.isEmpty())
        loop.quit();
}
