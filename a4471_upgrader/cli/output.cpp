#include "output.h"

#include "languagemsg.h"
#include "process/statustext.h"

#include <QJsonObject>

#include <QFileDevice>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextCodec>

namespace {

// Text for a person: UTF-8, but the console's own code page on Windows.
QByteArray encode_text(const QString &text)
{
#ifdef Q_OS_WIN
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
    return array.mid(1, array.size() - 2);
}

QString version_or(const QString &version, const QString &absent)
{
    return version.isEmpty() ? absent : version;
}

} // namespace

Output::Output(QIODevice *out, QIODevice *err) : out(out), err(err) {}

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
    QByteArray line = "{\"event\":" + json_text(name);
    for (const auto &field : fields)
        line += ',' + json_text(field.first) + ':' + json_text(field.second);
    line += "}\n";
    return line;
}

void Output::event(const QString &name, const Fields &fields)
{
    if (!json)
        return;
    out->write(event_line(name, fields));
    // A reader waiting on the pipe sees each event as it happens.
    flush();
}

void Output::write_out(const QString &text)
{
    clear_bar();
    out->write(encode_text(text + QLatin1Char('\n')));
    flush();
}

void Output::write_err(const QString &text)
{
    clear_bar();
    err->write(encode_text(text + QLatin1Char('\n')));
    flush();
}

void Output::line(const QString &text)
{
    if (json)
        write_err(text);
    else
        write_out(text);
}

void Output::notice(const QString &text)
{
    write_err(text);
}

void Output::flush()
{
    for (QIODevice *device : {out, err})
        if (auto *file = qobject_cast<QFileDevice *>(device))
            file->flush();
}

void Output::firmware(const QString &path, const QString &version, qint64 size)
{
    if (json) {
        event(QStringLiteral("firmware"), {{QStringLiteral("path"), path},
                                           {QStringLiteral("version"), version},
                                           {QStringLiteral("size"), double(size)}});
        return;
    }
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
    write_out(texts->lb_dev_cur_tx1_ver + QLatin1Char(' ')
              + version_or(versions.tx1, texts->lb_dev_cur_tx1_ver_status));
    write_out(texts->lb_dev_cur_tx2_ver + QLatin1Char(' ')
              + version_or(versions.tx2, texts->lb_dev_cur_tx2_ver_status));
    write_out(texts->lb_dev_cur_rx_ver + QLatin1Char(' ') + version_or(versions.rx, texts->lb_dev_cur_rx_ver_status));
}

void Output::plan(const UpgradePlan &plan)
{
    QStringList names;
    QJsonArray devices;
    for (UpgradeStatus::Device d : plan.devices()) {
        names << device_name(d);
        devices.append(device_name(d));
    }
    if (json) {
        event(QStringLiteral("plan"), {{QStringLiteral("devices"), devices}});
        return;
    }
    if (!names.isEmpty())
        write_out(texts->btn_upg_ok + QStringLiteral(": ") + names.join(QStringLiteral(", ")));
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
    if (step_change)
        write_out(text);
    if (terminal)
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

void Output::check_waiting(const QString &text)
{
    if (!json && terminal)
        draw_bar(100, text);
}

void Output::verification(const QList<DeviceOutcome> &outcomes, const QString &file_version)
{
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
    return QJsonObject{{QStringLiteral("code"), reason.code()},
                       {QStringLiteral("device"), device_value(reason.device)},
                       {QStringLiteral("step"), reason.step.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                                       : QJsonValue(reason.step)},
                       {QStringLiteral("message"), texts ? reason_text(*texts, reason) : QString()}};
}

void Output::headset(const QString &port, const DeviceInfo &info)
{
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
    write_out(QStringList{port, name, app, hardware, rtx, QString::number(info.dev_type)}.join(QLatin1Char('\t')));
}

void Output::receiver(const ReceiverEntry &entry)
{
    if (json) {
        event(QStringLiteral("receiver"), {{QStringLiteral("path"), entry.path},
                                           {QStringLiteral("serial"), entry.serial}});
        return;
    }
    write_out(entry.path + QLatin1Char('\t') + entry.serial);
}

void Output::waiting_for_receiver()
{
    line(QStringLiteral("waiting for one receiver..."));
}

void Output::set(int number, const QString &serial, const QString &result)
{
    if (json) {
        event(QStringLiteral("set"), {{QStringLiteral("set"), number},
                                      {QStringLiteral("serial"), serial},
                                      {QStringLiteral("result"), result}});
        return;
    }
    write_out(QStringLiteral("set %1 (serial %2): %3").arg(number).arg(serial, result));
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
    write_out(QStringLiteral("sets: %1, succeeded: %2, failed: %3, nothing to do: %4")
                  .arg(sets)
                  .arg(succeeded)
                  .arg(failed)
                  .arg(nothing_to_do));
}

void Output::result(const QString &result, int exit_code, const QString &message, const UpgradeReason &reason)
{
    if (json) {
        Fields fields = {{QStringLiteral("result"), result},
                         {QStringLiteral("exit"), exit_code},
                         {QStringLiteral("message"), message}};
        if (!reason.ok())
            fields << qMakePair(QStringLiteral("reason"), reason_value(reason));
        event(QStringLiteral("result"), fields);
        return;
    }
    if (message.isEmpty())
        return;
    // A usage error is for the person who typed the command.
    if (result == QLatin1String("usage"))
        write_err(message);
    else
        write_out(message);
}

void Output::draw_bar(int percent, const QString &text)
{
    const int width = 30;
    const int filled = qBound(0, percent, 100) * width / 100;
    const QString bar = QStringLiteral("\r[%1%2] %3% %4")
                            .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('-')))
                            .arg(percent, 3)
                            .arg(text);
    clear_bar();
    err->write(encode_text(bar));
    bar_shown = true;
}

void Output::clear_bar()
{
    if (!bar_shown)
        return;
    // Wide characters take two columns: the line is blanked twice as wide.
    err->write("\r" + QByteArray(160, ' ') + "\r");
    bar_shown = false;
}
