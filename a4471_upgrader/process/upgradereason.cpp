/*
 * Turns an UpgradeReason into a fixed code word and into a sentence in the user's language. A
 * reason carries its step as a word, and step_phrase() recognises words that step_name() gives, so
 * a word must be changed in both. The kind decides which other fields reason_text() reads: counts,
 * seconds, versions or a detail text. Fields that a kind does not use are ignored without notice.
 */
#include "upgradereason.h"

#include "languagemsg.h"
#include "process/upgradeplan.h"

#include <QStringList>

QString UpgradeReason::code_of(Kind kind)
{
    // There is no default, so a compiler that checks switches over enums can point out a new kind
    // that has no word; a value outside the enum ends at the empty text below. The words do not
    // depend on the language. HistoryRow describes its reason column as holding them, so renaming
    // one makes new rows differ from those already recorded.
    switch (kind) {
    case None:
        return QString();
    case NoReceiver:
        return QStringLiteral("no-receiver");
    case SeveralReceivers:
        return QStringLiteral("several-receivers");
    case Busy:
        return QStringLiteral("busy");
    case FileMissing:
        return QStringLiteral("file-missing");
    case FileRefused:
        return QStringLiteral("file-refused");
    case NoAnswer:
        return QStringLiteral("no-answer");
    case EnterRefused:
        return QStringLiteral("enter-refused");
    case ReceiverPulled:
        return QStringLiteral("receiver-pulled");
    case LinkLost:
        return QStringLiteral("link-lost");
    case NoVerdict:
        return QStringLiteral("no-verdict");
    case VerdictFailed:
        return QStringLiteral("verdict-failed");
    case LengthMismatch:
        return QStringLiteral("length-mismatch");
    case NotBack:
        return QStringLiteral("not-back");
    case WrongVersion:
        return QStringLiteral("wrong-version");
    case NotListed:
        return QStringLiteral("not-listed");
    case Downgrade:
        return QStringLiteral("downgrade");
    case Stopped:
        return QStringLiteral("stopped");
    }
    return QString();
}

QString UpgradeReason::code() const { return code_of(kind); }

QString UpgradeReason::step_name(UpgradeStatus::Step step)
{
    switch (step) {
    case UpgradeStatus::Pausing:
        return QStringLiteral("pausing");
    case UpgradeStatus::Connecting:
        return QStringLiteral("connecting");
    case UpgradeStatus::Entering:
        return QStringLiteral("entering");
    case UpgradeStatus::Settling:
        return QStringLiteral("settling");
    case UpgradeStatus::Sending:
        return QStringLiteral("sending");
    case UpgradeStatus::AwaitingResult:
        return QStringLiteral("awaiting-result");
    case UpgradeStatus::Restarting:
        return QStringLiteral("restarting");
    case UpgradeStatus::Done:
        return QStringLiteral("done");
    case UpgradeStatus::Failed:
        return QStringLiteral("failed");
    }
    return QString();
}

namespace {

QString step_phrase(const LanguageMsg &texts, const QString &step)
{
    if (step == QLatin1String("connecting"))
        return texts.step_connecting;
    if (step == QLatin1String("entering"))
        return texts.step_entering;
    if (step == QLatin1String("settling"))
        return texts.step_settling;
    if (step == QLatin1String("sending"))
        return texts.step_sending;
    if (step == QLatin1String("awaiting-result"))
        return texts.step_awaiting;
    if (step == QLatin1String("restarting"))
        return texts.step_restarting;
    // A step without a phrase, such as "pausing" or "file", comes back as its plain word,
    // untranslated.
    return step;
}

QString command_phrase(const LanguageMsg &texts, UpgradeReason::Command command)
{
    switch (command) {
    case UpgradeReason::Enter:
        return texts.command_enter;
    case UpgradeReason::WarningClear:
        return texts.command_warning_clear;
    case UpgradeReason::Lookup:
        // Lookup shares the return below with any value outside the enum.
        break;
    }
    return texts.command_lookup;
}

// Why a file was refused, in the texts' language when the job itself refused it.
QString refusal_phrase(const LanguageMsg &texts, const QString &detail)
{
    // Matches the whole detail against the constants, so a detail with anything added to it is
    // shown as it stands.
    if (detail == QString::fromUtf8(UpgradeReason::kFileNotRegular))
        return texts.reason_file_not_regular;
    if (detail == QString::fromUtf8(UpgradeReason::kFileTooLarge))
        return texts.reason_file_too_large;
    if (detail == QString::fromUtf8(UpgradeReason::kFileEmpty))
        return texts.reason_file_empty;
    return detail;
}

} // namespace

