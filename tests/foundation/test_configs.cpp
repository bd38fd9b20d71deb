/*
 * Exercises Configs, which reads and writes an ini file found under the current directory, and
 * LanguageMsg, which fills its texts from that same file. A typical test builds a SettingsFolder
 * first, so that the current directory holds the wanted ini text, then creates a Configs, and for
 * texts hands it to a LanguageMsg through TestAccess. Results are checked together with the log
 * lines captured by LogCapture, whose place in the code decides whether the constructor's messages
 * are seen. Because the current directory is shared by the whole process, each folder object puts
 * the old one back when its scope ends.
 */
#include "languagemsg.h"
#include "logcapture.h"
#include "testaccess.h"
#include "utilities/configs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// A temporary current directory, optionally holding ini/4471_upgrader.ini.
class SettingsFolder
{
public:
    // A null pointer and an empty text differ: null leaves the folder without even an ini
    // subfolder, while a pointer to an empty array creates an empty file.
    explicit SettingsFolder(const QByteArray *ini_text)
    {
        old_cwd = QDir::currentPath();
        if (ini_text) {
            QDir(dir.path()).mkpath(QStringLiteral("ini"));
            QFile f(ini_path());
            f.open(QIODevice::WriteOnly);
            f.write(*ini_text);
        }
        // Configs builds its path from the current directory, so a SettingsFolder has to exist
        // before the Configs that should read it.
        QDir::setCurrent(dir.path());
    }
    // The body runs before the members are destroyed, so the process has left the temporary
    // directory by the time QTemporaryDir removes it; some platforms refuse to delete a directory
    // in use.
    ~SettingsFolder() { QDir::setCurrent(old_cwd); }
    QString ini_path() const { return dir.filePath(QStringLiteral("ini/4471_upgrader.ini")); }
    // Gives an empty array when the file cannot be opened, so a caller looking for some content
    // fails its check rather than stopping here.
    QByteArray ini_bytes() const
    {
        QFile f(ini_path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryDir dir;
    QString old_cwd;
};

// The numbers are chosen to show conversions: 264 is 256 + 8 and 257 is 256 + 1, so their low
// bytes are 8 and 1, and 78 is the character code of "N". The value of hello is given as raw UTF-8
// bytes.
const QByteArray sample_ini = QByteArrayLiteral(
    "[serial]\n"
    "baud=115200\n"
    "databit=264\n"
    "partitry=78\n"
    "stopbit=257\n"
    "[app]\n"
    "last_path=D:/fw\n"
    "ban_ports=COM3%COM7\n"
    "[sn_pair_box]\n"
    "5=box five\n"
    "[sn_pair_tx]\n"
    "5=tx five\n"
    "[msg]\n"
    "hello=\xe4\xbd\xa0\xe5\xa5\xbd\n"
    "[language]\n"
    "app_language=1\n");

// Leaves "%1" standing where the log has its line number. The result is compared with the output
// of without_line, which puts the same marker there.
QString located(const QString &text)
{
    return QStringLiteral("../a4471_upgrader/utilities/configs.cpp %1 ") + text;
}

// The message without its line number, so that tests do not pin source lines.
QString without_line(const QString &message)
{
    // The line number is the second word of a located message, so
    // "../a4471_upgrader/utilities/configs.cpp 42 get_msg: setting is null" becomes
    // "../a4471_upgrader/utilities/configs.cpp %1 get_msg: setting is null". A message that does
    // not start with the source path is returned unchanged.
    QStringList parts = message.split(QLatin1Char(' '));
    if (parts.size() > 2 && parts.at(0).startsWith(QLatin1String("../a4471_upgrader/")))
        parts[1] = QStringLiteral("%1");
    return parts.join(QLatin1Char(' '));
}

// Puts something at a path; false when it could not.
using MakeEntry = std::function<bool(const QString &)>;

} // namespace

// Lets QtTest store a MakeEntry in a data column and QFETCH take it out again. The macro
// specialises a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(MakeEntry)

class TestConfigs : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs the slots in the order declared here. This one stays first because it counts the
    // creation message, which must appear while its own LogCapture is active and not during an
    // earlier test.
    void single_instance_logged_once();
    void without_settings_file();
    // QtTest pairs slots by name: the one ending in _data runs first and supplies the rows, then
    // the slot without the suffix runs once per row. Renaming one means renaming the other.
    void settings_not_a_regular_file_data();
    void settings_not_a_regular_file();
    void numbers_data();
    void numbers();
    void parity_character();
    void ban_port_list_data();
    void ban_port_list();
    void pairs_and_messages();
    void raw_data_and_writers();
    void last_language_round_trip();

    void language_texts_from_chosen_group();
    void language_without_settings_file();
    void language_value_forms_data();
    void language_value_forms();
    void language_negative_number_reads_its_group();
    void language_exists_data();
    void language_exists();
    void shipped_sample_settings();
    void added_texts_keep_builtin_unless_given();
    void texts_never_blank_data();
    void texts_never_blank();
};

void TestConfigs::single_instance_logged_once()
{
    LogCapture log;
    Configs *a = Configs::get_instance();
    Configs *b = Configs::get_instance();
    QCOMPARE(a, b);
    // Two calls and a single creation message show that the second call returned the existing
    // object without building another.
    QCOMPARE(log.count(QStringLiteral("create a config")), 1);
    // The name would come out as that of the base class if Configs lost its Q_OBJECT macro.
    QCOMPARE(QString::fromLatin1(a->metaObject()->className()), QStringLiteral("Configs"));
}

