/*
 * Turns what a command reports into JSON event lines or text for a person, as the json flag says.
 * Events pass event(), which drops them when quiet, while result() calls write_event() directly
 * and so gets through. Both forms reach standard output through write_out_bytes(), the one place
 * that writes there and remembers a failure. The progress bar and the live line share one row on
 * standard error; bar_width holds how much of it is filled, and other writes clear it first.
 * set_texts() has to come before the methods that print interface texts, as they dereference the
 * pointer.
 */
#include "output.h"

#include "cli/terminal.h"
#include "languagemsg.h"
#include "process/statustext.h"

#include <QJsonObject>

#include <QFileDevice>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextCodec>

#include <algorithm>

namespace {

// Text for a person: UTF-8, but the console's own code page on Windows.
QByteArray encode_text(const QString &text)
{
#ifdef Q_OS_WIN
    // Without a locale codec the text falls through to UTF-8 below.
    if (QTextCodec *codec = QTextCodec::codecForLocale())
        return codec->fromUnicode(text);
#endif
    return text.toUtf8();
}

// One JSON value as compact text.
QByteArray json_text(const QJsonValue &value)
{
    // A document holds an array or object only: the value goes in an array
    // of one, and the brackets come off.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // For the string ab the array is ["ab"], 6 bytes, and mid(1, 4) keeps "ab" with its quotes.
    return array.mid(1, array.size() - 2);
}

QString version_or(const QString &version, const QString &absent)
{
    return version.isEmpty() ? absent : version;
}

} // namespace

Output::Output(QIODevice *out, QIODevice *err) : out(out), err(err) {}

void Output::set_terminal(bool on, std::function<int()> width)
{
    terminal = on;
    columns = std::move(width);
}

QString Output::step_name(UpgradeStatus::Step step)
{
    return UpgradeReason::step_name(step);
}

QJsonValue Output::device_value(UpgradeStatus::Device device)
{
    const QString name = device_name(device);
    return name.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(name);
}

QJsonValue Output::version_value(const QString &version)
{
    return version.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(version);
}

QByteArray Output::event_line(const QString &name, const Fields &fields)
{
    // Joined by hand because a QJsonObject sorts its keys and would lose the order of `fields`.
    // Names and values both go through json_text(), which escapes quotes and line breaks, so an
    // event stays on one line. A single field reinstall = false under the name plan gives
    // {"event":"plan","reinstall":false}.
    QByteArray line = "{\"event\":" + json_text(name);
    for (const auto &field : fields)
        line += ',' + json_text(field.first) + ':' + json_text(field.second);
    line += "}\n";
    return line;
}

void Output::event(const QString &name, const Fields &fields)
{
    // The quiet check sits here and not in write_event(), so that result() can go around it.
    if (json && !quiet)
        write_event(name, fields);
}

void Output::write_event(const QString &name, const Fields &fields)
{
    if (!json)
        return;
    // In station mode every event says which set it is of: none for the
    // station's own.
    if (station && std::none_of(fields.begin(), fields.end(),
                                [](const QPair<QString, QJsonValue> &f) { return f.first == QLatin1String("serial"); })) {
        // The null serial goes in front of the other fields, so a station's summary starts
        // {"event":"summary","serial":null,"sets":. Events that bring a serial of their own, such
        // as set and receiver, skip this branch and do not get the member twice.
        Fields with = {{QStringLiteral("serial"), QJsonValue(QJsonValue::Null)}};
        write_out_bytes(event_line(name, with + fields));
        return;
    }
    write_out_bytes(event_line(name, fields));
}

void Output::set_event_line(const QByteArray &line)
{
    // The line is passed on as it came, without the serial check of write_event(). A missing
    // newline is added, or the next event would run on in the same line.
    if (json && !quiet)
        write_out_bytes(line.endsWith('\n') ? line : line + '\n');
}

void Output::set_line(const QString &receiver, const QString &text)
{
    if (!json)
        write_out(receiver + QStringLiteral("  ") + text);
}

