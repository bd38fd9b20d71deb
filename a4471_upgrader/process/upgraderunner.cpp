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
    case Unverified:
        return QStringLiteral("unverified");
    case NotAttempted:
        break;
    }
    return QStringLiteral("not-attempted");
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

JobResult UpgradeRunner::refuse(JobResult result, UpgradeReason::Kind kind)
{
    if (why.kind == UpgradeReason::None) {
        why.kind = kind;
        why.step = QStringLiteral("reading");
    }
    LOG_STMT() << "upgrade not started:" << why.code();
    return result;
}

JobResult UpgradeRunner::run()
{
    results.clear();
    planned_devices = UpgradePlan();
    before = DeviceVersions();
    code = 0;
    stop_asked = false;
    check_skipped = false;
    why = UpgradeReason();
    image = FirmwareImage();
    delete job;
    job = nullptr;
    started = QDateTime::currentDateTime();
    for (int i = 0; i < 3; ++i)
        device_started_ms[i] = device_ended_ms[i] = -1;

    // Without the single-copy lock another copy may be writing this receiver.
    if (InstanceLock::state() == InstanceLock::State::Unavailable) {
        LOG_STMT() << "upgrade refused: single-copy lock not taken:" << InstanceLock::reason();
        why.kind = UpgradeReason::Busy;
        why.step = QStringLiteral("start");
        why.detail = InstanceLock::reason();
        return JobResult::Refused;
    }

    // The bytes every device is sent are those of the file at the press:
    // what happens to the file afterwards changes nothing.
    if (DeviceUpgrade::read_image(firmware_path, &image, &why) < 0)
        return refuse(JobResult::Failed, why.kind);

    // The versions are read afresh at every job, exactly as a refresh reads
    // them, so that the choice never rests on stale rows.
    before = VersionQuery(reply_callback, reply_user).read();
    emit versions_read(before);
    if (before.opened == HID_OPEN_MULTIPLE_RECEIVERS)
        return refuse(JobResult::SeveralReceivers, UpgradeReason::SeveralReceivers);
    if (before.opened < 0 && require_receiver)
        return refuse(JobResult::NoReceiver, UpgradeReason::NoReceiver);

    // A device the user named must be there to be written.
    if (selection.limited()) {
        for (UpgradeStatus::Device d : selection.devices()) {
            if (d == UpgradeStatus::RX || !version_of(before, d).isEmpty())
                continue;
            why.kind = UpgradeReason::NotListed;
            why.device = d;
            why.step = QStringLiteral("reading");
            why.expected = file_version;
            LOG_STMT() << "upgrade not started:" << device_name(d) << "was chosen but did not answer";
            return JobResult::Failed;
        }
    }

    planned_devices = plan_upgrade(file_version, before, selection);
    if (!planned_devices.any()) {
        emit planned(planned_devices);
        return JobResult::NothingToDo;
    }
    if (!dry_run) {
        const QList<Downgrade> older = downgrades(planned_devices, before, file_version);
        if (!older.isEmpty()) {
            QStringList named;
            for (const Downgrade &d : older)
                named << QStringLiteral("%1 %2 -> %3").arg(device_name(d.device), d.now, d.after);
            LOG_STMT() << "downgrade:" << named.join(QStringLiteral(", "));
            if (!allow_downgrade || !allow_downgrade(older)) {
                why.kind = UpgradeReason::Downgrade;
                why.step = QStringLiteral("start");
                why.device = older.first().device;
                why.version = older.first().now;
                why.expected = file_version;
                why.detail = named.join(QStringLiteral(", "));
                for (const Downgrade &d : older)
                    why.older << UpgradeReason::Older{d.device, d.now};
                LOG_STMT() << "downgrade not allowed: nothing is written";
                return JobResult::Declined;
            }
            LOG_STMT() << "downgrade allowed";
        }
    }
    emit planned(planned_devices);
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
    job->use_image(image);
    connect(job, &DeviceUpgrade::burn_progress, this, [this](const QString &, int values) {
        LOG_PLAIN() << "burn_progress values = " << values;
        emit burn_progress(values);
    });
    connect(job, &DeviceUpgrade::status_changed, this, [this](const UpgradeStatus &status) {
        note_status(status);
        emit status_changed(status);
    });

    code = job->upg_all_devices();
    settle_outcomes();
    emit job_ended(code);

    // What was written is checked, unless the job cannot tell any more: it
    // was stopped, the program ends, or the receiver is gone.
    const bool receiver_gone = job->failure().kind == UpgradeReason::ReceiverPulled;
    if (verify && !stop_asked && !check_skipped && !receiver_gone)
        check_devices();
    for (DeviceOutcome &o : results) {
        if (o.result != DeviceOutcome::Upgraded || (verify && o.verified) || !verify)
            continue;
        // Written and judged good, but never checked.
        o.result = DeviceOutcome::Unverified;
        if (stop_asked || check_skipped) {
            o.reason = UpgradeReason();
            o.reason.kind = UpgradeReason::Stopped;
            o.reason.device = o.device;
            o.reason.step = QStringLiteral("checking");
        } else {
            // What kept the check from running: where it happened, as it happened.
            o.reason = job->failure();
        }
    }

    // The job's reason: the first device in job order that failed or was
    // skipped; else what ended the engine's job; else why a device written
    // stayed unverified (that follows from the other two when they are there).
    for (const DeviceOutcome &o : results)
        if (why.kind == UpgradeReason::None && !o.reason.ok() && o.result != DeviceOutcome::Unverified)
            why = o.reason;
    if (why.kind == UpgradeReason::None && code != 0)
        why = job->failure();
    for (const DeviceOutcome &o : results)
        if (why.kind == UpgradeReason::None && !o.reason.ok())
            why = o.reason;
    if (stop_asked) {
        if (why.kind != UpgradeReason::Stopped) {
            const UpgradeReason found = why;
            why = UpgradeReason();
            why.kind = UpgradeReason::Stopped;
            why.device = found.device;
            why.step = found.step;
        }
        return finish(JobResult::Stopped);
    }
    if (why.kind != UpgradeReason::None || code != 0)
        return finish(JobResult::Failed);
    return finish(JobResult::Success);
}

