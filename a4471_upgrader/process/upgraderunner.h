#ifndef UPGRADERUNNER_H
#define UPGRADERUNNER_H

#include "process/deviceupgrade.h"
#include "process/upgradeplan.h"
#include "process/versionquery.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

// What became of one device of a job.
struct DeviceOutcome
{
    enum Result {
        Upgraded,      // written, judged good and restarted
        Failed,        // the job failed at this device
        Skipped,       // a transmitter the receiver did not list: nothing was written
        NotAttempted   // the job ended before it got to this device
    };
    UpgradeStatus::Device device = UpgradeStatus::None;
    Result result = NotAttempted;
    QString before;        // the version read at the start
    QString after;         // the version read after the restart; empty when it did not answer
    bool back = false;     // it came back after its restart
    bool verified = false; // and reports the file's version

    static QString result_name(Result result);  // "upgraded", "failed", "skipped", "not-attempted"
};

// How a whole job ended.
enum class JobResult {
    Success,          // every selected device upgraded (and checked, when asked)
    Failed,           // a device failed, or did not come back with the file's version, or the file was refused
    NothingToDo,      // every connected device already has the file's version
    NoReceiver,       // the receiver could not be opened
    SeveralReceivers, // more than one receiver is plugged in: nothing was sent
    Refused,          // no single-copy lock: nothing was sent
    Stopped           // stopped on request in the middle of the job
};

// One press of 升级, for every front end: reads the three versions, compares
// them with the firmware file's version, upgrades the devices that differ
// (TX1, 30 s, TX2, 60 s, RX), waits for them to come back and checks their
// versions, and appends the job to the history file. The front ends differ
// only in how they show what the signals say, and in what they do between the
// job and the check (the window shows its notice there: job_ended is emitted
// before the check, and a handler may block).
//
// Everything runs on the caller's thread; every wait processes its events.
class UpgradeRunner : public QObject
{
    Q_OBJECT
public:
    // `firmware_path` and its version text (from the file's name).
    UpgradeRunner(const QString &firmware_path, const QString &file_version, QObject *parent = nullptr);
    ~UpgradeRunner() override;

    // Only compare: read, plan, and stop before anything but the version
    // queries is sent.
    void set_dry_run(bool dry) { dry_run = dry; }
    // Check the devices after the job (the window and the command line do).
    void set_verify(bool on) { verify = on; }
    // A receiver that cannot be opened ends the job as NoReceiver before
    // anything else is tried (the command line); without it the job goes on
    // and fails at the receiver, as the window always did.
    void set_require_receiver(bool on) { require_receiver = on; }
    // The receive callback of the links that read versions (the window's
    // notes a version reply in its log).
    void set_reply_callback(HidRecvCallback callback, void *user);

    JobResult run();

    // Asks a running job to stop as soon as it can: the link is closed, the
    // job ends Stopped. Does nothing when no job runs.
    void request_stop();
    // Whether a device is being written right now (a stop then damages it).
    bool transferring() const;

    // What the job read, planned and got; valid once run() has got that far.
    const DeviceVersions &versions_before() const { return before; }
    const UpgradePlan &plan() const { return planned_devices; }
    const QList<DeviceOutcome> &outcomes() const { return results; }
    // The result code of the engine's job: 0 done, -5 failed.
    int job_code() const { return code; }

signals:
    void versions_read(const DeviceVersions &versions);
    void planned(const UpgradePlan &plan);
    // The job's four steps (10, 33, 66, 100), as logged.
    void burn_progress(int values);
    void status_changed(const UpgradeStatus &status);
    // The engine's job has ended (0 done, -5 failed); the check follows.
    void job_ended(int result);
    void verifying();
    // The check's findings, one per selected device.
    void verified(const QList<DeviceOutcome> &outcomes);

private:
    JobResult finish(JobResult result);
    void check_devices();
    void note_status(const UpgradeStatus &status);
    void record_history();

    QString firmware_path;
    QString file_version;
    bool dry_run = false;
    bool verify = true;
    bool require_receiver = false;
    HidRecvCallback reply_callback = nullptr;
    void *reply_user = nullptr;
    QDateTime started;
    qint64 device_started_ms[3] = {-1, -1, -1};
    qint64 device_ended_ms[3] = {-1, -1, -1};
    DeviceVersions before;
    UpgradePlan planned_devices;
    QList<DeviceOutcome> results;
    DeviceUpgrade *job = nullptr;
    int code = 0;
    bool stop_asked = false;
};

#endif // UPGRADERUNNER_H