QString reason_text(const LanguageMsg &texts, const UpgradeReason &r)
{
    // Empty when the reason concerns no device, because device_name() has no name for None.
    const QString device = device_name(r.device);
    switch (r.kind) {
    case UpgradeReason::None:
        return QString();
    case UpgradeReason::NoReceiver:
        return texts.reason_no_receiver;
    case UpgradeReason::SeveralReceivers:
        return texts.msg_multiple_receivers;
    case UpgradeReason::Busy:
        // An empty detail selects the text for a job already running; otherwise the detail is put
        // into the text for a lock that could not be had.
        return r.detail.isEmpty() ? texts.msg_already_running : texts.msg_lock_unavailable.arg(r.detail);
    case UpgradeReason::FileMissing:
        return texts.reason_file_missing.arg(r.detail);
    case UpgradeReason::FileRefused:
        return texts.reason_file_refused.arg(r.name, refusal_phrase(texts, r.detail));
    case UpgradeReason::NoAnswer:
        // The two texts fill the two lowest-numbered markers in one call, and the seconds fill the
        // next. A translation may move the markers around in its sentence but must keep their
        // numbers.
        return texts.reason_no_answer.arg(device, command_phrase(texts, r.command)).arg(r.seconds);
    case UpgradeReason::EnterRefused:
        return texts.reason_enter_refused.arg(device);
    case UpgradeReason::ReceiverPulled:
        // A pull while pausing, or with no device set, gets a text without step or count; for None
        // the device part is empty.
        if (r.step == QLatin1String("pausing") || r.device == UpgradeStatus::None)
            return texts.reason_receiver_pulled_pause.arg(device);
        // The count is worded first and goes in as the third part: done 120 of total 400 fills
        // reason_at_report with 120 and 400. With total 0 an empty text fills the marker, so no
        // marker is left visible.
        return texts.reason_receiver_pulled.arg(
            device, step_phrase(texts, r.step),
            r.total > 0 ? texts.reason_at_report.arg(r.done).arg(r.total) : QString());
    case UpgradeReason::LinkLost:
        // Without a total there is no count to give, so the step is named instead; with one, the
        // count replaces the step.
        if (r.total <= 0)
            return texts.reason_link_lost_step.arg(device, step_phrase(texts, r.step));
        return texts.reason_link_lost.arg(device).arg(r.done).arg(r.total);
    case UpgradeReason::NoVerdict:
        return texts.reason_no_verdict.arg(device).arg(r.seconds);
    case UpgradeReason::VerdictFailed:
        return texts.reason_verdict_failed.arg(device);
    case UpgradeReason::LengthMismatch:
        return texts.reason_length_mismatch.arg(device).arg(r.done).arg(r.total);
    case UpgradeReason::NotBack:
        return texts.reason_not_back.arg(device).arg(r.seconds);
    case UpgradeReason::WrongVersion:
        // An empty version means none was read, so a label from the texts takes its place and the
        // sentence has no gap.
        return texts.reason_wrong_version.arg(device, r.version.isEmpty() ? texts.lb_dev_cur_rx_ver_status : r.version,
                                              r.expected);
    case UpgradeReason::NotListed:
        return texts.reason_not_listed.arg(device);
    // The braces are needed: without them the jump to the next case would skip the initialisation
    // of `lines`, which C++ does not allow.
    case UpgradeReason::Downgrade: {
        QStringList lines;
        for (const UpgradeReason::Older &o : r.older)
            lines << texts.msg_downgrade_line.arg(device_name(o.device), o.now, r.expected);
        return texts.reason_downgrade.arg(r.expected, lines.isEmpty() ? r.detail : lines.join(texts.list_separator));
    }
    case UpgradeReason::Stopped:
        return texts.reason_stopped;
    }
    return QString();
}
