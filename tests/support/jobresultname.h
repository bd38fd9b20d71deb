/*
 * Turns a JobResult into a fixed lower-case word through one stateless switch, hyphenated where it
 * has several parts.
 */
#ifndef JOBRESULTNAME_H
#define JOBRESULTNAME_H

// A job's result as a word, for tables of cases and campaign records.

#include "process/upgraderunner.h"

#include <QString>

namespace upgrade_test {

inline QString job_result_name(JobResult r)
{
    // There is no default label, so a compiler that checks enum switches can warn when a JobResult
    // has no case here.
    switch (r) {
    case JobResult::Success:
        return QStringLiteral("success");
    case JobResult::Failed:
        return QStringLiteral("failed");
    case JobResult::NothingToDo:
        return QStringLiteral("nothing-to-do");
    case JobResult::NoReceiver:
        return QStringLiteral("no-receiver");
    case JobResult::SeveralReceivers:
        return QStringLiteral("several-receivers");
    case JobResult::Refused:
        return QStringLiteral("refused");
    case JobResult::Stopped:
        return QStringLiteral("stopped");
    case JobResult::Declined:
        return QStringLiteral("declined");
    }
    // Reached only by a value that matches no case; it yields a null QString.
    return QString();
}

} // namespace upgrade_test

#endif // JOBRESULTNAME_H