void Output::live(const QString &text)
{
    // The same conditions as bar_on(). The live line takes the bar's row and its bar_width, so the
    // next ordinary write clears it just like a bar.
    if (!terminal || json || quiet || !progress)
        return;
    // An 80-column terminal gives room for 79, leaving the last column empty. A width of 1 still
    // gives 1 and not 0.
    const int room = qMax(1, terminal_columns() - 1);
    const QString line = terminal::fit(text, room);
    const int width = terminal::display_width(line);
    // With 40 columns shown, a new line of 25 and room for 79, 15 blanks wipe the old tail. After
    // the terminal has narrowed, qMin() keeps the blanks within the new room, so they do not wrap.
    const int left_over = qMax(0, qMin(bar_width, room) - width);
    err->write(encode_text(QLatin1Char('\r') + line + QString(left_over, QLatin1Char(' '))));
    bar_width = width + left_over;
    flush();
}

void Output::station_set(int number, const ReceiverEntry &receiver, const QString &named, const QString &result,
                         int exit_code, const QString &said, const QJsonValue &reason)
{
    if (json) {
        // The event has its reason member either way: an undefined value is turned into null
        // first.
        event(QStringLiteral("set"), {{QStringLiteral("set"), number},
                                      {QStringLiteral("serial"), receiver.serial},
                                      {QStringLiteral("port"), receiver.port},
                                      {QStringLiteral("path"), receiver.path},
                                      {QStringLiteral("result"), result},
                                      {QStringLiteral("exit"), exit_code},
                                      {QStringLiteral("message"), said},
                                      {QStringLiteral("reason"), reason.isUndefined() ? QJsonValue() : reason}});
        return;
    }
    // The number is filled in first, then the name and the outcome in a single pass, so a percent
    // sign with a digit inside the receiver's name is not taken for a place marker.
    set_line(named, texts->cli_set.arg(number).arg(named, said));
}

void Output::write_out_bytes(const QByteArray &bytes)
{
    // Both streams may be the same terminal, where the text would otherwise start at the end of
    // the bar's row.
    clear_bar();
    // Later writes return here, so out_error keeps the text of the first failure.
    if (out_failed)
        return;
    // A reader waiting on the pipe sees each line as it happens.
    const qint64 written = out->write(bytes);
    auto *file = qobject_cast<QFileDevice *>(out);
    // A buffered write can succeed and a full disk show only at the flush, so both results count.
    // A plain QIODevice has no flush(), and one that is not a file device passes on its write
    // alone.
    const bool flushed = !file || file->flush();
    // Covers an error, where write() returns -1, as well as a write that took only some of the
    // bytes.
    if (written != bytes.size() || !flushed) {
        out_failed = true;
        out_error = out->errorString();
    }
}

void Output::write_out(const QString &text)
{
    // Text results stop here with --quiet; the final line avoids this by calling write_out_bytes()
    // itself.
    if (!quiet)
        write_out_bytes(encode_text(text + QLatin1Char('\n')));
}

void Output::write_err(const QString &text)
{
    clear_bar();
    err->write(encode_text(text + QLatin1Char('\n')));
    flush();
}

void Output::line(const QString &text)
{
    // In JSON mode standard output belongs to the events. Quiet holds back only the text-mode
    // line, since write_err() does not look at it.
    if (json)
        write_err(text);
    else
        write_out(text);
}

void Output::notice(const QString &text)
{
    if (!quiet)
        write_err(text);
}

void Output::error(const QString &text)
{
    write_err(text);
}

void Output::flush()
{
    // The bar ends without a newline, so unflushed it could sit in the file's buffer and appear
    // late.
    if (auto *file = qobject_cast<QFileDevice *>(err))
        file->flush();
}

void Output::firmware(const QString &path, const QString &version, qint64 size)
{
    if (json) {
        // The size goes in as a double, which holds whole numbers exactly up to 2^53.
        event(QStringLiteral("firmware"), {{QStringLiteral("path"), path},
                                           {QStringLiteral("version"), version},
                                           {QStringLiteral("size"), double(size)}});
        return;
    }
    // One arg() call fills all three places in a single pass, so a path that contains %1 is
    // printed as it stands.
    write_out(QStringLiteral("%1 %2  %3").arg(texts->lb_dev_upg_tx_ver.trimmed(), version, path));
}