// Each device's outcome from the engine's job: written and judged good,
// failed with the job's reason, not listed, or never reached.
void UpgradeRunner::settle_outcomes()
{
    const UpgradeReason &failure = job->failure();
    for (DeviceOutcome &o : results) {
        if (job->was_upgraded(o.device)) {
            o.result = DeviceOutcome::Upgraded;
        } else if (o.result == DeviceOutcome::Failed) {
            o.reason = failure;
            if (o.reason.kind == UpgradeReason::None)
                o.reason.kind = UpgradeReason::LinkLost;
            o.reason.device = o.device;
        } else if (device_ended_ms[index_of(o.device)] >= 0) {
            // Done, but not listed by the receiver: nothing was written, and
            // it keeps the version that made the job choose it.
            o.result = DeviceOutcome::Skipped;
            o.after = o.before;
            o.reason.kind = UpgradeReason::NotListed;
            o.reason.device = o.device;
            o.reason.step = QStringLiteral("connecting");
            o.reason.version = o.before;
            o.reason.expected = file_version;
        }
    }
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
    const qint32 limit_ms = 20000;
    checking = true;
    const Comeback back = VersionQuery(reply_callback, reply_user)
                              .wait_for_comeback(rx, tx1, tx2, limit_ms, 500,
                                                 [this](qint64 waited, qint64 limit) { emit check_waiting(waited, limit); },
                                                 [this] { return stop_asked; });
    checking = false;
    if (stop_asked)
        return;  // the devices written stay unverified
    const DeviceVersions after = VersionQuery(reply_callback, reply_user).read();
    emit versions_read(after);
    // A receiver that was not restarted by the job, and is gone now, was pulled out.
    // The job restarts the receiver after every device (a transmitter's
    // restart goes through it): a receiver gone now did not come back, which
    // is all that can be told of a pull in this wait.
    QList<DeviceOutcome> checked;
    for (DeviceOutcome &o : results) {
        if (o.result != DeviceOutcome::Upgraded)
            continue;
        o.back = o.device == UpgradeStatus::RX ? back.rx : o.device == UpgradeStatus::TX1 ? back.tx1 : back.tx2;
        o.after = version_of(after, o.device);
        o.verified = o.back && !o.after.isEmpty() && compare_versions(o.after, file_version) == 0;
        if (!o.verified) {
            o.result = DeviceOutcome::Failed;
            o.reason.device = o.device;
            o.reason.step = QStringLiteral("checking");
            o.reason.expected = file_version;
            if (!o.back || o.after.isEmpty()) {
                o.reason.kind = UpgradeReason::NotBack;
                o.reason.seconds = limit_ms / 1000;
            } else {
                o.reason.kind = UpgradeReason::WrongVersion;
                o.reason.version = o.after;
            }
        }
        checked << o;
    }
    emit verified(checked);
}

JobResult UpgradeRunner::finish(JobResult result)
{
    if (result == JobResult::Stopped)
        LOG_STMT() << "upgrade stopped; link closed";
    if (!why.ok())
        LOG_STMT() << "upgrade reason:" << why.code() << device_name(why.device) << why.step;
    // A device the job never reached carries the job's reason (a stop, a
    // failure before it), in the history and for the front ends alike.
    for (DeviceOutcome &o : results)
        if (o.result == DeviceOutcome::NotAttempted && o.reason.ok())
            o.reason = why;
    record_history();
    return result;
}

void UpgradeRunner::record_history()
{
    QList<HistoryRow> rows;
    const QString sha = image_sha256();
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
        row.image_sha256 = sha;
        row.reason = o.reason.code();
        const int i = index_of(o.device);
        if (device_started_ms[i] >= 0 && device_ended_ms[i] >= device_started_ms[i])
            row.seconds = double(device_ended_ms[i] - device_started_ms[i]) / 1000.0;
        rows << row;
    }
    QString error;
    const QString path = history_path.isEmpty() ? upgrade_history_path() : history_path;
    if (!rows.isEmpty() && !append_upgrade_history(rows, path, &error))
        emit history_failed(QFileInfo(path).absoluteFilePath(), error);
}

QList<Downgrade> downgrades(const UpgradePlan &plan, const DeviceVersions &versions, const QString &file_version)
{
    QList<Downgrade> older;
    for (UpgradeStatus::Device d : plan.devices()) {
        const QString now = version_of(versions, d);
        if (!now.isEmpty() && compare_versions(file_version, now) < 0)
            older << Downgrade{d, now, file_version};
    }
    return older;
}
