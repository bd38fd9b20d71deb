/*
 * Picks the firmware file, judges what can be done with it, and words the state and outcome of a
 * job for the user. Both file functions return a FirmwareChoice whose path stays empty on a
 * refusal, with the cause in `refusal`. rest_state() weighs the file's version against the
 * versions read, and rest_text() puts that state into words. The functions keep nothing between
 * calls: what they need comes in as arguments.
 */
#include "upgradeflow.h"

#include "hid_api.h"
#include "languagemsg.h"
#include "process/deviceupgrade.h"
#include "process/upgradeplan.h"
#include "utilities/firmwarefile.h"
#include "utilities/log.h"

#include <QDir>
#include <QFileInfo>

FirmwareChoice find_firmware_in_ini(const QString &current_dir)
{
    FirmwareChoice choice;
    // The folder "ini" of the current directory, absolute, with a trailing "/".
    const QString dir_path = QDir::cleanPath(current_dir + QStringLiteral("/ini")) + QLatin1Char('/');
    // Logged under the name of the window's search, as it always was.
    logging::statement(__FILE__, __LINE__, "get_upg_file_path") << "upg_cur_file_Absolute_dir = " << dir_path;
    logging::statement(__FILE__, __LINE__, "get_upg_file_path") << "upg_file_dir = " << dir_path;
    choice.folder = dir_path;
    const FirmwareSearch search = find_firmware(dir_path);
    choice.skipped = search.skipped;
    if (search.name.isEmpty()) {
        choice.refusal.kind = UpgradeReason::FileMissing;
        choice.refusal.step = QStringLiteral("file");
        choice.refusal.detail = QDir::toNativeSeparators(dir_path);
        return choice;
    }
    // dir_path already ends in "/", so the bare file name is appended without a separator.
    choice.path = dir_path + search.name;
    choice.version = search.version;
    choice.size = QFileInfo(choice.path).size();
    return choice;
}

FirmwareChoice firmware_named(const QString &path)
{
    FirmwareChoice choice;
    const QFileInfo info(path);
    const QString name = info.fileName();
    choice.folder = QDir::toNativeSeparators(info.absolutePath());
    const QString version = firmware_version_of(name);
    // Both tests must pass: a name with a version but another ending is refused, and so is a
    // ".bin" without a version. The ending may be in any case, so ".BIN" is taken too.
    if (version.isEmpty() || !name.endsWith(QStringLiteral(".bin"), Qt::CaseInsensitive)) {
        LOG_STMT() << "not a firmware file name:" << info.absoluteFilePath();
        choice.skipped << name;
        choice.refusal.kind = UpgradeReason::FileRefused;
        choice.refusal.step = QStringLiteral("file");
        choice.refusal.name = name;
        return choice;
    }
    // check_file() writes its own reason into the refusal. The path is set only after it passes,
    // so found() stays false for a refused file.
    if (DeviceUpgrade::check_file(info.absoluteFilePath(), &choice.refusal) < 0)
        return choice;
    choice.path = info.absoluteFilePath();
    choice.version = version;
    choice.size = info.size();
    return choice;
}

RestState rest_state(const DeviceVersions &shown, const QString &file_version)
{
    // Tested before the general `< 0`, which would report it as NoReceiver if this code is
    // negative.
    if (shown.opened == HID_OPEN_MULTIPLE_RECEIVERS)
        return RestState::SeveralReceivers;
    if (shown.opened < 0)
        return RestState::NoReceiver;
    if (file_version.isEmpty())
        return RestState::NoFile;
    if (!plan_upgrade(file_version, shown).any())
        return RestState::UpToDate;
    return RestState::Ready;
}

QString rest_text(const LanguageMsg &texts, RestState state, const QString &file_name)
{
    switch (state) {
    case RestState::NoReceiver:
        return texts.status_plug_receiver;
    case RestState::SeveralReceivers:
        return texts.msg_multiple_receivers;
    case RestState::NoFile:
        return texts.status_no_file;
    case RestState::UpToDate:
        return texts.error_message_0;
    case RestState::Ready:
        break;
    }
    return texts.status_ready_file.arg(file_name);
}

QString downgrade_question(const LanguageMsg &texts, const QList<Downgrade> &older)
{
    QStringList lines;
    for (const Downgrade &d : older)
        lines << texts.msg_downgrade_line.arg(device_name(d.device), d.now, d.after);
    return texts.msg_downgrade.arg(lines.join(QLatin1Char('\n')));
}

OutcomeText outcome_text(const LanguageMsg &texts, JobResult result, const UpgradeRunner &job)
{
    OutcomeText said;
    if (result == JobResult::NothingToDo) {
        said.success = true;
        said.title = texts.error_message_0;
        return said;
    }
    if (result == JobResult::Success) {
        said.success = true;
        said.title = texts.btn_txt_btn_new_start_upg_success;
        QStringList names;
        // Only verified devices are named. When there are none, the detail stays empty and whole()
        // gives the title alone.
        for (const DeviceOutcome &o : job.outcomes())
            if (o.verified)
                names << device_name(o.device);
        if (!names.isEmpty())
            said.detail = texts.status_verified.arg(names.join(texts.list_separator), job.firmware_version());
        return said;
    }
    said.title = texts.btn_txt_btn_new_start_upg_fail;
    // Every device that did not end upgraded says why, in job order; a job
    // that ended before any device says its own reason.
    QStringList lines;
    for (const DeviceOutcome &o : job.outcomes()) {
        // A device the job did not attempt is passed over even when it carries a reason, so only
        // devices that were tried explain themselves.
        if (o.reason.ok() || o.result == DeviceOutcome::NotAttempted)
            continue;
        const QString line = reason_text(texts, o.reason);
        // Compares the finished texts: two devices whose reasons read the same, as with a text
        // that names no device, give one line.
        if (!lines.contains(line))
            lines << line;
    }
    if (lines.isEmpty() && !job.reason().ok())
        lines << reason_text(texts, job.reason());
    said.detail = lines.join(QLatin1Char('\n'));
    return said;
}

QString check_text(const LanguageMsg &texts, qint64 waited_ms, qint64 limit_ms)
{
    // Rounds up to whole seconds, so 0 shows only once the limit is reached: with a limit of
    // 30000, 29001 waited leaves 999 ms, shown as 1. Waiting past the limit is held at 0 instead
    // of going negative.
    const qint64 left_s = (qMax<qint64>(0, limit_ms - waited_ms) + 999) / 1000;
    return texts.status_verifying + texts.status_seconds_left.arg(left_s);
}
