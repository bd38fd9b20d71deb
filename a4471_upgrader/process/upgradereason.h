#ifndef UPGRADEREASON_H
#define UPGRADEREASON_H

#include "process/upgradestatus.h"

#include <QList>
#include <QString>

class LanguageMsg;

// Why a job, or one device of it, did not end as it should: one kind with
// the device and the step it happened at, and what the user needs to know
// of it (which command went unanswered and for how long, which report the
// link was lost at, what version a device came back with).
//
// Each kind has a stable code word (for scripts, the JSON lines and the
// history file) and a sentence in the interface language.
struct UpgradeReason
{
    enum Kind {
        None,             // nothing went wrong
        NoReceiver,       // no receiver is plugged in (or it could not be opened)
        SeveralReceivers, // more than one receiver: nothing was sent
        Busy,             // the single-copy lock is not ours: `detail` says why
        FileMissing,      // no firmware file: `detail` is where it was looked for
        FileRefused,      // the file cannot be used: `detail` is why, `name` the file
        NoAnswer,         // `command` went unanswered for `seconds`
        EnterRefused,     // the device said no to entering upgrade mode
        ReceiverPulled,   // the receiver left the bus: at report `done` of `total` when sending
        LinkLost,         // the link broke with the receiver still there: at report `done` of `total`
        NoVerdict,        // no verdict within `seconds` after the last report
        VerdictFailed,    // the device judged its new image bad (verdict 0)
        LengthMismatch,   // the device judged its image good before report `done` of `total`: it expected fewer bytes
        NotBack,          // not back within `seconds` after its restart
        WrongVersion,     // back, but reporting `version` instead of `expected`
        NotListed,        // a transmitter the receiver does not list: not upgraded, still `version`
        Downgrade,        // the file is older than a device's version: `detail` names them
        Stopped           // stopped on request
    };
    // The command a device did not answer.
    enum Command { Lookup, Enter, WarningClear };

    Kind kind = None;
    UpgradeStatus::Device device = UpgradeStatus::None;
    // The step's code word: a job's step ("connecting", "sending", …),
    // "reading" (the version query), "file", "start" or "checking".
    QString step;
    Command command = Lookup;
    qint64 seconds = 0;
    qint64 done = 0;
    qint64 total = 0;
    QString version;   // what the device reports
    QString expected;  // the file's version
    QString name;      // the firmware file's name
    QString detail;
    // Downgrade: each device the file would take back, with its version now.
    struct Older
    {
        UpgradeStatus::Device device = UpgradeStatus::None;
        QString now;
    };
    QList<Older> older;

    // The `detail` of a file the job itself refuses, as the log says it; the
    // sentence words it in the interface language. Other details (the
    // system's words for a file that cannot be read) are shown as they are.
    static constexpr char kFileNotRegular[] = "不是普通文件";
    static constexpr char kFileTooLarge[] = "文件过大(不能超过64MB)";
    static constexpr char kFileEmpty[] = "文件为空";

    bool ok() const { return kind == None; }
    // The code word of the kind: "no-answer", "receiver-pulled", …; empty for None.
    QString code() const;
    static QString code_of(Kind kind);

    // The step's code word of a job's status step ("awaiting-result").
    static QString step_name(UpgradeStatus::Step step);
};

// The sentence of a reason in the texts' language: "TX2 未响应进入升级命令（5 秒）".
// Empty for None.
QString reason_text(const LanguageMsg &texts, const UpgradeReason &reason);

#endif // UPGRADEREASON_H
