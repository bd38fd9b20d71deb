#ifndef CONFIGS_H
#define CONFIGS_H

#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

// The single settings object over "ini/4471_upgrader.ini" below the current
// directory. The file is read and written, never created.
class Configs : public QObject
{
    Q_OBJECT
public:
    static Configs *get_instance();
    ~Configs() override;

    quint32 get_uart_baud();
    quint32 get_uart_databit();
    QString get_uart_partitry();
    quint32 get_uart_stop_bit();

    QString get_last_path();
    void set_last_path(const QString &path);
    QStringList get_ban_port_list();
    QString get_sn_pair_by_code(quint8 code, quint8 table);
    QString get_msg(const QString &name);

    QVariant get_raw_data(const QString &group, const QString &key);
    void set_raw_data(const QString &group, const QString &key, const QVariant &value);

    bool file_exist();
    bool save_last_language(qint32 language);
    qint32 get_last_lang();
    QString get_now_path();

    // The program takes the single object from get_instance(); tests build
    // their own over a folder of their choice.
    explicit Configs(QObject *parent = nullptr);

private:
    friend class TestAccess;

    // Puts `replacement` in place of the single object and hands back the
    // previous one (the caller owns it). With nullptr the next get_instance()
    // creates a fresh object over the current directory.
    static Configs *replace_instance(Configs *replacement);

    bool read_serial_number(const char *key, const char *getter, quint32 *value);

    QSettings *setting = nullptr;
    bool is_file_exist = false;
    QString now_path;
};

#endif // CONFIGS_H
