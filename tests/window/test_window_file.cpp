// Choosing the firmware file in the window: the file button's dialog and a
// file dropped onto the window, names refused with the choice kept, the
// chosen file upgraded, and no choosing while a job runs. The window talks to
// the emulated receiver on the virtual clock.

#include "devicewatch.h"
#include "window/filechoice.h"
#include "mainwindow.h"
#include "noticerecorder.h"
#include "testaccess.h"
#include "upgrade_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <QtTest>

using namespace upgrade_test;

namespace {

const QString kTakenNotice = QStringLiteral("文件名须以版本号开头（如 V1.0.0.4_app.bin），未选用：%1");

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

template <typename T> T *child(MainWindow &w, const char *name)
{
    T *c = w.findChild<T *>(QString::fromLatin1(name));
    if (!c)
        qFatal("no widget %s", name);
    return c;
}

QString text_of(MainWindow &w, const char *name) { return child<QLabel>(w, name)->text(); }

// Reads the devices as 刷新 does: 升级 waits for a reading that offers it.
void read_devices(MainWindow &w) { child<QPushButton>(w, "btn_dev_refresh")->click(); }

// What a drag over the window carries: each entry a local path, or a URL
// when it has a scheme.
QMimeData *mime_for(const QStringList &entries)
{
    QList<QUrl> urls;
    for (const QString &e : entries)
        urls << (e.contains(QLatin1String("://")) ? QUrl(e) : QUrl::fromLocalFile(e));
    auto *data = new QMimeData;
    data->setUrls(urls);
    return data;
}

// Drags `entries` over the window and drops them, as a file manager does.
// Returns whether the window took the drag.
bool drop_onto(MainWindow &w, const QStringList &entries)
{
    std::unique_ptr<QMimeData> data(mime_for(entries));
    const QPoint at(600, 400);
    QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &drop);
    // The file is taken once the drag has ended.
    QCoreApplication::processEvents();
    return drop.isAccepted();
}

} // namespace

class TestWindowFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void choosing_data();
    void choosing();
    void chosen_file_is_upgraded();
    void chosen_file_is_checked_data();
    void chosen_file_is_checked();
    void no_choosing_during_a_job();
    void plug_while_choosing_is_read_after_the_dialog();

private:
    std::unique_ptr<QTemporaryDir> folder;   // the program's folder, with ini/
    std::unique_ptr<QTemporaryDir> elsewhere; // files to choose, outside ini/
    QString previous_dir;
    std::unique_ptr<NoticeRecorder> notices;
};

void TestWindowFile::init()
{
    previous_dir = QDir::currentPath();
    folder.reset(new QTemporaryDir);
    elsewhere.reset(new QTemporaryDir);
    QVERIFY(folder->isValid() && elsewhere->isValid());
    QVERIFY(QDir(folder->path()).mkpath(QStringLiteral("ini")));
    QVERIFY(write_file(folder->filePath(QStringLiteral("ini/V1.0.0.4_app.bin")), image_bytes(126)));
    QVERIFY(QDir::setCurrent(folder->path()));
    delete TestAccess::replace_configs(nullptr);
    notices.reset(new NoticeRecorder);
}

void TestWindowFile::cleanup()
{
    DeviceWatch::set_default_source(DeviceWatch::Source::Native);
    FileChoice::set_next_answer(nullptr);
    notices.reset();
    QDir::setCurrent(previous_dir);
    delete TestAccess::replace_configs(nullptr);
    folder.reset();
    elsewhere.reset();
}

void TestWindowFile::choosing_data()
{
    QTest::addColumn<bool>("by_drop");
    QTest::addColumn<QStringList>("names");   // files made outside ini/ and offered; "" cancels the dialog
    QTest::addColumn<QString>("version");     // the version taken, or null when the choice is kept
    QTest::addColumn<QString>("notice");      // the notice's name, or null for none

    QTest::newRow("button: a file outside ini") << false << QStringList{"V2.1.0.7_custom.bin"} << "V2.1.0.7" << QString();
    QTest::newRow("button: upper-case .BIN") << false << QStringList{"V1.0.0.9.BIN"} << "V1.0.0.9" << QString();
    QTest::newRow("button: no version in the name") << false << QStringList{"custom.bin"} << QString() << "custom.bin";
    QTest::newRow("button: the version not at the start") << false << QStringList{"app_V1.0.0.5.bin"} << QString()
                                                          << "app_V1.0.0.5.bin";
    QTest::newRow("button: not a .bin name") << false << QStringList{"V1.0.0.5_app.hex"} << QString()
                                             << "V1.0.0.5_app.hex";
    QTest::newRow("button: cancelled") << false << QStringList{""} << QString() << QString();
    QTest::newRow("drop: one .bin file") << true << QStringList{"V3.0.0.1_drop.bin"} << "V3.0.0.1" << QString();
    QTest::newRow("drop: no version in the name") << true << QStringList{"firmware.bin"} << QString() << "firmware.bin";
    // Refused at the drag itself: nothing is said, nothing changes.
    QTest::newRow("drop: two .bin files") << true << QStringList{"V3.0.0.1_a.bin", "V3.0.0.2_b.bin"} << QString()
                                          << QString();
    QTest::newRow("drop: not a .bin file") << true << QStringList{"V3.0.0.1_notes.txt"} << QString() << QString();
    QTest::newRow("drop: not a local file") << true << QStringList{"https://example.com/V3.0.0.1_app.bin"}
                                            << QString() << QString();
}

