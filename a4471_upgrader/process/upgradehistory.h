#ifndef UPGRADEHISTORY_H
#define UPGRADEHISTORY_H

#include <QDateTime>
#include <QList>
#include <QString>

// One row of the upgrade history: one selected device of one job.
struct HistoryRow
{
    QDateTime time;             // when the job started
    QString tool_version;       // "V1.0.0.3"
    QString firmware_file;      // the file's name
    QString firmware_version;   // "V1.0.0.4"
    QString receiver_serial;    // the receiver's USB serial number, empty when it has none
    QString device;             // "TX1", "TX2", "RX"
    QString version_before;     // empty: not connected
    QString version_after;      // after the check; empty when not checked or not back
    QString result;             // "upgraded", "failed", "skipped", "not-attempted", "unverified"
    double seconds = 0;         // how long the device took
    QString image_sha256;       // of the bytes the job sent (lower-case hex)
    QString reason;             // why it is not upgraded: a reason's code word ("not-back"), else empty
};

// The file every job is recorded in, in the current directory.
QString upgrade_history_path();

// Appends the rows to the history file (UTF-8, comma-separated, with a header
// line when the file is new or empty; never emptied), whole rows only, under
// the file's lock: any number of programs may append at once. A failure is
// logged and returned as false with its reason in *error: it never stops or
// fails a job.
bool append_upgrade_history(const QList<HistoryRow> &rows, const QString &path = upgrade_history_path(),
                            QString *error = nullptr);

#endif // UPGRADEHISTORY_H
