// The upgrade button of the main window: which devices the version rows
// select, the progress bar, the buttons while the job runs, and the notices.
// The window talks to the emulated receiver on the virtual clock.

#include "mainwindow.h"
#include "messagebox.h"
#include "upgrade_fixture.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

using namespace upgrade_test;
using emu::report;

class MainWindowTestAccess
{
public:
    static LanguageMsg &texts(MainWindow &w) { return w.ui_texts; }
    static QString file_path(const MainWindow &w) { return w.upg_file_path; }
};

namespace {

const char kSettings[] =
    "[language]\n"
    "app_language=0\n"
    "[language_0]\n"
    "lan_is_exist=1\n"
    "[language_msg_0]\n"
    "lb_dev_cur_rx_ver=设备版本号:\n"
    "lb_dev_cur_tx1_ver=TX1版本号:\n"
    "lb_dev_cur_tx2_ver=TX2版本号:\n"
    "lb_dev_cur_rx_ver_status=设备未连接\n"
    "lb_dev_cur_tx1_ver_status=设备未连接\n"
    "lb_dev_cur_tx2_ver_status=设备未连接\n"
    "lb_dev_upg_tx_ver=升级版本号\n"
    "lb_dev_upg_ver_status=设备未连接\n"
    "btn_dev_refresh=刷新\n"
    "btn_upg_ok=升级\n"
    "btn_txt_btn_new_start_upg_ing=升级中\n"
    "btn_txt_btn_new_start_upg_success=升级成功\n"
    "btn_txt_btn_new_start_upg_fail=升级失败\n"
    "btn_txt_message_box=提示\n"
    "error_message_0=已是最新版本\n";

const QString kNc = QStringLiteral("设备未连接");

template <typename T> T *child(MainWindow &w, const char *name)
{
    T *c = w.findChild<T *>(QString::fromLatin1(name));
    if (!c)
        qFatal("no widget %s", name);
    return c;
}

QLabel *label(MainWindow &w, const char *name) { return child<QLabel>(w, name); }

// The rows as the comparison reads them.
void show_rows(MainWindow &w, const QString &upg, const QString &rx, const QString &tx1, const QString &tx2)
{
    label(w, "lb_dev_upg_ver_status")->setText(upg);
    label(w, "lb_dev_cur_rx_ver_status")->setText(rx);
    label(w, "lb_dev_cur_tx1_ver_status")->setText(tx1);
    label(w, "lb_dev_cur_tx2_ver_status")->setText(tx2);
}

// The selection a job was built with, from its constructor's log ("RX,TX1,TX2" bits), or "none".
QString selection(const Log &log)
{
    const QStringList st = log.statements(QStringLiteral("DeviceUpgrade"));
    if (st.isEmpty())
        return QStringLiteral("none");
    auto flag = [&st](const QString &head) {
        for (const QString &s : st)
            if (s.startsWith(head))
                return s.mid(head.size()).remove(QLatin1Char('"')).trimmed();
        return QStringLiteral("?");
    };
    return flag(QStringLiteral("升级文件：RX  = ")) + QLatin1Char(',') + flag(QStringLiteral("升级文件：TX1 = ")) +
           QLatin1Char(',') + flag(QStringLiteral("升级文件：TX2 = "));
}

QStringList notices()
{
    QStringList out;
    for (const MessageBox::Shown &s : MessageBox::shown())
        out << s.title + QLatin1Char('|') + s.text;
    return out;
}

// What the window looked like each time the bar moved.
struct Frame
{
    int value;
    bool upg_enabled;
    QString upg_text;
    bool refresh_enabled;
};

} // namespace

class TestUpgradeWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void comparison_selects_devices_data();
    void comparison_selects_devices();
    void transmitters_own_not_connected_text_data();
    void transmitters_own_not_connected_text();
    void refresh_then_upgrade_all_succeeds();
    void failure_at_tx2_leaves_the_bar_at_33();
    void second_press_without_refresh_upgrades_again();
    void no_file_found_gives_a_failed_upgrade();