void Output::versions(const DeviceVersions &versions)
{
    if (json) {
        event(QStringLiteral("versions"), {{QStringLiteral("tx1"), version_value(versions.tx1)},
                                           {QStringLiteral("tx2"), version_value(versions.tx2)},
                                           {QStringLiteral("rx"), version_value(versions.rx)}});
        return;
    }
    // Three lines come out whatever answered: a device with an empty version gets its own status
    // text in place of the number.
    write_out(texts->lb_dev_cur_tx1_ver + QLatin1Char(' ')
              + version_or(versions.tx1, texts->lb_dev_cur_tx1_ver_status));
    write_out(texts->lb_dev_cur_tx2_ver + QLatin1Char(' ')
              + version_or(versions.tx2, texts->lb_dev_cur_tx2_ver_status));
    write_out(texts->lb_dev_cur_rx_ver + QLatin1Char(' ') + version_or(versions.rx, texts->lb_dev_cur_rx_ver_status));
}

void Output::plan(const UpgradePlan &plan, const UpgradeSelection &selection)
{
    QStringList names;
    QJsonArray devices;
    for (UpgradeStatus::Device d : plan.devices()) {
        names << device_name(d);
        devices.append(device_name(d));
    }
    QStringList chosen;
    QJsonArray only;
    for (UpgradeStatus::Device d : selection.devices()) {
        chosen << device_name(d);
        only.append(device_name(d));
    }
    if (json) {
        // `only` is null when the user set no limit, which a reader can tell apart from a list of
        // devices.
        event(QStringLiteral("plan"), {{QStringLiteral("devices"), devices},
                                       {QStringLiteral("only"), selection.limited() ? QJsonValue(only)
                                                                                     : QJsonValue(QJsonValue::Null)},
                                       {QStringLiteral("reinstall"), selection.reinstall}});
        return;
    }
    // A plan without devices prints no text line, while JSON mode has already written its event
    // with an empty array.
    if (names.isEmpty())
        return;
    QString said = texts->cli_plan.arg(names.join(texts->list_separator));
    if (selection.limited())
        said += texts->cli_plan_only.arg(chosen.join(texts->list_separator));
    if (selection.reinstall)
        said += texts->cli_plan_reinstall;
    write_out(said);
}

void Output::status(const UpgradeStatus &status, int percent, bool step_change)
{
    const QString text = status_text(*texts, status);
    if (json) {
        event(QStringLiteral("status"), {{QStringLiteral("device"), device_value(status.device)},
                                         {QStringLiteral("step"), step_name(status.step)},
                                         {QStringLiteral("done"), double(status.done)},
                                         {QStringLiteral("total"), double(status.total)},
                                         {QStringLiteral("percent"), percent},
                                         {QStringLiteral("text"), text}});
        return;
    }
    // The first status of a step becomes a lasting line; later ones only move the bar, so output
    // sent to a file gets one line a step.
    if (step_change)
        write_out(text);
    // Drawn after the line above, whose write cleared the bar, so the bar comes back on the row
    // below it.
    if (bar_on())
        draw_bar(percent, text);
}

void Output::job_over()
{
    clear_bar();
}

void Output::verifying()
{
    if (!json)
        write_out(texts->status_verifying);
}

void Output::check_waiting(const QString &text, qint64 waited_ms, qint64 limit_ms)
{
    if (json) {
        event(QStringLiteral("check-waiting"), {{QStringLiteral("waited_ms"), double(waited_ms)},
                                                {QStringLiteral("limit_ms"), double(limit_ms)},
                                                {QStringLiteral("text"), text}});
        return;
    }
    // The bar stands at 100 during the check and only its text changes. Without a bar, text mode
    // prints nothing here.
    if (bar_on())
        draw_bar(100, text);
}

void Output::verification(const QList<DeviceOutcome> &outcomes, const QString &file_version)
{
    // This method speaks in text mode only and device() in JSON mode only, so calling both for the
    // same outcomes reports them once in either mode.
    if (json)
        return;
    for (const QString &said : verification_texts(*texts, outcomes, file_version))
        write_out(said);
}

