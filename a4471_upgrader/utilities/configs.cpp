/*
 * Wraps one QSettings object over an ini file whose path is fixed from the current directory at
 * construction. If no regular file is there at that moment, setting stays null for the object's
 * whole life, and the getters and setters test for that, log it and fall back. Otherwise values
 * are addressed as group/key. The serial numbers share one reader that marks failures with two
 * special values, while other missing keys give the empty or zero form of their type.
 */
#include "configs.h"

#include "log.h"

#include <QDir>
#include <QFileInfo>
#include <QTextCodec>

namespace {

// Hands out a reference to the pointer itself, so that get_instance and replace_instance change
// the same static variable.
Configs *&instance_slot()
{
    static Configs *instance = nullptr;
    return instance;
}

} // namespace

Configs *Configs::get_instance()
{
    Configs *&instance = instance_slot();
    if (!instance) {
        LOG_AT() << "create a config";
        instance = new Configs();
    }
    return instance;
}

Configs *Configs::replace_instance(Configs *replacement)
{
    Configs *&instance = instance_slot();
    Configs *previous = instance;
    instance = replacement;
    return previous;
}

Configs::Configs(QObject *parent) : QObject(parent)
{
    now_path = QDir::currentPath() + QStringLiteral("/ini/4471_upgrader.ini");
    qDebug() << __FILE__ << "Configs" << now_path;
    // Only a regular file (symbolic links followed) is read: a FIFO or a
    // device node in its place would block QSettings for ever.
    if (QFileInfo(now_path).isFile()) {
        setting = new QSettings(now_path, QSettings::IniFormat);
        // QSettings would otherwise take the ini bytes as Latin-1 and garble non-ASCII text, so
        // the codec is set before the first value is read.
        setting->setIniCodec(QTextCodec::codecForName("UTF-8"));
        is_file_exist = true;
    } else {
        is_file_exist = false;
        LOG_AT() << "Configs::Configs(QObject *parent) : QObject(parent): file not exist";
    }
}

Configs::~Configs()
{
    // The settings object was created without a parent, so it is freed here, which also writes out
    // changes still pending. It is null when no file was found, and delete accepts that.
    delete setting;
}

// Reads an unsigned decimal number of the serial group for the getter named
// `getter`. Without settings *value is 0xFFFFFFFF; when the key is missing or
// not a number it is 0xFFFFFFFE. Both cases are logged and give false.
bool Configs::read_serial_number(const char *key, const char *getter, quint32 *value)
{
    if (!setting) {
        LOG_AT() << (QByteArray(getter) + "(): setting is null").constData();
        *value = 0xFFFFFFFF;
        return false;
    }
    const QString path = QStringLiteral("serial/") + QLatin1String(key);
    bool ok = false;
    *value = setting->value(path, QVariant()).toUInt(&ok);
    if (ok)
        return true;
    LOG_AT() << (QByteArray(getter) + "(): value wrong = ").constData() << setting->value(path);
    *value = 0xFFFFFFFE;
    return false;
}

quint32 Configs::get_uart_baud()
{
    quint32 value = 0;
    // The result can be ignored because a failure leaves its marker, 0xFFFFFFFF or 0xFFFFFFFE, in
    // value for the caller to see.
    read_serial_number("baud", "quint32 Configs::get_uart_baud", &value);
    return value;
}

quint32 Configs::get_uart_databit()
{
    quint32 value = 0;
    // Only a number that was really read is cut to its low byte, so 264 gives 8. Masking the
    // failure markers too would turn them into 255 and 254, which look like ordinary values.
    return read_serial_number("databit", "quint32 Configs::get_uart_databit", &value) ? value & 0xFF : value;
}

QString Configs::get_uart_partitry()
{
    quint32 value = 0;
    if (!read_serial_number("partitry", "quint32 Configs::get_uart_partitry", &value))
        return QString();
    // The entry is a character code, not the character: 78 gives "N", while a letter in the file
    // fails the number check and gives an empty string.
    return QString(QChar::fromLatin1(char(value & 0xFF)));
}