void TestConfigs::without_settings_file()
{
    SettingsFolder folder(nullptr);
    LogCapture log;
    Configs c;
    // Taken from the current directory and not from folder.ini_path(), because the two spellings
    // can differ when the temporary path runs through a symbolic link.
    const QString expected_path = QDir::currentPath() + QStringLiteral("/ini/4471_upgrader.ini");
    // Compared whole, without without_line: this message carries no line number, and its second
    // word is "Configs", which would be replaced by the marker.
    QCOMPARE(log.messages().value(0),
             QStringLiteral("../a4471_upgrader/utilities/configs.cpp Configs \"%1\"").arg(expected_path));
    QCOMPARE(without_line(log.messages().value(1)),
             located(QStringLiteral("Configs::Configs(QObject *parent) : QObject(parent): file not exist")));

    // Drops what the constructor logged, so that the list collected below holds just the messages
    // of the calls that follow.
    log.clear();
    QCOMPARE(c.file_exist(), false);
    // 0xFFFFFFFF means that there are no settings at all. A file that is present but holds a
    // missing or unusable number gives 0xFFFFFFFE instead, as the rows of numbers_data show.
    QCOMPARE(c.get_uart_baud(), 0xFFFFFFFFu);
    QCOMPARE(c.get_uart_databit(), 0xFFFFFFFFu);
    QCOMPARE(c.get_uart_stop_bit(), 0xFFFFFFFFu);
    QVERIFY(c.get_uart_partitry().isNull());
    // Without settings the list has no entries, unlike a file that lacks the key, which gives one
    // empty entry (see ban_port_list_data).
    QVERIFY(c.get_ban_port_list().isEmpty());
    QVERIFY(!c.get_raw_data(QStringLiteral("language"), QStringLiteral("app_language")).isValid());
    QCOMPARE(c.get_last_lang(), 0);
    QVERIFY(!c.save_last_language(3));
    c.set_last_path(QStringLiteral("x"));
    c.set_raw_data(QStringLiteral("a"), QStringLiteral("b"), 1);
    QVERIFY(c.get_sn_pair_by_code(5, 7).isNull());  // no settings: logged even for an unknown table
    QVERIFY(c.get_msg(QStringLiteral("hello")).isNull());
    QVERIFY(c.get_last_path().isNull());
    // The path is returned even though no file is there, and this one call logs two messages, the
    // last two of the expected list.
    QCOMPARE(c.get_now_path(), expected_path);
    QVERIFY(!QFile::exists(folder.ini_path()));  // nothing is ever created

    QStringList got;
    for (const QString &m : log.messages())
        got << without_line(m);
    // The entries follow the order of the calls above, so moving a call means moving its entry. In
    // the last one the two-argument arg() replaces both markers in a single pass: "%1" is put back
    // as itself and just "%2" receives the path.
    const QStringList expected = {
        located(QStringLiteral("file_exist: setting is null")),
        located(QStringLiteral("quint32 Configs::get_uart_baud(): setting is null")),
        located(QStringLiteral("quint32 Configs::get_uart_databit(): setting is null")),
        located(QStringLiteral("quint32 Configs::get_uart_stop_bit(): setting is null")),
        located(QStringLiteral("quint32 Configs::get_uart_partitry(): setting is null")),
        located(QStringLiteral("quint32 Configs::get_ban_port_list(): setting is null")),
        located(QStringLiteral("get_raw_data: setting is null")),
        located(QStringLiteral("get_last_lang: setting is null")),
        located(QStringLiteral("save_last_language: setting is null")),
        located(QStringLiteral("set_last_path: setting is null")),
        located(QStringLiteral("set_raw_data: setting is null")),
        located(QStringLiteral("get_sn_pair_by_code: setting is null")),
        located(QStringLiteral("get_msg: setting is null")),
        located(QStringLiteral("get_last_path: setting is null")),
        located(QStringLiteral("get_now_path: setting is null")),
        located(QStringLiteral("get_now_path in error now path = \"%2\"")).arg(QStringLiteral("%1"), expected_path),
    };
    QCOMPARE(got, expected);
}

void TestConfigs::settings_not_a_regular_file_data()
{
    // Each row puts something else than a regular file at the settings path.
    QTest::addColumn<MakeEntry>("make");
    QTest::newRow("folder") << MakeEntry(
        [](const QString &path) { return QDir().mkpath(path); });
    // The ".gone" target is not created, so the link itself exists while following it leads
    // nowhere.
    QTest::newRow("dangling link") << MakeEntry(
        [](const QString &path) { return QFile::link(path + QStringLiteral(".gone"), path); });
#ifdef Q_OS_UNIX
    // Opening a FIFO with no writer blocks for ever; reading /dev/zero never ends.
    QTest::newRow("FIFO") << MakeEntry(
        [](const QString &path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; });
    // The link points to a pipe, so a check that looked at the link alone, without following it,
    // would not notice what opening it leads to.
    QTest::newRow("link to a FIFO") << MakeEntry([](const QString &path) {
        const QString fifo = path + QStringLiteral(".fifo");
        return ::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0 && QFile::link(fifo, path);
    });
    QTest::newRow("link to /dev/zero") << MakeEntry(
        [](const QString &path) { return QFile::link(QStringLiteral("/dev/zero"), path); });
#endif
}