private:
    void write_firmware(bool present);

    QTemporaryDir folder;
    QString previous_dir;
};

void TestUpgradeWindow::initTestCase()
{
    QVERIFY(folder.isValid());
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("ini")));
    QFile ini(folder.filePath(QStringLiteral("ini/4471_upgrader.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(kSettings);
    ini.close();
    previous_dir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder.path()));
    MessageBox::set_auto_answer(true);
}

void TestUpgradeWindow::init()
{
    write_firmware(true);
    MessageBox::clear_shown();
}

void TestUpgradeWindow::cleanup() { MessageBox::clear_shown(); }

void TestUpgradeWindow::write_firmware(bool present)
{
    const QString path = folder.filePath(QStringLiteral("ini/V1.0.0.4_app.bin"));
    QFile::remove(path);
    if (!present)
        return;
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(image_bytes(200));
}

void TestUpgradeWindow::comparison_selects_devices_data()
{
    QTest::addColumn<QString>("upg");
    QTest::addColumn<QString>("rx");
    QTest::addColumn<QString>("tx1");
    QTest::addColumn<QString>("tx2");
    QTest::addColumn<QString>("selected");
    const QString v4 = QStringLiteral("V1.0.0.4");
    const QString v3 = QStringLiteral("V1.0.0.3");

    QTest::newRow("all equal: nothing to do") << v4 << v4 << v4 << v4 << "none";
    QTest::newRow("transmitters absent, RX equal") << v4 << v4 << kNc << kNc << "none";
    QTest::newRow("no file, nothing connected") << kNc << kNc << kNc << kNc << "none";
    QTest::newRow("TX1 differs") << v4 << v4 << v3 << kNc << "00,01,00";
    QTest::newRow("TX2 differs") << v4 << v4 << v4 << v3 << "00,00,01";
    QTest::newRow("all differ") << v4 << v3 << v3 << v3 << "01,01,01";
    QTest::newRow("refresh failed: RX not connected") << v4 << kNc << kNc << kNc << "01,00,00";
    QTest::newRow("newer device is selected too") << v4 << QStringLiteral("V9.9.9.9") << kNc << kNc << "01,00,00";
    QTest::newRow("case matters") << v4 << QStringLiteral("v1.0.0.4") << v4 << v4 << "01,00,00";
}

void TestUpgradeWindow::comparison_selects_devices()
{
    QFETCH(QString, upg);
    QFETCH(QString, rx);
    QFETCH(QString, tx1);
    QFETCH(QString, tx2);
    QFETCH(QString, selected);
    Rig rig;
    rig.config().plugged = false;  // a job fails at its first device at once
    MainWindow w;
    show_rows(w, upg, rx, tx1, tx2);
    Log log;

    child<QPushButton>(w, "btn_upg_ok")->click();

    QCOMPARE(selection(log), selected);
    if (selected == QLatin1String("none")) {
        QCOMPARE(notices(), QStringList{QStringLiteral("提示|已是最新版本")});
        QCOMPARE(rig.rx().init_calls() + rig.rx().enumerations(), 0);
    } else {
        QCOMPARE(notices(), QStringList{QStringLiteral("提示|升级失败")});
    }
}

void TestUpgradeWindow::transmitters_own_not_connected_text_data()
{
    QTest::addColumn<QString>("rx");
    QTest::addColumn<QString>("tx1");
    QTest::addColumn<QString>("tx2");
    QTest::addColumn<QString>("selected");
    const QString v4 = QStringLiteral("V1.0.0.4");
    const QString v3 = QStringLiteral("V1.0.0.3");
    const QString a1 = QStringLiteral("TX1 not connected");
    const QString a2 = QStringLiteral("TX2 not connected");

    QTest::newRow("own texts: nothing to do") << v4 << a1 << a2 << "none";
    QTest::newRow("own texts: RX only") << v3 << a1 << a2 << "01,00,00";
    QTest::newRow("fixed text still counts") << v3 << kNc << a2 << "01,00,00";
    QTest::newRow("present transmitter selected") << v4 << v3 << a2 << "00,01,00";
    QTest::newRow("another row's text is a version") << v4 << a2 << a2 << "00,01,00";
}