void Output::device(const DeviceOutcome &outcome)
{
    if (!json)
        return;
    // The same result words as the history file.
    event(QStringLiteral("device"), {{QStringLiteral("device"), device_value(outcome.device)},
                                     {QStringLiteral("result"), DeviceOutcome::result_name(outcome.result)},
                                     {QStringLiteral("before"), version_value(outcome.before)},
                                     {QStringLiteral("after"), version_value(outcome.after)},
                                     {QStringLiteral("verified"), outcome.verified},
                                     {QStringLiteral("reason"), reason_value(outcome.reason)}});
}

QJsonValue Output::reason_value(const UpgradeReason &reason) const
{
    if (reason.ok())
        return QJsonValue(QJsonValue::Null);
    // A QJsonObject writes its members sorted by key, so the line reads code, device, message,
    // step whatever the order here. The message is empty while no texts are set, which lets
    // result() report a reason before set_texts().
    return QJsonObject{{QStringLiteral("code"), reason.code()},
                       {QStringLiteral("device"), device_value(reason.device)},
                       {QStringLiteral("step"), reason.step.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                                       : QJsonValue(reason.step)},
                       {QStringLiteral("message"), texts ? reason_text(*texts, reason) : QString()}};
}

void Output::headset(const QString &port, const DeviceInfo &info)
{
    // Latin-1 has a character for each byte value, so bytes outside ASCII in a device's field
    // still decode.
    const QString name = QString::fromLatin1(DeviceCheck::field_text(info.dev_name));
    const QString app = QString::fromLatin1(DeviceCheck::field_text(info.dev_soft_app_ver));
    const QString hardware = QString::fromLatin1(DeviceCheck::field_text(info.dev_hd_ver));
    const QString rtx = QString::fromLatin1(DeviceCheck::field_text(info.dev_soft_rtx_ver));
    if (json) {
        event(QStringLiteral("headset"), {{QStringLiteral("port"), port},
                                          {QStringLiteral("name"), name},
                                          {QStringLiteral("app_version"), app},
                                          {QStringLiteral("hardware_version"), hardware},
                                          {QStringLiteral("rtx_version"), rtx},
                                          {QStringLiteral("type"), int(info.dev_type)}});
        return;
    }
    // Six columns in a fixed order; an empty field keeps its tab, so the columns after it stay in
    // place.
    write_out(QStringList{port, name, app, hardware, rtx, QString::number(info.dev_type)}.join(QLatin1Char('\t')));
}

void Output::receiver(const ReceiverEntry &entry)
{
    if (json) {
        event(QStringLiteral("receiver"), {{QStringLiteral("path"), entry.path},
                                           {QStringLiteral("serial"), entry.serial},
                                           {QStringLiteral("port"), entry.port}});
        return;
    }
    // A receiver without a serial number still gets the tab, so a script can split at it. The port
    // is given in JSON only.
    write_out(entry.path + QLatin1Char('\t') + entry.serial);
}

void Output::waiting_for_receiver()
{
    // Quiet silences either form, as event() and notice() both check it.
    if (json)
        event(QStringLiteral("waiting"), {{QStringLiteral("for"), QStringLiteral("receiver")},
                                          {QStringLiteral("message"), texts->cli_waiting_receiver}});
    else
        notice(texts->cli_waiting_receiver);
}

void Output::stop_warning(int seconds)
{
    // With --quiet the event is dropped, but the error below is still written.
    if (json)
        event(QStringLiteral("stop-warning"), {{QStringLiteral("seconds"), seconds},
                                               {QStringLiteral("message"), texts->cli_stop_warning}});
    // The person who pressed Ctrl-C reads why nothing stopped, in any mode.
    error(texts->cli_stop_warning);
}

void Output::history_failed(const QString &path, const QString &reason)
{
    if (json)
        event(QStringLiteral("history-failed"), {{QStringLiteral("path"), path},
                                                 {QStringLiteral("message"), reason}});
    else
        notice(texts->cli_history_failed.arg(path, reason));
}

