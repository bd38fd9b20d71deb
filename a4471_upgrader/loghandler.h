#ifndef LOGHANDLER_H
#define LOGHANDLER_H

#include <QtGlobal>
#include <QString>

// The process-wide message handler: every Qt message goes to standard output
// (GBK) and to "debuglog.log" in the current directory (UTF-8, emptied at the
// first message of a run, written through at every line). The log file is
// only ever a regular file of its own: a FIFO, device or folder at that name
// leaves the log on standard output only, a link there is replaced by a new
// file. Lines a full disk refused are counted, and the file says how many
// once writing works again.
void log_message_handler(QtMsgType type, const QMessageLogContext &context, const QString &msg);

// Where the handler copies every message besides the log file.
enum class LogEcho {
    StandardOutput,  // the window's program: every message on standard output too
    None             // a program whose standard output is its own: the file only; what
                     // concerns the file itself (and, when the file cannot be used, the
                     // messages) goes to standard error
};

// Installs log_message_handler for the whole process. The log file is
// locked while the program runs: when another running program already writes
// debuglog.log in this folder (command-line jobs side by side), it is left
// alone and the log goes to `in_use_file` instead (a name in the current
// folder; empty: to standard output only).
void install_log_handler(LogEcho echo = LogEcho::StandardOutput, const QString &in_use_file = QString());

// The log file of a job on the receiver named `device` (as --device names it)
// when debuglog.log is in use: debuglog-<device>.log, every character but
// letters, digits, '-', '_' and '.' written as %XX.
QString device_log_name(const QString &device);

#endif // LOGHANDLER_H
