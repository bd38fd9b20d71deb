#ifndef UPGRADERUNNER_H
#define UPGRADERUNNER_H

#include "process/deviceupgrade.h"
#include "process/upgradeplan.h"
#include "process/upgradereason.h"
#include "process/versionquery.h"
#include "utilities/firmwarefile.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

// What became of one device of a job.
struct DeviceOutcome
{
    enum Result {
        Upgraded,      // written, judged good, restarted and back with the file's version
        Failed,        // the job failed at this device, or it did not come back with the file's version
        Skipped,       // a transmitter the receiver did not list: nothing was written
        NotAttempted,  // the job ended before it got to this device
        Unverified     // written and judged good, but the check after it was stopped or could not run
    };
    UpgradeStatus::Device device = UpgradeStatus::None;
    Result result = NotAttempted;
    QString before;        // the version read at the start
    QString after;         // the version read after the restart; empty when it did not answer
    bool back = false;     // it came back after its restart
    bool verified = false; // and reports the file's version
    UpgradeReason reason;  // why it is not Upgraded (None when it is)

    // "upgraded", "failed", "skipped", "not-attempted", "unverified"
    static QString result_name(Result result);
};

// How a whole job ended.
enum class JobResult {
    Success,          // every selected device upgraded (and checked, when asked)
    Failed,           // a device failed, or did not come back with the file's version, or the file was refused
    NothingToDo,      // every connected device already has the file's version
    NoReceiver,       // the receiver could not be opened
    SeveralReceivers, // more than one receiver is plugged in: nothing was sent
    Refused,          // no single-copy lock: nothing was sent
    Stopped,          // stopped on request in the middle of the job
    Declined          // the file is older than a device and the downgrade was not allowed: nothing was sent
};

// A device the file would take to an older version.
struct Downgrade
{
    UpgradeStatus::Device device = UpgradeStatus::None;
    QString now;    // its version
    QString after;  // the file's version
};

// One press of 升级, for every front end: reads the firmware file and the
// three versions, compares them, upgrades the devices that differ (TX1, 30 s,
// TX2, 60 s, RX), waits for them to come back and checks their versions, and
// appends the job to the history file. A device counts as upgraded only once
// it is back with the file's version; every way a job can fail leaves its
// reason (reason(), and per device in outcomes()). The front ends differ only
// in how they show what the signals say and how they ask about a downgrade.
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
    // The devices the job may write, and whether the same version is written
    // again. A device named here that did not answer ends the job Failed
    // (NotListed) before anything is written.
    void set_selection(const UpgradeSelection &chosen) { selection = chosen; }
    // Check the devices after the job (the window and the command line do).
    void set_verify(bool on) { verify = on; }
    // A receiver that cannot be opened ends the job as NoReceiver before
    // anything else is tried (the default: no job runs, no row is written);
    // without it the job goes on and fails at the receiver.
    void set_require_receiver(bool on) { require_receiver = on; }
    // Asked, before anything is written, whether the devices the file would
    // take to an older version may be; without an answer, or with false, the
    // job ends Declined. A dry run never asks.
    void set_downgrade_check(std::function<bool(const QList<Downgrade> &)> check) { allow_downgrade = std::move(check); }
    // The receive callback of the links that read versions (the window's
    // notes a version reply in its log).
    void set_reply_callback(HidRecvCallback callback, void *user);
    // The history file the job's rows go to; empty (the default): the one in
    // the current folder (upgrade_history_path()).
    void set_history_path(const QString &path) { history_path = path; }

    JobResult run();

    // Asks a running job to stop as soon as it can: the link is closed, the
    // job ends Stopped; in the check after the job, the check ends and the
    // devices written are recorded unverified. Does nothing when no job runs.
    void request_stop();
    // Leaves out the check after the job (the program is about to end): the
    // devices written are recorded unverified. May be called from job_ended.
    void skip_check() { check_skipped = true; }
    // Whether a device is being written right now (a stop then damages it).
    bool transferring() const;

    // What the job read, planned and got; valid once run() has got that far.
    const DeviceVersions &versions_before() const { return before; }
    const UpgradePlan &plan() const { return planned_devices; }
    const QList<DeviceOutcome> &outcomes() const { return results; }
    // The result code of the engine's job: 0 done, -5 failed.
    int job_code() const { return code; }
    // Why the job did not succeed: the first device that failed, in job
    // order, or what ended the job before any device; None on success.
    const UpgradeReason &reason() const { return why; }
    // The SHA-256 of the bytes the job read at its start.
    QString image_sha256() const { return image.bytes.isEmpty() ? QString() : image.sha256_hex(); }
    // The bytes the job read at its start (what every device is sent).
    const FirmwareImage &image_read() const { return image; }
    const QString &firmware_version() const { return file_version; }

signals:
    void versions_read(const DeviceVersions &versions);
    void planned(const UpgradePlan &plan);
    // The job's four steps (10, 33, 66, 100), as logged.
    void burn_progress(int values);
    void status_changed(const UpgradeStatus &status);
    // The engine's job has ended (0 done, -5 failed); the check follows.
    void job_ended(int result);
    void verifying();
    // The check waits for the devices: the time waited of its limit.
    void check_waiting(qint64 waited_ms, qint64 limit_ms);
    // The check's findings, one per selected device.
    void verified(const QList<DeviceOutcome> &outcomes);
    // The job's rows could not be appended to the history file at `path`.
    void history_failed(const QString &path, const QString &reason);

private:
    JobResult finish(JobResult result);
    JobResult refuse(JobResult result, UpgradeReason::Kind kind);
    void check_devices();
    void settle_outcomes();
    void note_status(const UpgradeStatus &status);
    void record_history();

    QString firmware_path;
    QString file_version;
    bool dry_run = false;
    UpgradeSelection selection;
    bool verify = true;
    bool require_receiver = true;
    std::function<bool(const QList<Downgrade> &)> allow_downgrade;
    FirmwareImage image;
    UpgradeReason why;
    bool check_skipped = false;
    bool checking = false;
    QString history_path;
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

// The devices of a plan that the file would take to an older version, in job order.
QList<Downgrade> downgrades(const UpgradePlan &plan, const DeviceVersions &versions, const QString &file_version);

#endif // UPGRADERUNNER_H