void TestConfigs::settings_not_a_regular_file()
{
    QFETCH(MakeEntry, make);
    SettingsFolder folder(nullptr);
    // The folder was built from a null pointer and has no ini subfolder yet. The relative path
    // works because the current directory is already the temporary one.
    QVERIFY(QDir().mkpath(QStringLiteral("ini")));
    QVERIFY(make(folder.ini_path()));
    LogCapture log;

    Configs c;  // must come back at once

    QCOMPARE(c.file_exist(), false);
    // An entry that is not a regular file has to be treated like a missing one, down to the same
    // message, logged once.
    QCOMPARE(log.count(QStringLiteral("file not exist")), 1);
    QVERIFY(!c.get_raw_data(QStringLiteral("language"), QStringLiteral("app_language")).isValid());
}

void TestConfigs::numbers_data()
{
    QTest::addColumn<QByteArray>("line");
    // Selects the getter that numbers() calls; a new value needs a new branch there, since
    // anything other than 0 or 1 reads the stop bit.
    QTest::addColumn<int>("which");  // 0 baud, 1 databit, 2 stopbit
    QTest::addColumn<quint32>("expected");
    QTest::addColumn<QString>("logged");

    // The baud rate is kept whole. 115200 is 0x1C200, whose low byte is 0, so cutting it down like
    // the data and stop bits would show at once.
    QTest::newRow("baud") << QByteArray("baud=115200") << 0 << 115200u << QString();
    QTest::newRow("baud not a number") << QByteArray("baud=fast") << 0 << 0xFFFFFFFEu
                                       << QStringLiteral("quint32 Configs::get_uart_baud(): value wrong =  QVariant(QString, \"fast\")");
    QTest::newRow("baud missing") << QByteArray("other=1") << 0 << 0xFFFFFFFEu
                                  << QStringLiteral("quint32 Configs::get_uart_baud(): value wrong =  QVariant(Invalid)");
    // A minus sign makes the text invalid as an unsigned number, so the result is the error value
    // and not a wrapped-around large number.
    QTest::newRow("baud negative") << QByteArray("baud=-5") << 0 << 0xFFFFFFFEu
                                   << QStringLiteral("quint32 Configs::get_uart_baud(): value wrong =  QVariant(QString, \"-5\")");
    // Just the low byte counts: 264 is 0x108, which leaves 8. In the same way 257, or 0x101,
    // leaves 1 in the stop bit row further down.
    QTest::newRow("databit low byte") << QByteArray("databit=264") << 1 << 8u << QString();
    QTest::newRow("databit wrong") << QByteArray("databit=eight") << 1 << 0xFFFFFFFEu
                                   << QStringLiteral("quint32 Configs::get_uart_databit(): value wrong =  QVariant(QString, \"eight\")");
    QTest::newRow("stopbit low byte") << QByteArray("stopbit=257") << 2 << 1u << QString();
    // The line sets another key, so the serial group exists and just the stop bit is absent.
    QTest::newRow("stopbit missing") << QByteArray("baud=1") << 2 << 0xFFFFFFFEu
                                     << QStringLiteral("quint32 Configs::get_uart_stop_bit(): value wrong =  QVariant(Invalid)");
}

void TestConfigs::numbers()
{
    QFETCH(QByteArray, line);
    QFETCH(int, which);
    QFETCH(quint32, expected);
    QFETCH(QString, logged);
    const QByteArray ini = "[serial]\n" + line + "\n";
    SettingsFolder folder(&ini);
    Configs c;
    // Starts after the Configs is built, so the constructor's own messages are not counted against
    // the single one allowed below.
    LogCapture log;
    const quint32 got = which == 0 ? c.get_uart_baud() : which == 1 ? c.get_uart_databit() : c.get_uart_stop_bit();
    QCOMPARE(got, expected);
    // An empty text in the row means that a good value must be read in silence; otherwise exactly
    // one message, with the offending value in it, is expected.
    if (logged.isEmpty()) {
        QVERIFY(log.messages().isEmpty());
    } else {
        QCOMPARE(log.messages().size(), 1);
        QCOMPARE(without_line(log.messages().first()), located(logged));
    }
}

// The setting holds a character code, not the character: 78 gives "N", while the letter N itself
// is not a number and gives an empty string and a logged message.
void TestConfigs::parity_character()
{
    const QByteArray ini78 = "[serial]\npartitry=78\n";
    const QByteArray ini0 = "[serial]\npartitry=0\n";
    const QByteArray ini_bad = "[serial]\npartitry=N\n";
    {
        SettingsFolder folder(&ini78);
        // The unnamed Configs is destroyed at the end of the statement, before the folder goes
        // away.
        QCOMPARE(Configs().get_uart_partitry(), QStringLiteral("N"));
    }
    {
        SettingsFolder folder(&ini0);
        const QString p = Configs().get_uart_partitry();
        // Code 0 yields a string of one null character, which is not the same as an empty string.
        // Size and code are checked apart so that the two cannot be confused.
        QCOMPARE(p.size(), 1);
        QCOMPARE(p.at(0).unicode(), ushort(0));
    }
    {
        SettingsFolder folder(&ini_bad);
        Configs c;
        LogCapture log;
        QVERIFY(c.get_uart_partitry().isEmpty());
        QCOMPARE(without_line(log.messages().value(0)),
                 located(QStringLiteral("quint32 Configs::get_uart_partitry(): value wrong =  QVariant(QString, \"N\")")));
    }
}