void TestWindowFile::choosing()
{
    QFETCH(bool, by_drop);
    QFETCH(QStringList, names);
    QFETCH(QString, version);
    QFETCH(QString, notice);

    QStringList paths;
    for (const QString &n : names) {
        if (n.isEmpty() || n.contains(QLatin1String("://"))) {
            paths << n;
            continue;
        }
        paths << elsewhere->filePath(n);
        QVERIFY(write_file(paths.last(), image_bytes(63)));
    }
    Rig rig;
    MainWindow w;
    const QString ini_file = QDir(folder->path()).canonicalPath() + QStringLiteral("/ini/V1.0.0.4_app.bin");
    QCOMPARE(TestAccess::file_path(w), ini_file);
    QVERIFY(notices->isEmpty());

    QStringList asked;  // title, filter and folder of the dialog
    if (by_drop) {
        const bool taken = drop_onto(w, paths);
        // The drag is taken exactly when it carries one local .bin file.
        QCOMPARE(taken, paths.size() == 1 && paths.first().endsWith(QLatin1String(".bin")) &&
                            !paths.first().contains(QLatin1String("://")));
    } else {
        FileChoice::set_next_answer([&](const QString &title, const QString &filter, const QString &dir) {
            asked << title << filter << dir;
            return paths.first();
        });
        child<QPushButton>(w, "btn_choose_file")->click();
        QCOMPARE(asked, (QStringList{QStringLiteral("选择固件文件"), QStringLiteral("固件文件 (*.bin)"),
                                     QDir(folder->path()).canonicalPath() + QStringLiteral("/ini")}));
    }

    QLabel *hint = child<QLabel>(w, "lb_upg_file_hint");
    if (version.isNull()) {
        QCOMPARE(TestAccess::file_path(w), ini_file);
        QCOMPARE(TestAccess::file_version(w), QStringLiteral("V1.0.0.4"));
        QCOMPARE(text_of(w, "lb_dev_upg_ver_status"), QStringLiteral("V1.0.0.4"));
        QCOMPARE(hint->text(), QStringLiteral("V1.0.0.4_app.bin"));
        QCOMPARE(hint->toolTip(), ini_file);
    } else {
        QCOMPARE(TestAccess::file_path(w), paths.first());
        QCOMPARE(TestAccess::file_version(w), version);
        QCOMPARE(text_of(w, "lb_dev_upg_ver_status"), version);
        QCOMPARE(hint->text(), names.first());
        QCOMPARE(hint->toolTip(), paths.first());
    }
    if (notice.isNull()) {
        QVERIFY(notices->isEmpty());
    } else {
        QCOMPARE(notices->shown().size(), 1);
        QCOMPARE(notices->shown().first().title, QStringLiteral("提示"));
        QCOMPARE(notices->shown().first().text, kTakenNotice.arg(notice));
        QCOMPARE(notices->shown().first().icon, QMessageBox::Warning);
    }
    // Nothing was sent for a choice, and the settings were not written.
    QVERIFY(!rig.rx().written().contains(emu::report({0x55, 0x55, 0x00})));
    QVERIFY(!QFile::exists(folder->filePath(QStringLiteral("ini/4471_upgrader.ini"))));
}