void TestUpgradeWindow::transmitters_own_not_connected_text()
{
    QFETCH(QString, rx);
    QFETCH(QString, tx1);
    QFETCH(QString, tx2);
    QFETCH(QString, selected);
    Rig rig;
    rig.config().plugged = false;
    MainWindow w;
    // A translated settings file: each transmitter row has its own not-connected text.
    MainWindowTestAccess::texts(w).lb_dev_cur_rx_ver_status = QStringLiteral("RX not connected");
    MainWindowTestAccess::texts(w).lb_dev_cur_tx1_ver_status = QStringLiteral("TX1 not connected");
    MainWindowTestAccess::texts(w).lb_dev_cur_tx2_ver_status = QStringLiteral("TX2 not connected");
    show_rows(w, QStringLiteral("V1.0.0.4"), rx, tx1, tx2);
    Log log;

    child<QPushButton>(w, "btn_upg_ok")->click();

    QCOMPARE(selection(log), selected);
}

void TestUpgradeWindow::refresh_then_upgrade_all_succeeds()
{
    Rig rig;
    for (emu::UpgradeScript *s : {&rig.config().rx.upgrade, &rig.config().tx1.upgrade, &rig.config().tx2.upgrade}) {
        s->expected_size = 200;
        s->version_after_restart = emu::Version{1, 0, 0, 4};
    }
    MainWindow w;
    QCOMPARE(label(w, "lb_dev_upg_ver_status")->text(), QStringLiteral("V1.0.0.4"));
    QPushButton *upg = child<QPushButton>(w, "btn_upg_ok");
    QPushButton *refresh = child<QPushButton>(w, "btn_dev_refresh");
    QProgressBar *bar = child<QProgressBar>(w, "pb_dev_upg_progress");

    refresh->click();
    QCOMPARE(label(w, "lb_dev_cur_rx_ver_status")->text(), QStringLiteral("V1.0.0.3"));
    QCOMPARE(label(w, "lb_dev_cur_tx1_ver_status")->text(), QStringLiteral("V1.0.0.3"));
    QCOMPARE(label(w, "lb_dev_cur_tx2_ver_status")->text(), QStringLiteral("V1.0.0.3"));

    bar->setValue(55);  // left over from an earlier upgrade
    QList<Frame> frames;
    int presses_ignored = 0;
    connect(bar, &QProgressBar::valueChanged, this, [&](int value) {
        frames << Frame{value, upg->isEnabled(), upg->text(), refresh->isEnabled()};
        upg->click();  // must not start a second job
        presses_ignored++;
    });
    Log log;
    rig.rx().clear_log();

    upg->click();

    QList<int> values;
    for (const Frame &f : frames) {
        values << f.value;
        QVERIFY(!f.upg_enabled);
        QVERIFY(!f.refresh_enabled);
        QCOMPARE(f.upg_text, QStringLiteral("升级中"));
    }
    QCOMPARE(values, (QList<int>{0, 10, 33, 66, 100}));
    QCOMPARE(presses_ignored, 5);
    QCOMPARE(log.statements(QStringLiteral("DeviceUpgrade")).size(), 5);  // one job
    QCOMPARE(selection(log), QStringLiteral("01,01,01"));
    for (int v : {10, 33, 66, 100})
        QCOMPARE(log.exact(QStringLiteral("burn_progress values =  %1").arg(v)), 1);
    QCOMPARE(notices(), QStringList{QStringLiteral("提示|升级成功")});
    QVERIFY(upg->isEnabled());
    QVERIFY(refresh->isEnabled());
    QCOMPARE(upg->text(), QStringLiteral("升级"));
    QCOMPARE(bar->value(), 100);
    for (emu::Target t : {emu::TX1, emu::TX2, emu::RX})
        QCOMPARE(rig.rx().image(t).left(200), image_bytes(200));
    // The rows keep the old versions until the next refresh.
    QCOMPARE(label(w, "lb_dev_cur_rx_ver_status")->text(), QStringLiteral("V1.0.0.3"));

    refresh->click();
    QCOMPARE(label(w, "lb_dev_cur_rx_ver_status")->text(), QStringLiteral("V1.0.0.4"));
    QCOMPARE(label(w, "lb_dev_cur_tx1_ver_status")->text(), QStringLiteral("V1.0.0.4"));
    QCOMPARE(label(w, "lb_dev_cur_tx2_ver_status")->text(), QStringLiteral("V1.0.0.4"));
    MessageBox::clear_shown();
    upg->click();
    QCOMPARE(notices(), QStringList{QStringLiteral("提示|已是最新版本")});
}