void TestConfigs::ban_port_list_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("two") << QByteArray("[app]\nban_ports=COM3%COM7\n") << QStringList{"COM3", "COM7"};
    // Two separators in a row keep the empty entry between them, so positions in the list match
    // the text.
    QTest::newRow("empty middle") << QByteArray("[app]\nban_ports=COM3%%COM7\n") << QStringList{"COM3", "", "COM7"};
    // A missing key reads as empty text, and splitting that gives a list with one empty entry.
    // Callers cannot take a non-empty list as proof that a port is banned.
    QTest::newRow("missing") << QByteArray("[app]\nlast_path=x\n") << QStringList{""};
}

void TestConfigs::ban_port_list()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, expected);
    SettingsFolder folder(&ini);
    Configs c;
    LogCapture log;
    QCOMPARE(c.get_ban_port_list(), expected);
    QCOMPARE(log.messages().size(), 1);
    // Just the start of the message is compared, which shows that it has no source prefix without
    // tying the test to the way the whole list is printed.
    QVERIFY(log.messages().first().startsWith(QStringLiteral("ban port  (")));  // no path, no line
}

void TestConfigs::pairs_and_messages()
{
    SettingsFolder folder(&sample_ini);
    Configs c;
    LogCapture log;
    // The second argument picks the table: 2 reads sn_pair_box and 0 reads sn_pair_tx. Code 5 is
    // in both with different texts, so a mixed-up table would show.
    QCOMPARE(c.get_sn_pair_by_code(5, 2), QStringLiteral("box five"));
    QCOMPARE(c.get_sn_pair_by_code(5, 0), QStringLiteral("tx five"));
    QVERIFY(c.get_sn_pair_by_code(6, 2).isEmpty());
    // Table 7 is unknown and gives a null string.
    QVERIFY(c.get_sn_pair_by_code(5, 7).isNull());
    QCOMPARE(c.get_msg(QStringLiteral("hello")), QStringLiteral("你好"));
    QVERIFY(c.get_msg(QStringLiteral("absent")).isEmpty());
    QCOMPARE(c.get_last_path(), QStringLiteral("D:/fw"));
    // Neither an unknown code, an unknown table nor an absent message is logged while settings are
    // present.
    QVERIFY(log.messages().isEmpty());

    // The path is reported in one located message.
    const QString expected_path = QDir::currentPath() + QStringLiteral("/ini/4471_upgrader.ini");
    QCOMPARE(c.get_now_path(), expected_path);
    QCOMPARE(log.messages().size(), 1);
    QCOMPARE(without_line(log.messages().first()),
             located(QStringLiteral("get_now_path now path = \"%2\"")).arg(QStringLiteral("%1"), expected_path));
}

void TestConfigs::raw_data_and_writers()
{
    SettingsFolder folder(&sample_ini);
    {
        Configs c;
        QVERIFY(c.file_exist());
        QCOMPARE(c.get_raw_data(QStringLiteral("language"), QStringLiteral("app_language")).toInt(), 1);
        QVERIFY(!c.get_raw_data(QStringLiteral("language"), QStringLiteral("nothing")).isValid());
        c.set_raw_data(QStringLiteral("extra"), QStringLiteral("key"), QStringLiteral("值"));
        c.set_last_path(QStringLiteral("E:/new"));
        QCOMPARE(c.get_raw_data(QStringLiteral("extra"), QStringLiteral("key")).toString(), QStringLiteral("值"));
    }
    // Written through to the file, in UTF-8, and read back by a new object.
    Configs again;
    QCOMPARE(again.get_raw_data(QStringLiteral("extra"), QStringLiteral("key")).toString(), QStringLiteral("值"));
    QCOMPARE(again.get_last_path(), QStringLiteral("E:/new"));
    // The three bytes are 值, U+503C, in UTF-8. Looking at the file itself shows that the character
    // is stored directly and not as an escape sequence, which reading it back would not reveal.
    QVERIFY(folder.ini_bytes().contains("key=\xe5\x80\xbc"));
}

void TestConfigs::last_language_round_trip()
{
    SettingsFolder folder(&sample_ini);
    {
        Configs c;
        // The sample sets app_language=1, yet the last language is 0: it is kept under a key of
        // its own, last_lang in the language_conf group, and reads as 0 until it is saved.
        QCOMPARE(c.get_last_lang(), 0);
        QVERIFY(c.save_last_language(2));
        QCOMPARE(c.get_last_lang(), 2);
    }
    const QByteArray bytes = folder.ini_bytes();
    QVERIFY2(bytes.contains("[language_conf]\nlast_lang=2\n"), bytes.constData());
}

