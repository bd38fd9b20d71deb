#ifndef CLI_STATION_H
#define CLI_STATION_H

#include "cli/output.h"
#include "hid_api.h"

#include <QEventLoop>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

class DeviceWatch;
class LanguageMsg;
class QProcess;

// A production station: every receiver that comes onto the bus is upgraded
// by a job of its own, up to `max` at once.
//
// Each job is a child process of this program, `upgrade --device <receiver>
// --json`, so a crash or a stuck device ends only its own set; the job takes
// its receiver's lock and writes its own log and history rows. A finished
// receiver runs again only after it has been unplugged (off the bus for
// kGoneMs). Receivers are watched as the window watches them (udev, device
// notifications, or the list once a second).
//
// What the jobs say comes out as the station's: in JSON every line of a job
// with "serial" (and "set") put in after "event", in text one line per step
// of a set after its receiver's name, and on a terminal a live summary on
// standard error. A first stop signal starts no new set (and ends the station
// when none runs); a second within 5 s stops the running jobs as a single
// job's stop does (two signals each: a transfer under way ends too).
class Station : public QObject
{
    Q_OBJECT
public:
    struct Settings
    {
        QString firmware;              // the file's absolute path, for every job
        bool allow_downgrade = false;
        int max = 8;                   // jobs at once
        QString program;               // this program, started for each job
    };
    struct Tally
    {
        int sets = 0;
        int succeeded = 0;
        int failed = 0;
        int nothing_to_do = 0;
    };

    // A finished receiver must be off the bus this long to be taken again.
    static constexpr qint64 kGoneMs = 3000;
    // A job that says nothing for this long is taken for stuck and ended.
    static constexpr qint64 kSilentMs = 120000;
    // The time a second stop signal has to come to stop the running jobs.
    static constexpr qint64 kSecondStopMs = 5000;

    Station(Output &output, const LanguageMsg &texts, const Settings &settings, QObject *parent = nullptr);
    ~Station() override;

    // Runs until stopped and every job has ended.
    void run();
    const Tally &tally() const { return counts; }

    // A stop signal (Ctrl-C, SIGTERM).
    void stop_requested(const QString &signal_name);

private:
    struct Job;
    struct Done
    {
        ReceiverEntry entry;
        qint64 gone_since_ms = -1;  // off the bus since; -1: listed
    };

    void scan();
    void start(const ReceiverEntry &entry, const QList<ReceiverEntry> &listed);
    void read_output(Job *job);
    void read_errors(Job *job);
    void take_line(Job *job, const QByteArray &line);
    void finished(Job *job);
    void check_silence();
    void signal_jobs();
    void show_live();
    void end_if_done();
    static QString named(const ReceiverEntry &entry);

    Output &output;
    const LanguageMsg &texts;
    Settings settings;
    Tally counts;
    std::unique_ptr<DeviceWatch> watch;
    QList<Job *> jobs;
    QList<Done> done;
    int waiting = 0;               // receivers listed beyond `max`
    bool accepting = true;
    bool stopping_jobs = false;
    qint64 first_stop_ms = -1;
    QTimer recheck;                // while a finished receiver may be leaving
    QTimer silence;                // looks for jobs gone quiet
    QEventLoop loop;
};

#endif // CLI_STATION_H
