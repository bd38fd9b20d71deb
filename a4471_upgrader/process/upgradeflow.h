#ifndef UPGRADEFLOW_H
#define UPGRADEFLOW_H

#include "process/upgradereason.h"
#include "process/upgraderunner.h"
#include "process/versionquery.h"

#include <QString>
#include <QStringList>

class LanguageMsg;

// The decisions both front ends share around a job: which firmware file a
// job would use, whether 升级 can do anything with what is known now, what a
// job's outcome says, and what to ask before a downgrade. The window and the
// command line only show these texts and ask the user; they decide nothing
// of their own.

// The firmware file a job would use.
struct FirmwareChoice
{
    QString path;          // absolute; empty when none was taken
    QString version;       // from the file's name ("V1.0.0.4")
    qint64 size = 0;
    QString folder;        // the folder it was looked for in (the search)
    QStringList skipped;   // names in that folder passed over (the search)
    UpgradeReason refusal; // why none was taken: FileMissing or FileRefused

    bool found() const { return !path.isEmpty(); }
};

// The firmware file of the folder "ini" below `current_dir`: the first file
// whose name begins with a version and ends in ".bin" (see find_firmware).
// Logs the folder as the search always did.
FirmwareChoice find_firmware_in_ini(const QString &current_dir);
// A file the user named (a dialog, a drop, an option): taken under the same
// name rules as the folder's files, and checked as a job checks it (it must
// be a regular, readable, non-empty file of at most 64 MiB).
FirmwareChoice firmware_named(const QString &path);

// What the window can say at rest, and whether 升级 can do anything.
enum class RestState {
    NoReceiver,        // no receiver read: plug one in
    SeveralReceivers,  // more than one receiver
    NoFile,            // no firmware file: choose one
    UpToDate,          // every connected device has the file's version
    Ready              // 升级 would upgrade the devices the plan names
};
RestState rest_state(const DeviceVersions &shown, const QString &file_version);
inline bool can_upgrade(RestState state) { return state == RestState::Ready; }
// The status line's text at rest; `file_name` is the firmware file's name.
QString rest_text(const LanguageMsg &texts, RestState state, const QString &file_name);

// The question before a downgrade, one line per device with its version now
// and after.
QString downgrade_question(const LanguageMsg &texts, const QList<Downgrade> &older);

// How a job ended, for a person: a title (升级成功, 升级失败, 已是最新版本) and
// the line under it ("TX1、TX2、RX 已验证 V1.0.0.4", or why it failed, one
// line per device that failed).
struct OutcomeText
{
    bool success = false;
    QString title;
    QString detail;

    // Title and detail on two lines (detail left out when empty).
    QString whole() const { return detail.isEmpty() ? title : title + QLatin1Char('\n') + detail; }
};
OutcomeText outcome_text(const LanguageMsg &texts, JobResult result, const UpgradeRunner &job);

// The check's status line: waiting for the devices, with the seconds left.
QString check_text(const LanguageMsg &texts, qint64 waited_ms, qint64 limit_ms);

#endif // UPGRADEFLOW_H