namespace {

// The order must match texts_of, since the tests pair a key with a text by position.
// language_group also relies on there being 15 entries.
const char *const text_keys[] = {
    "lb_dev_cur_rx_ver", "lb_dev_cur_tx1_ver", "lb_dev_cur_tx2_ver", "lb_dev_cur_rx_ver_status",
    "lb_dev_cur_tx1_ver_status", "lb_dev_cur_tx2_ver_status", "lb_dev_upg_tx_ver", "lb_dev_upg_ver_status",
    "btn_dev_refresh", "btn_upg_ok", "btn_txt_btn_new_start_upg_ing", "btn_txt_btn_new_start_upg_success",
    "btn_txt_btn_new_start_upg_fail", "btn_txt_message_box", "error_message_0",
};

QStringList texts_of(const LanguageMsg &m)
{
    return {m.lb_dev_cur_rx_ver, m.lb_dev_cur_tx1_ver, m.lb_dev_cur_tx2_ver, m.lb_dev_cur_rx_ver_status,
            m.lb_dev_cur_tx1_ver_status, m.lb_dev_cur_tx2_ver_status, m.lb_dev_upg_tx_ver,
            m.lb_dev_upg_ver_status, m.btn_dev_refresh, m.btn_upg_ok, m.btn_txt_btn_new_start_upg_ing,
            m.btn_txt_btn_new_start_upg_success, m.btn_txt_btn_new_start_upg_fail, m.btn_txt_message_box,
            m.error_message_0};
}

// The first three entries are the msg_ texts, which one test picks out with mid(0, 3). The texts
// msg_lock_unavailable and msg_skipped_files are covered by all_texts_of instead.
QStringList added_texts_of(const LanguageMsg &m)
{
    return {m.msg_already_running, m.msg_quit_while_upgrading, m.msg_multiple_receivers, m.status_connecting,
            m.status_entering, m.status_settling, m.status_sending, m.status_awaiting, m.status_restarting,
            m.status_pausing, m.status_pausing_first, m.status_done, m.status_failed, m.status_verifying,
            m.status_verified, m.status_still, m.status_not_back};
}

// The index in skip counts from 0 while the number in the text counts from 1: language_group(1, 6)
// leaves out lb_dev_upg_tx_ver, which would have read "text7_1". The default of -1 matches no
// index, so nothing is left out.
QByteArray language_group(int n, int skip = -1)
{
    QByteArray ini = "[language_msg_" + QByteArray::number(n) + "]\n";
    for (int i = 0; i < 15; ++i)
        if (i != skip)
            ini += QByteArray(text_keys[i]) + "=text" + QByteArray::number(i + 1) + "_" + QByteArray::number(n) + "\n";
    return ini;
}

} // namespace

void TestConfigs::language_texts_from_chosen_group()
{
    // Both groups are present and their texts end in different numbers, so reading from the wrong
    // group would be visible in each text.
    const QByteArray ini = language_group(0) + language_group(1, 6);
    SettingsFolder folder(&ini);
    Configs c;
    LanguageMsg m;
    QCOMPARE(m.lang, 0);
    QCOMPARE(m.btn_upg_ok, QStringLiteral("升级"));
    // The LanguageMsg receives the address of the local object, so c is declared before m and
    // outlives it.
    TestAccess::set_configs(m, &c);
    m.set_language(1);
    QCOMPARE(m.lang, 1);
    QStringList expected;
    // The underscore after the marker matters: in "%11" QString::arg would read marker number 11
    // instead of marker 1 followed by a digit.
    for (int i = 0; i < 15; ++i)
        expected << (i == 6 ? QStringLiteral("升级版本号") : QStringLiteral("text%1_1").arg(i + 1));
    QCOMPARE(texts_of(m), expected);  // the missing key alone kept its built-in text
    // A text no group words is built in, in English for language 1.
    QCOMPARE(m.msg_no_upg_file, QStringLiteral("No firmware file was found in the upgrade folder"));
    m.set_language(0);
    QCOMPARE(m.msg_no_upg_file, QStringLiteral("升级目录下没有找到升级文件"));
}

void TestConfigs::language_without_settings_file()
{
    SettingsFolder folder(nullptr);
    Configs c;
    LanguageMsg m;
    const QStringList builtin = texts_of(m);
    // The built-in texts are spelled out here once, so that a changed default is noticed. Other
    // tests compare with a fresh LanguageMsg and would follow such a change silently.
    QCOMPARE(builtin, (QStringList{"设备版本号:", "TX1版本号:", "TX2版本号:", "设备未连接", "设备未连接", "设备未连接",
                                   "升级版本号", "设备未连接", "刷新", "升级", "升级中", "升级成功", "升级失败", "提示",
                                   "已是最新版本"}));
    TestAccess::set_configs(m, &c);
    m.load_language_msg(0);
    QCOMPARE(texts_of(m), builtin);  // nothing to read: every text stays built in
    QCOMPARE(m.msg_no_upg_file, QStringLiteral("升级目录下没有找到升级文件"));
}

void TestConfigs::language_value_forms_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << QByteArray("Refresh") << QStringLiteral("Refresh");
    // Read as a list, not as one text: the built-in text stands in.
    QTest::newRow("unquoted comma") << QByteArray("Upgrade, now") << QStringLiteral("升级");
    // Quotes keep the comma inside one value, which is how a settings file has to word such a
    // text.
    QTest::newRow("quoted comma") << QByteArray("\"Upgrade, now\"") << QStringLiteral("Upgrade, now");
    // The full-width comma is a different character from the ASCII one, so it does not split the
    // value and needs no quotes.
    QTest::newRow("full-width comma") << QByteArray("升级，现在") << QStringLiteral("升级，现在");
}

