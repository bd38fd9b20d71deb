#include "upgraderunner.h"

#include "process/upgradehistory.h"
#include "utilities/clock.h"
#include "utilities/instancelock.h"
#include "utilities/log.h"

#include <QFileInfo>

namespace {

int no_reply_handler(int, unsigned char, unsigned char *, unsigned short, void *) { return 0; }

int index_of(UpgradeStatus::Device device) { return int(device); }

} // namespace

QString DeviceOutcome::result_name(Result result)
{
    switch (result) {
    case Upgraded:
        return QStringLiteral("upgraded");
    case Failed:
        return QStringLiteral("failed");
    case Skipped:
        return QStringLiteral("skipped");
    default:
        return QStringLiteral("not-attempted");
    }
}

UpgradeRunner::UpgradeRunner(const QString &firmware_path, const QString &file_version, QObject *parent)
    : QObject(parent), firmware_path(firmware_path), file_version(file_version), reply_callback(no_reply_handler)
{
}

UpgradeRunner::~UpgradeRunner() { delete job; }

void UpgradeRunner::set_reply_callback(HidRecvCallback callback, void *user)
{
    reply_callback = callback ? callback : no_reply_handler;
    reply_user = user;
}

void UpgradeRunner::request_stop()
{
    if (!job || stop_asked)
        return;
    stop_asked = true;
    job->request_stop();
}

bool UpgradeRunner::transferring() const { return job && job->transferring(); }

JobResult UpgradeRunner::run()
{
    results.clear();
    planned_devices = UpgradePlan();
    before = DeviceVersions();
    code = 0;
    stop_asked = false;
    started = QDateTime::currentDateTime();
    for (int i = 0; i < 3; ++i)
        device_started_ms[i] = device_ended_ms[i] = -1;

    // Without the single-copy lock another copy may be writing this receiver.
    if (InstanceLock::state() == InstanceLock::State::Unavailable) {
        LOG_STMT() << "upgrade refused: single-copy lock not taken:" << InstanceLock::reason();
        return JobResult::Refused;
    }

    // The versions are read afresh at every job, exactly as a refresh reads
    // them, so that the choice never rests on stale rows.
    before = VersionQuery(reply_callback, reply_user).read();
    emit versions_read(before);
    if (before.opened == HID_OPEN_MULTIPLE_RECEIVERS)
        return JobResult::SeveralReceivers;
    if (before.opened < 0 && require_receiver)
        return JobResult::NoReceiver;

    planned_devices = plan_upgrade(file_version, before);
    emit planned(planned_devices);
    if (!planned_devices.any())
        return JobResult::NothingToDo;
    for (UpgradeStatus::Device d : planned_devices.devices()) {
        DeviceOutcome o;
        o.device = d;
        o.before = version_of(before, d);
        results << o;
    }
    if (dry_run)
        return JobResult::Success;

    quint8 targets[3];
    planned_devices.targets(targets);
    job = new DeviceUpgrade(firmware_path, 100, targets);
    connect(job, &DeviceUpgrade::burn_progress, this, [this](const QString &, int values) {
        LOG_PLAIN() << "burn_progress values = " << values;
        emit burn_progress(values);
    });
    connect(job, &DeviceUpgrade::status_changed, this, [this](const UpgradeStatus &status) {
        note_status(status);
        emit status_changed(status);
    });

    code = job->upg_all_devices();
    for (DeviceOutcome &o : results) {
        if (job->was_upgraded(o.device))
            o.result = DeviceOutcome::Upgraded;
        else if (o.result != DeviceOutcome::Failed && device_ended_ms[index_of(o.device)] >= 0)
            o.result = DeviceOutcome::Skipped;  // done, but not listed by the receiver
    }
    emit job_ended(code);

    if (stop_asked)
        return finish(JobResult::Stopped);
    if (code != 0)
        return finish(JobResult::Failed);
    if (verify)
        check_devices();
    for (const DeviceOutcome &o : results)
        if (o.result == DeviceOutcome::Upgraded && verify && !o.verified)
            return finish(JobResult::Failed);
    return finish(JobResult::Success);
}

// A part that ends Done or Failed settles its device; its start is the first
// status of its own (a pause before it counts as the job's, not the device's).
void UpgradeRunner::note_status(const UpgradeStatus &status)
{
    if (status.device < 0 || status.device > 2 || status.step == UpgradeStatus::Pausing)
        return;
    const int i = index_of(status.device);
    // Stopped in the pause before it: the device was never addressed.
    if (status.step == UpgradeStatus::Failed && stop_asked && device_started_ms[i] < 0)
        return;
    if (device_started_ms[i] < 0)
        device_started_ms[i] = Clock::now_ms();
    if (status.step == UpgradeStatus::Done || status.step == UpgradeStatus::Failed) {
        device_ended_ms[i] = Clock::now_ms();
        if (status.step == UpgradeStatus::Failed)
            for (DeviceOutcome &o : results)
                if (o.device == status.device)
                    o.result = DeviceOutcome::Failed;
    }
}

void UpgradeRunner::check_devices()
{
    const bool rx = job->was_upgraded(UpgradeStatus::RX);
    const bool tx1 = job->was_upgraded(UpgradeStatus::TX1);
    const bool tx2 = job->was_upgraded(UpgradeStatus::TX2);
    if (!rx && !tx1 && !tx2)
        return;
    emit verifying();
    const Comeback back = VersionQuery(reply_callback, reply_user).wait_for_comeback(rx, tx1, tx2);
    const DeviceVersions after = VersionQuery(reply_callback, reply_user).read();
    emit versions_read(after);
    QList<DeviceOutcome> checked;
    for (DeviceOutcome &o : results) {
        if (o.result != DeviceOutcome::Upgraded)
            continue;
        o.back = o.device == UpgradeStatus::RX ? back.rx : o.device == UpgradeStatus::TX1 ? back.tx1 : back.tx2;
        o.after = version_of(after, o.device);
        o.verified = o.back && o.after == file_version;
        checked << o;
    }
    emit verified(checked);
}

JobResult UpgradeRunner::finish(JobResult result)
{
    if (result == JobResult::Stopped)
        LOG_STMT() << "upgrade stopped; link closed";
    record_history();
    return result;
}

void UpgradeRunner::record_history()
{
    QList<HistoryRow> rows;
    for (const DeviceOutcome &o : results) {
        HistoryRow row;
        row.time = started;
        row.tool_version = QStringLiteral(A4471_TOOL_VERSION);
        row.firmware_file = QFileInfo(firmware_path).fileName();
        row.firmware_version = file_version;
        row.receiver_serial = before.serial;
        row.device = device_name(o.device);
        row.version_before = o.before;
        row.version_after = o.after;
        row.result = DeviceOutcome::result_name(o.result);
        const int i = index_of(o.device);
        if (device_started_ms[i] >= 0 && device_ended_ms[i] >= device_started_ms[i])
            row.seconds = double(device_ended_ms[i] - device_started_ms[i]) / 1000.0;
        rows << row;
    }
    if (!rows.isEmpty())
        append_upgrade_history(rows);
}