quint32 Configs::get_uart_stop_bit()
{
    quint32 value = 0;
    return read_serial_number("stopbit", "quint32 Configs::get_uart_stop_bit", &value) ? value & 0xFF : value;
}

QString Configs::get_last_path()
{
    if (!setting) {
        LOG_AT() << "get_last_path: setting is null";
        return QString();
    }
    return setting->value(QStringLiteral("app/last_path")).toString();
}

void Configs::set_last_path(const QString &path)
{
    if (!setting) {
        LOG_AT() << "set_last_path: setting is null";
        return;
    }
    setting->setValue(QStringLiteral("app/last_path"), path);
}

QStringList Configs::get_ban_port_list()
{
    if (!setting) {
        LOG_AT() << "quint32 Configs::get_ban_port_list(): setting is null";
        return QStringList();
    }
    const QString text = setting->value(QStringLiteral("app/ban_ports")).toString();
    // Empty parts are kept, so a missing or empty entry gives a list holding one empty string, not
    // an empty list.
    const QStringList ports = text.split(QLatin1Char('%'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    LOG_PLAIN() << "ban port " << ports;
    return ports;
}

QString Configs::get_sn_pair_by_code(quint8 code, quint8 table)
{
    if (!setting) {
        LOG_AT() << "get_sn_pair_by_code: setting is null";
        return QString();
    }
    static const char *const groups[] = {"sn_pair_tx", "sn_pair_rx", "sn_pair_box", "TX_RTX", "RX_RTX"};
    // The table number is an index into groups, so table 1 with code 7 reads sn_pair_rx/7. This
    // limit is the last index and has to change together with the array.
    if (table > 4)
        return QString();
    const QString key = QLatin1String(groups[table]) + QLatin1Char('/') + QString::number(code);
    return setting->value(key).toString();
}

QString Configs::get_msg(const QString &name)
{
    if (!setting) {
        LOG_AT() << "get_msg: setting is null";
        return QString();
    }
    return setting->value(QStringLiteral("msg/") + name).toString();
}

QVariant Configs::get_raw_data(const QString &group, const QString &key)
{
    if (!setting) {
        LOG_AT() << "get_raw_data: setting is null";
        return QVariant();
    }
    return setting->value(group + QLatin1Char('/') + key, QVariant());
}

void Configs::set_raw_data(const QString &group, const QString &key, const QVariant &value)
{
    if (!setting) {
        LOG_AT() << "set_raw_data: setting is null";
        return;
    }
    setting->setValue(group + QLatin1Char('/') + key, value);
}

bool Configs::file_exist()
{
    if (!setting) {
        LOG_AT() << "file_exist: setting is null";
        return false;
    }
    // Set along with setting in the constructor, so it tells whether the file was there then, not
    // whether it still is.
    return is_file_exist;
}

bool Configs::save_last_language(qint32 language)
{
    if (!setting) {
        LOG_AT() << "save_last_language: setting is null";
        return false;
    }
    setting->setValue(QStringLiteral("language_conf/last_lang"), QString::number(language));
    // True means that QSettings took the value; the write to disk may follow later.
    return true;
}

qint32 Configs::get_last_lang()
{
    if (!setting) {
        LOG_AT() << "get_last_lang: setting is null";
        return 0;
    }
    // A missing or non-numeric entry also gives 0, the same as having no settings.
    return setting->value(QStringLiteral("language_conf/last_lang")).toInt();
}

QString Configs::get_now_path()
{
    if (!setting) {
        LOG_AT() << "get_now_path: setting is null";
        LOG_AT() << "get_now_path" << "in error now path =" << now_path;
        return now_path;
    }
    LOG_AT() << "get_now_path" << "now path =" << now_path;
    return now_path;
}