void TestConfigs::language_value_forms()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, expected);
    const QByteArray ini = "[language_msg_0]\nbtn_upg_ok=" + value + "\n";
    SettingsFolder folder(&ini);
    Configs c;
    LanguageMsg m;
    TestAccess::set_configs(m, &c);
    m.load_language_msg(0);
    QCOMPARE(m.btn_upg_ok, expected);
}

void TestConfigs::language_negative_number_reads_its_group()
{
    // The number goes into the group name as it is, sign included. It is neither refused nor
    // replaced by 0.
    const QByteArray ini = "[language_msg_-1]\nbtn_dev_refresh=minus one\n";
    SettingsFolder folder(&ini);
    Configs c;
    LanguageMsg m;
    TestAccess::set_configs(m, &c);
    m.set_language(-1);
    QCOMPARE(m.btn_dev_refresh, QStringLiteral("minus one"));
}

void TestConfigs::language_exists_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("exists");
    QTest::newRow("1") << QByteArray("[language_2]\nlan_is_exist=1\n") << true;
    // Any of these non-zero numbers counts as present, so the value is a yes-or-no flag and not
    // required to be 1.
    QTest::newRow("7") << QByteArray("[language_2]\nlan_is_exist=7\n") << true;
    QTest::newRow("0") << QByteArray("[language_2]\nlan_is_exist=0\n") << false;
    // Language 1 is marked as present but the test asks for language 2, so a check that looked in
    // another language's group would fail.
    QTest::newRow("missing") << QByteArray("[language_1]\nlan_is_exist=1\n") << false;
    // A word that is not a number counts as 0, so "yes" means that the language does not exist.
    QTest::newRow("not a number") << QByteArray("[language_2]\nlan_is_exist=yes\n") << false;
}

void TestConfigs::language_exists()
{
    QFETCH(QByteArray, ini);
    QFETCH(bool, exists);
    SettingsFolder folder(&ini);
    Configs c;
    LanguageMsg m;
    TestAccess::set_configs(m, &c);
    QCOMPARE(m.check_lan_exist(2), exists);
}

void TestConfigs::shipped_sample_settings()
{
    QFile sample(QStringLiteral(A4471_SAMPLE_INI));
    QVERIFY(sample.open(QIODevice::ReadOnly));
    // The sample is read before the SettingsFolder is built, because that changes the current
    // directory and would break a relative path in the macro.
    const QByteArray ini = sample.readAll();
    SettingsFolder folder(&ini);
    Configs c;
    QCOMPARE(c.get_uart_baud(), 115200u);
    QCOMPARE(c.get_uart_databit(), 8u);
    QCOMPARE(c.get_uart_partitry(), QStringLiteral("N"));
    QCOMPARE(c.get_uart_stop_bit(), 1u);
    QCOMPARE(c.get_raw_data(QStringLiteral("language"), QStringLiteral("app_language")).toInt(), 0);

    // This object gets no Configs and is not loaded, so it keeps the built-in texts as the
    // reference.
    LanguageMsg builtin;
    LanguageMsg m;
    TestAccess::set_configs(m, &c);
    QVERIFY(m.check_lan_exist(0));
    QVERIFY(m.check_lan_exist(1));
    QVERIFY(!m.check_lan_exist(2));
    m.load_language_msg(0);
    QCOMPARE(texts_of(m), texts_of(builtin));  // language 0 holds the built-in texts
    m.load_language_msg(1);
    for (const QString &t : texts_of(m)) {
        QVERIFY(!t.isEmpty());
        // Just the first character is looked at. A key missing from the sample would bring in its
        // built-in text, and one such as 升级 starts far above 0x80.
        QVERIFY2(t.at(0).unicode() < 0x80, qPrintable(t));  // English
    }
    QCOMPARE(m.btn_upg_ok, QStringLiteral("Upgrade"));
    QCOMPARE(m.msg_already_running, QStringLiteral("The upgrader is already running"));
    QCOMPARE(m.msg_multiple_receivers, QStringLiteral("More than one receiver is connected; connect only one"));
    for (const QString &t : added_texts_of(m))
        QVERIFY2(!t.isEmpty() && t.at(0).unicode() < 0x80, qPrintable(t));
    // Loading language 0 after language 1 must replace the English texts again, with nothing left
    // over.
    m.load_language_msg(0);
    QCOMPARE(added_texts_of(m), added_texts_of(builtin));
}

void TestConfigs::added_texts_keep_builtin_unless_given()
{
    // language_group ends with a line break and opens no further group, so the added line still
    // belongs to group 0. The quotes are needed because of the comma.
    const QByteArray ini = language_group(0) + "msg_multiple_receivers=\"only one, please\"\n";
    SettingsFolder folder(&ini);
    Configs c;
    LanguageMsg m;
    TestAccess::set_configs(m, &c);
    QCOMPARE(added_texts_of(m).mid(0, 3), (QStringList{QStringLiteral("升级工具已在运行"),
                                                       QStringLiteral("正在升级，现在退出可能损坏设备固件。仍要退出？"),
                                                       QStringLiteral("检测到多个接收器，请只连接一个")}));
    m.load_language_msg(0);
    QCOMPARE(m.msg_already_running, QStringLiteral("升级工具已在运行"));
    QCOMPARE(m.msg_multiple_receivers, QStringLiteral("only one, please"));
    m.load_language_msg(1);  // no such group: every text built in, none kept from language 0
    QCOMPARE(m.btn_upg_ok, QStringLiteral("升级"));
    QCOMPARE(m.msg_multiple_receivers, QStringLiteral("检测到多个接收器，请只连接一个"));
}