void Output::set(int number, const ReceiverEntry &receiver, const QString &result, const QString &said)
{
    if (json) {
        // The wording in `said` is left out here; only the text line carries it.
        event(QStringLiteral("set"), {{QStringLiteral("set"), number},
                                      {QStringLiteral("serial"), receiver.serial},
                                      {QStringLiteral("port"), receiver.port},
                                      {QStringLiteral("result"), result}});
        return;
    }
    // The receiver as a person finds it again: its serial number, else its port, else its path.
    const QString named = !receiver.serial.isEmpty() ? receiver.serial
                          : !receiver.port.isEmpty() ? receiver.port
                                                     : receiver.path;
    write_out(texts->cli_set.arg(number).arg(named, said));
}

void Output::summary(int sets, int succeeded, int failed, int nothing_to_do)
{
    if (json) {
        event(QStringLiteral("summary"), {{QStringLiteral("sets"), sets},
                                          {QStringLiteral("succeeded"), succeeded},
                                          {QStringLiteral("failed"), failed},
                                          {QStringLiteral("nothing_to_do"), nothing_to_do}});
        return;
    }
    // Each arg() fills the lowest-numbered marker left, so the calls must keep this order: sets,
    // succeeded, failed, nothing to do.
    write_out(texts->cli_summary.arg(sets).arg(succeeded).arg(failed).arg(nothing_to_do));
}

void Output::result(const QString &result, int exit_code, const QString &message, const UpgradeReason &reason,
                    const Fields &extra)
{
    if (json) {
        Fields fields = {{QStringLiteral("result"), result},
                         {QStringLiteral("exit"), exit_code},
                         {QStringLiteral("message"), message}};
        // Without a reason the member is left out here, whereas the device event writes it as
        // null.
        if (!reason.ok())
            fields << qMakePair(QStringLiteral("reason"), reason_value(reason));
        fields += extra;
        // Goes past event() so that the result is written even when quiet.
        write_event(QStringLiteral("result"), fields);
        return;
    }
    // An empty message prints nothing in text mode; the JSON line above is written even then.
    if (message.isEmpty())
        return;
    // The final line even with --quiet: a result on standard output, an
    // error on standard error.
    if (exit_code == 0 || exit_code == 2) {
        clear_bar();
        // write_out() would drop this line with --quiet.
        write_out_bytes(encode_text(message + QLatin1Char('\n')));
    } else {
        write_err(message);
    }
}

int Output::terminal_columns() const
{
    const int said = columns ? columns() : 0;
    // Without a callback, or when it returns 0 or less, 80 columns are assumed.
    return said > 0 ? said : 80;
}

void Output::draw_bar(int percent, const QString &text)
{
    // Measured at every redraw: the terminal may have been resized. The last
    // column stays empty, as some terminals wrap on writing it.
    const int room = qMax(1, terminal_columns() - 1);
    const QString line = terminal::bar_line(percent, text, room);
    const int width = terminal::display_width(line);
    // What is left of a longer bar before it is blanked, on the same line.
    const int left_over = qMax(0, qMin(bar_width, room) - width);
    // The carriage return goes back to the start of the row without a newline, so each redraw
    // writes over the one before.
    err->write(encode_text(QLatin1Char('\r') + line + QString(left_over, QLatin1Char(' '))));
    // The blanks count as shown: a 25-column line over a 40-column one leaves 40 here. The value
    // falls only when the terminal narrows or clear_bar() runs.
    bar_width = width + left_over;
    flush();
}

void Output::clear_bar()
{
    // With no bar shown nothing is written, which keeps stray carriage returns out of a standard
    // error sent to a file.
    if (bar_width == 0)
        return;
    const int room = qMax(1, terminal_columns() - 1);
    // Blanks cover the bar, but no more than the terminal now holds: 40 columns shown on a
    // terminal narrowed to 31 give 30 blanks, as more could wrap. The second carriage return puts
    // the cursor at the start of the row for the text that follows.
    err->write("\r" + QByteArray(qMin(bar_width, room), ' ') + "\r");
    bar_width = 0;
}