void TestUpgradeWindow::failure_at_tx2_leaves_the_bar_at_33()
{
    Rig rig;
    rig.config().tx2.upgrade.enter_answers = {emu::Answer{0, 1000}};
    MainWindow w;
    show_rows(w, QStringLiteral("V1.0.0.4"), QStringLiteral("V1.0.0.3"), QStringLiteral("V1.0.0.3"),
              QStringLiteral("V1.0.0.3"));
    QPushButton *upg = child<QPushButton>(w, "btn_upg_ok");
    QProgressBar *bar = child<QProgressBar>(w, "pb_dev_upg_progress");
    rig.config().rx.upgrade.expected_size = 200;
    rig.config().tx1.upgrade.expected_size = 200;

    upg->click();

    QCOMPARE(bar->value(), 33);
    QCOMPARE(notices(), QStringList{QStringLiteral("提示|升级失败")});
    QVERIFY(upg->isEnabled());
    QCOMPARE(upg->text(), QStringLiteral("升级"));
    QVERIFY(child<QPushButton>(w, "btn_dev_refresh")->isEnabled());
    QCOMPARE(rig.rx().data_reports(emu::RX), 0);  // the receiver was not attempted
}

void TestUpgradeWindow::second_press_without_refresh_upgrades_again()
{
    Rig rig;
    rig.config().tx1.upgrade.expected_size = 200;
    rig.config().tx1.upgrade.version_after_restart = emu::Version{1, 0, 0, 4};
    MainWindow w;
    show_rows(w, QStringLiteral("V1.0.0.4"), QStringLiteral("V1.0.0.4"), QStringLiteral("V1.0.0.3"), kNc);
    QPushButton *upg = child<QPushButton>(w, "btn_upg_ok");
    Log log;

    upg->click();
    upg->click();

    QCOMPARE(notices(), (QStringList{QStringLiteral("提示|升级成功"), QStringLiteral("提示|升级成功")}));
    QCOMPARE(log.statements(QStringLiteral("DeviceUpgrade")).size(), 10);
    QCOMPARE(rig.rx().written().count(report({0x55, 0x41, 0x01})), 2);
}

void TestUpgradeWindow::no_file_found_gives_a_failed_upgrade()
{
    write_firmware(false);
    Rig rig;
    MainWindow w;
    QCOMPARE(notices(), QStringList{QStringLiteral("提示|升级目录下没有找到升级文件")});
    QVERIFY(MainWindowTestAccess::file_path(w).isEmpty());
    MessageBox::clear_shown();
    child<QPushButton>(w, "btn_dev_refresh")->click();
    QCOMPARE(label(w, "lb_dev_cur_rx_ver_status")->text(), QStringLiteral("V1.0.0.3"));
    Log log;

    child<QPushButton>(w, "btn_upg_ok")->click();

    QCOMPARE(notices(), QStringList{QStringLiteral("提示|升级失败")});
    QVERIFY(log.contains(QStringLiteral("upg file is not exist")));
    QCOMPARE(child<QProgressBar>(w, "pb_dev_upg_progress")->value(), 10);
}

QTEST_MAIN(TestUpgradeWindow)
#include "test_upgrade_window.moc"