namespace {

// Every text a language group may word, in the order of all_texts_of.
const char *const all_keys[] = {
    "lb_dev_cur_rx_ver", "lb_dev_cur_tx1_ver", "lb_dev_cur_tx2_ver", "lb_dev_cur_rx_ver_status",
    "lb_dev_cur_tx1_ver_status", "lb_dev_cur_tx2_ver_status", "lb_dev_upg_tx_ver", "lb_dev_upg_ver_status",
    "btn_dev_refresh", "btn_upg_ok", "btn_txt_btn_new_start_upg_ing", "btn_txt_btn_new_start_upg_success",
    "btn_txt_btn_new_start_upg_fail", "btn_txt_message_box", "error_message_0", "msg_already_running",
    "msg_quit_while_upgrading", "msg_multiple_receivers", "msg_lock_unavailable", "msg_skipped_files",
    "status_connecting", "status_entering", "status_settling", "status_sending", "status_awaiting",
    "status_restarting", "status_pausing", "status_pausing_first", "status_done", "status_failed",
    "status_verifying", "status_verified", "status_still", "status_not_back",
};

// Must keep the order and length of all_keys, 15 texts from texts_of and 19 more, because
// texts_never_blank finds a text's key by its index. A new text has to be added at the same place
// in both. The text msg_no_upg_file is left out, as a group cannot word it.
QStringList all_texts_of(const LanguageMsg &m)
{
    return texts_of(m) + QStringList{m.msg_already_running, m.msg_quit_while_upgrading, m.msg_multiple_receivers,
                                     m.msg_lock_unavailable, m.msg_skipped_files, m.status_connecting,
                                     m.status_entering, m.status_settling, m.status_sending, m.status_awaiting,
                                     m.status_restarting, m.status_pausing, m.status_pausing_first, m.status_done,
                                     m.status_failed, m.status_verifying, m.status_verified, m.status_still,
                                     m.status_not_back};
}

// A language group that words every text as "<key> <n>".
QByteArray full_group(int n)
{
    // For n = 1 one line reads "btn_upg_ok=btn_upg_ok 1". As each text names its key and its
    // language, a text in the wrong place or from the wrong group is recognised.
    QByteArray ini = "[language_msg_" + QByteArray::number(n) + "]\n";
    for (const char *key : all_keys)
        ini += QByteArray(key) + "=" + key + " " + QByteArray::number(n) + "\n";
    return ini;
}

// The texts of a group made by full_group(n).
QVariantMap full_texts(int n)
{
    QVariantMap texts;
    for (const char *key : all_keys)
        texts.insert(QLatin1String(key), QStringLiteral("%1 %2").arg(QLatin1String(key)).arg(n));
    return texts;
}

// Blanks at the ends and upper or lower case do not count, as a user would hardly tell such texts
// apart.
bool read_alike(const QString &a, const QString &b)
{
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

} // namespace

// Whatever the settings hold, no text is blank: a text the chosen language
// leaves out, or leaves blank, is the built-in one, also after another
// language was loaded before; and success never reads like failure.
void TestConfigs::texts_never_blank_data()
{
    // Kept apart from the ini text, since an empty text would still create a file and so test a
    // different case.
    QTest::addColumn<bool>("has_file");
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QList<qint32>>("languages");  // loaded in turn; none: the configured one
    QTest::addColumn<qint32>("lang");
    QTest::addColumn<QVariantMap>("worded");  // the texts not built in, by key

    const QByteArray english = full_group(1);
    QVariantMap english_texts = full_texts(1);

    QTest::newRow("no settings file") << false << QByteArray() << QList<qint32>() << 0 << QVariantMap();
    // Group 0 is worded here on purpose: with language 99 absent, the result must be the built-in
    // texts and not those of group 0. The number 99 itself is still kept as the language.
    QTest::newRow("group missing (app_language=99)")
        << true << QByteArray("[language]\napp_language=99\n") + full_group(0) + english << QList<qint32>() << 99
        << QVariantMap();
    QTest::newRow("empty group") << true << QByteArray("[language]\napp_language=1\n[language_msg_1]\n")
                                 << QList<qint32>() << 1 << QVariantMap();

    QByteArray ini = english;
    // The search text has to match a line of full_group exactly. If that format changes, replace()
    // finds nothing, the key stays in the file, and the row fails because the expected map no
    // longer lists it.
    ini.replace("btn_upg_ok=btn_upg_ok 1\n", "");
    ini.replace("status_sending=status_sending 1\n", "");
    QVariantMap worded = english_texts;
    worded.remove(QStringLiteral("btn_upg_ok"));
    worded.remove(QStringLiteral("status_sending"));
    QTest::newRow("keys missing") << true << ini << QList<qint32>{1} << 1 << worded;

    ini = english;
    // Three ways to be blank: nothing after the equals sign, quoted spaces, and an empty pair of
    // quotes. The quotes are needed in the second, since bare spaces around a value are not kept.
    ini.replace("btn_dev_refresh=btn_dev_refresh 1\n", "btn_dev_refresh=\n");
    ini.replace("btn_txt_message_box=btn_txt_message_box 1\n", "btn_txt_message_box=\"  \"\n");
    ini.replace("msg_already_running=msg_already_running 1\n", "msg_already_running=\"\"\n");
    worded = english_texts;
    worded.remove(QStringLiteral("btn_dev_refresh"));
    worded.remove(QStringLiteral("btn_txt_message_box"));
    worded.remove(QStringLiteral("msg_already_running"));
    QTest::newRow("keys empty or blank") << true << ini << QList<qint32>{1} << 1 << worded;

    // The second language words one text: the others are built in again,
    // not those of the first language.
    QTest::newRow("switching to a sparse language")
        << true << english + "[language_msg_2]\nbtn_upg_ok=Two\n" << QList<qint32>{1, 2} << 2
        << QVariantMap{{QStringLiteral("btn_upg_ok"), QStringLiteral("Two")}};
    QTest::newRow("switching to a missing language") << true << english << QList<qint32>{1, 5} << 5 << QVariantMap();
    // Passing through the missing language 5 must not spoil language 1, which is read in full
    // again.
    QTest::newRow("switching back") << true << english << QList<qint32>{1, 5, 1} << 1 << english_texts;

    // Outcomes worded alike keep their built-in pair; the rest of the language stands.
    ini = english;
    // The failure text equals the success text except for its capitals and a trailing space, so a
    // plain comparison would let it pass. The status pair below is identical to the letter.
    ini.replace("btn_txt_btn_new_start_upg_fail=btn_txt_btn_new_start_upg_fail 1\n",
                "btn_txt_btn_new_start_upg_fail=BTN_TXT_BTN_NEW_START_UPG_SUCCESS 1 \n");
    ini.replace("status_failed=status_failed 1\n", "status_failed=status_done 1\n");
    worded = english_texts;
    // Both halves of a pair are expected to go back to the built-in text, not just the one that
    // was changed.
    worded.remove(QStringLiteral("btn_txt_btn_new_start_upg_success"));
    worded.remove(QStringLiteral("btn_txt_btn_new_start_upg_fail"));
    worded.remove(QStringLiteral("status_done"));
    worded.remove(QStringLiteral("status_failed"));
    QTest::newRow("success and failure worded alike") << true << ini << QList<qint32>{1} << 1 << worded;

    // The group words just the success, as 升级失败, which is the built-in text for the failure it
    // leaves out. The clash appears only once the built-in text has been filled in, so the pair
    // has to be compared after that step.
    QTest::newRow("success worded as the built-in failure")
        << true << QByteArray("[language_msg_1]\nbtn_txt_btn_new_start_upg_success=升级失败\nbtn_upg_ok=Go\n")
        << QList<qint32>{1} << 1 << QVariantMap{{QStringLiteral("btn_upg_ok"), QStringLiteral("Go")}};
}

void TestConfigs::texts_never_blank()
{
    QFETCH(bool, has_file);
    QFETCH(QByteArray, ini);
    QFETCH(QList<qint32>, languages);
    QFETCH(qint32, lang);
    QFETCH(QVariantMap, worded);

    SettingsFolder folder(has_file ? &ini : nullptr);
    Configs c;
    LanguageMsg builtin;
    LanguageMsg m;
    TestAccess::set_configs(m, &c);
    // An empty list means that the number comes from the settings; the row without a file expects
    // 0 here. Otherwise the languages are set one after another on the same object, so leftovers
    // from an earlier one would show.
    if (languages.isEmpty())
        QCOMPARE(m.load_configured_language(), lang);
    for (qint32 language : languages)
        m.set_language(language);
    // The number last asked for is kept even when its group does not exist, as with 5 and 99.
    QCOMPARE(m.lang, lang);

    // Starts from the built-in texts and overwrites just those the row lists, so a key missing
    // from the map is also checked for its fallback.
    QStringList expected = all_texts_of(builtin);
    for (int i = 0; i < expected.size(); ++i)
        if (worded.contains(QLatin1String(all_keys[i])))
            expected[i] = worded.value(QLatin1String(all_keys[i])).toString();
    QCOMPARE(all_texts_of(m), expected);
    // Built in only: English in language 1, else the Chinese text, whatever was loaded before.
    QCOMPARE(m.msg_no_upg_file, lang == 1 ? QStringLiteral("No firmware file was found in the upgrade folder")
                                          : builtin.msg_no_upg_file);

    // These checks do not depend on the row's expected map, so they still hold the rule if a row
    // is written wrongly. On failure the whole set of texts is printed, joined by bars.
    const QStringList shown = all_texts_of(m) << m.msg_no_upg_file;
    for (const QString &t : shown)
        QVERIFY2(!t.trimmed().isEmpty(), qPrintable(shown.join(QLatin1Char('|'))));
    QVERIFY2(!read_alike(m.btn_txt_btn_new_start_upg_success, m.btn_txt_btn_new_start_upg_fail),
             qPrintable(m.btn_txt_btn_new_start_upg_success));
    QVERIFY2(!read_alike(m.status_done, m.status_failed), qPrintable(m.status_done));
    QVERIFY2(!read_alike(m.status_verified, m.status_still), qPrintable(m.status_verified));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestConfigs)
#include "test_configs.moc"