// A file outside ini/, with bytes of its own, is what every device receives;
// the ini folder's file is not read. A second choice replaces the first, and
// a later dialog starts in the chosen file's folder.
void TestWindowFile::chosen_file_is_upgraded()
{
    Rig rig;
    const int size = 63 * 7 + 5;
    const QString chosen = rig.image(size, QStringLiteral("V1.0.0.6_bench.bin"));
    QVERIFY(!chosen.startsWith(folder->path()));
    for (emu::UpgradeScript *s : {&rig.config().rx.upgrade, &rig.config().tx1.upgrade, &rig.config().tx2.upgrade})
        s->version_after_restart = emu::Version{1, 0, 0, 6};
    MainWindow w;
    read_devices(w);

    QVERIFY(write_file(elsewhere->filePath(QStringLiteral("V1.0.0.5_first.bin")), image_bytes(size + 63)));
    FileChoice::set_next_answer([&](const QString &, const QString &, const QString &) {
        return elsewhere->filePath(QStringLiteral("V1.0.0.5_first.bin"));
    });
    child<QPushButton>(w, "btn_choose_file")->click();
    QString second_folder;
    FileChoice::set_next_answer([&](const QString &, const QString &, const QString &dir) {
        second_folder = dir;
        return chosen;
    });
    child<QPushButton>(w, "btn_choose_file")->click();
    QCOMPARE(second_folder, elsewhere->path());
    QCOMPARE(text_of(w, "lb_dev_upg_ver_status"), QStringLiteral("V1.0.0.6"));
    LogCapture log;

    child<QPushButton>(w, "btn_upg_ok")->click();

    QCOMPARE(notices->shown().size(), 1);
    QCOMPARE(notices->shown().first().text, QStringLiteral("升级成功\nTX1、TX2、RX 已验证 V1.0.0.6"));
    for (emu::Target t : {emu::TX1, emu::TX2, emu::RX}) {
        QCOMPARE(rig.rx().data_reports(t), 8);
        QCOMPARE(rig.rx().image(t).left(size), rig.contents);
        // The last report is zero-filled past the file's end.
        QCOMPARE(rig.rx().image(t).mid(size), QByteArray(8 * 63 - size, '\0'));
    }
    // The job read the chosen file, not the ini folder's.
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(rig.contents, QCryptographicHash::Sha256).toHex());
    QVERIFY(log.contains(sha));
    QCOMPARE(child<QLabel>(w, "lb_upg_status")->text(), QStringLiteral("升级成功  TX1、TX2、RX 已验证 V1.0.0.6"));
}

void TestWindowFile::chosen_file_is_checked_data()
{
    QTest::addColumn<QString>("kind");      // what is in the chosen file's place
    QTest::addColumn<bool>("at_choice");    // refused when chosen; otherwise at 升级
    QTest::addColumn<QString>("logged");    // what the check logs
    QTest::addColumn<QString>("notice");    // what the user is told
    QTest::newRow("empty") << "empty" << true << "文件为空" << "固件文件不能使用：V1.0.0.5_app.bin（文件为空）";
    QTest::newRow("a folder") << "folder" << true << "不是普通文件"
                              << "固件文件不能使用：V1.0.0.5_app.bin（不是普通文件）";
    QTest::newRow("removed after it was chosen") << "removed" << false << "upg file is not exist"
                                                 << "升级失败\n%1";
}

// A chosen file gets the checks of the ini folder's file when it is chosen:
// an empty file or a folder is refused then, with its reason, and the file
// taken before stays. One that goes wrong after it was chosen fails the job
// at 升级, before any device is put into upgrade mode.
void TestWindowFile::chosen_file_is_checked()
{
    QFETCH(QString, kind);
    QFETCH(bool, at_choice);
    QFETCH(QString, logged);
    QFETCH(QString, notice);
    const QString path = elsewhere->filePath(QStringLiteral("V1.0.0.5_app.bin"));
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir(elsewhere->path()).mkpath(QStringLiteral("V1.0.0.5_app.bin")));
    else
        QVERIFY(write_file(path, kind == QLatin1String("empty") ? QByteArray() : image_bytes(63)));
    Rig rig;
    MainWindow w;
    read_devices(w);
    const QString ini_file = TestAccess::file_path(w);
    LogCapture log;
    // A folder comes by a drop (the dialog lists files only).
    if (kind == QLatin1String("folder")) {
        QVERIFY(drop_onto(w, {path}));
    } else {
        FileChoice::set_next_answer([&](const QString &, const QString &, const QString &) { return path; });
        child<QPushButton>(w, "btn_choose_file")->click();
    }

    if (at_choice) {
        QCOMPARE(notices->shown().size(), 1);
        QCOMPARE(notices->shown().first().text, notice);
        QCOMPARE(notices->shown().first().icon, QMessageBox::Warning);
        QVERIFY2(log.contains(logged), qPrintable(log.messages().join(QLatin1Char('\n')).right(2000)));
        // The file taken before stays, and 升级 still offers it.
        QCOMPARE(TestAccess::file_path(w), ini_file);
        QCOMPARE(TestAccess::file_version(w), QStringLiteral("V1.0.0.4"));
        QCOMPARE(text_of(w, "lb_upg_file_hint"), QStringLiteral("V1.0.0.4_app.bin"));
        QCOMPARE(text_of(w, "lb_upg_status"), QStringLiteral("就绪：固件文件 V1.0.0.4_app.bin"));
        QVERIFY(child<QPushButton>(w, "btn_upg_ok")->isEnabled());
    } else {
        QVERIFY(notices->isEmpty());
        QCOMPARE(TestAccess::file_path(w), path);
        QVERIFY(QFile::remove(path));

        child<QPushButton>(w, "btn_upg_ok")->click();

        QCOMPARE(notices->shown().size(), 1);
        QCOMPARE(notices->shown().first().text,
                 notice.arg(QStringLiteral("未找到固件文件（查找位置：%1）").arg(QDir::toNativeSeparators(path))));
        QVERIFY2(log.contains(logged), qPrintable(log.messages().join(QLatin1Char('\n')).right(2000)));
    }
    for (emu::Target t : {emu::TX1, emu::TX2, emu::RX})
        QCOMPARE(rig.rx().enter_commands(t), 0);
}

