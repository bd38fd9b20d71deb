#ifndef LOGHANDLER_H
#define LOGHANDLER_H

#include <QtGlobal>
#include <QString>

// The process-wide message handler: every Qt message goes to standard output
// (GBK) and to "debuglog.log" in the current directory (UTF-8, emptied at the
// first message of a run, flushed after every line).
void log_message_handler(QtMsgType type, const QMessageLogContext &context, const QString &msg);

// Installs log_message_handler for the whole process.
void install_log_handler();

#endif // LOGHANDLER_H