// While a job runs neither the button nor a drop chooses a file: the job
// goes on with the file it started with. Afterwards both work again.
void TestWindowFile::no_choosing_during_a_job()
{
    Rig rig;
    rig.config().tx1.connected = false;
    rig.config().tx2.connected = false;
    rig.config().rx.upgrade.expected_size = 126;
    rig.config().rx.upgrade.version_after_restart = emu::Version{1, 0, 0, 4};
    const QString other = elsewhere->filePath(QStringLiteral("V1.0.0.8_other.bin"));
    QVERIFY(write_file(other, image_bytes(500)));
    MainWindow w;
    read_devices(w);
    QPushButton *choose = child<QPushButton>(w, "btn_choose_file");
    QVERIFY(choose->isEnabled());

    bool checked = false, enabled_during = true, drop_taken_during = true;
    int dialogs = 0;
    FileChoice::set_next_answer([&](const QString &, const QString &, const QString &) {
        ++dialogs;
        return other;
    });
    rig.rx().on_write = [&](emu::Receiver &r, const QByteArray &) {
        if (checked || r.data_reports(emu::RX) != 1)
            return;
        checked = true;
        enabled_during = choose->isEnabled();
        choose->click();
        drop_taken_during = drop_onto(w, {other});
    };

    child<QPushButton>(w, "btn_upg_ok")->click();
    rig.rx().on_write = nullptr;

    QVERIFY(checked);
    QVERIFY(!enabled_during);
    QVERIFY(!drop_taken_during);
    QCOMPARE(dialogs, 0);
    QCOMPARE(rig.rx().image(emu::RX), image_bytes(126));
    QCOMPARE(TestAccess::file_version(w), QStringLiteral("V1.0.0.4"));
    QCOMPARE(notices->shown().value(0).text, QStringLiteral("升级成功\nRX 已验证 V1.0.0.4"));

    // After the job: choosing again (also when 升级 has nothing left to do).
    QVERIFY(!child<QPushButton>(w, "btn_upg_ok")->isEnabled());
    QVERIFY(choose->isEnabled());
    choose->click();
    QCOMPARE(dialogs, 1);
    QCOMPARE(TestAccess::file_path(w), other);
}

// A receiver plugged in while the dialog is up is not read behind it: the
// window reads it once the dialog is closed. (The window's device watch polls
// the emulated receiver, on the real clock.)
void TestWindowFile::plug_while_choosing_is_read_after_the_dialog()
{
    DeviceWatch::set_default_source(DeviceWatch::Source::Poll);
    Rig rig;
    rig.config().plugged = false;
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QLabel *rx_row = child<QLabel>(w, "lb_dev_cur_rx_ver_status");
    QTest::qWait(100);
    QCOMPARE(rx_row->text(), QStringLiteral("设备未连接"));

    QString row_in_dialog;
    int written_in_dialog = -1;
    FileChoice::set_next_answer([&](const QString &, const QString &, const QString &) {
        rig.rx().plug();
        QTest::qWait(2 * DeviceWatch::kPollMs + 500);
        row_in_dialog = rx_row->text();
        written_in_dialog = rig.rx().written().size();
        return QString();
    });
    child<QPushButton>(w, "btn_choose_file")->click();

    QCOMPARE(written_in_dialog, 0);
    QCOMPARE(row_in_dialog, QStringLiteral("设备未连接"));
    QTRY_COMPARE_WITH_TIMEOUT(rx_row->text(), QStringLiteral("V1.0.0.3"), 2000);
    QVERIFY(notices->isEmpty());
}

QTEST_MAIN(TestWindowFile)
#include "test_window_file.moc"
