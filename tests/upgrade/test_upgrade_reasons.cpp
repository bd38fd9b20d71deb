// Why a job did not end as it should: every kind of failure of a whole job
// (UpgradeRunner::run) against the emulated receiver on the virtual clock,
// with its code word, device and step, its sentence in Chinese and in
// English, and the history rows it leaves (result, image hash, reason).
//
// The texts are those of the shipped settings file (ini/4471_upgrader.ini in
// the current folder), as the program reads them: language 0 is Chinese,
// language 1 English.

#include "languagemsg.h"
#include "process/upgradehistory.h"
#include "process/upgradereason.h"
#include "process/upgraderunner.h"
#include "upgrade_fixture.h"
#include "utilities/instancelock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

using namespace upgrade_test;
using emu::report;

namespace {

// The devices start at `kOld` and are expected to come back with `kNew`. `kNew` and `kFileVersion`
// are the same version in two forms and must change together, or the check after the job fails for
// devices that upgraded well.
const emu::Version kOld {1, 0, 0, 3};
const emu::Version kNew {1, 0, 0, 4};
const QString kFileVersion = QStringLiteral("V1.0.0.4");
// The image of every case: six data reports.
const int kImageSize = 63 * 5 + 7;

// What a case sets up around its job, and what it leaves to be undone.
struct Scene
{
    // Held by reference, so the rig must be declared before the scene and outlive it: the undo
    // steps and the hooks reach the emulated receiver through it.
    Rig &rig;
    QString path;                     // the firmware file of the job
    QString lock_reason;              // the single-copy lock's reason, when the case breaks it
    // On the virtual clock. Negative means no pull, and every_failure() then skips its check on
    // how soon the job ended.
    qint64 pulled_at_us = -1;         // when the case pulled the receiver out
    // A folder that a case needs for as long as its job runs. Members are destroyed after the
    // destructor's body, so the folder is still there while the undo steps run.
    std::shared_ptr<QTemporaryDir> keep;
    std::vector<std::function<void()>> undo;

    explicit Scene(Rig &r) : rig(r) {}
    ~Scene()
    {
        // Last set up, first undone, so a step can rely on what was set up before it.
        for (auto it = undo.rbegin(); it != undo.rend(); ++it)
            (*it)();
    }
};

// Shapes the devices (and may replace the file) before the runner exists.
using Setup = std::function<void(Scene &)>;
// Hooks into the runner before it runs (a stop, a pull at a status, a downgrade answer).
using Arm = std::function<void(Scene &, UpgradeRunner &)>;

// Devices that upgrade well and come back with the file's version: the
// receiver and TX1 are behind, TX2 is not connected.
void usual(emu::Config &c)
{
    // Set for TX2 as well, though it is not connected here, so a case that connects it gets a
    // device that upgrades well too.
    for (emu::UpgradeScript *s : {&c.rx.upgrade, &c.tx1.upgrade, &c.tx2.upgrade})
        s->version_after_restart = kNew;
    // Both behind the file, so a plain job writes TX1 and then RX: 6 + 6 = 12 data reports.
    c.rx.version = kOld;
    c.tx1.version = kOld;
    c.tx2.connected = false;
}


// The history file's rows as "device,result,reason"; every row must carry
// `sha` in its image_sha256 column.
QStringList history_rows(const QString &sha)
{
    // A missing file gives an empty list, and so does a file with a heading line alone. The caller
    // tells the two apart by asking whether the file exists.
    QFile f(upgrade_history_path());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList rows;
    const QList<QByteArray> lines = f.readAll().split('\n');
    // Starts at 1 to pass over the heading line. The newline at the end of the file leaves an
    // empty last piece, which is skipped below.
    for (int i = 1; i < lines.size(); ++i) {
        if (lines.at(i).isEmpty())
            continue;
        // A plain split with no regard for quotes: a comma inside a field gives more than 12
        // pieces and the row is reported as bad.
        const QList<QByteArray> fields = lines.at(i).split(',');
        if (fields.size() != 12 || QString::fromLatin1(fields.at(10)) != sha) {
            // A bad row is kept in the list rather than dropped, so the comparison with the
            // expected rows fails and prints the whole line.
            rows << QStringLiteral("bad row: ") + QString::fromUtf8(lines.at(i));
            continue;
        }
        // A device that upgraded well has no reason, which leaves a comma at the end, as in
        // "RX,upgraded,".
        rows << QString::fromUtf8(fields.at(5) + ',' + fields.at(8) + ',' + fields.at(11));
    }
    return rows;
}

// Total over the three devices, so one number shows how far a job got: 3 is a stop halfway through
// the first image, 6 one whole image, 12 two.
int data_reports(const emu::Receiver &rx)
{
    return rx.data_reports(emu::RX) + rx.data_reports(emu::TX1) + rx.data_reports(emu::TX2);
}

} // namespace

// Lets the function types be columns of the test table. The macro specialises a Qt template and so
// has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(Arm)

class TestUpgradeReasons : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before all tests, init() before each row of a table, and
    // cleanupTestCase() once at the end.
    void initTestCase();
    void init();
    void cleanupTestCase();
    void every_failure_data();
    void every_failure();
    void downgrade_is_asked_before_anything_is_written();

private:
    // Becomes the current folder for the whole run, so that the program's relative path to its
    // settings file leads to the copy placed here.
    QTemporaryDir folder;
    QString previous;
    // Created in initTestCase() and not with the object, because the texts are to be loaded after
    // the current folder has changed.
    std::unique_ptr<LanguageMsg> chinese;
    std::unique_ptr<LanguageMsg> english;
};

// The order matters: the settings file must be copied and the current folder changed before the
// texts are loaded. A failed QVERIFY here makes Qt Test skip the tests.
void TestUpgradeReasons::initTestCase()
{
    previous = QDir::currentPath();
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("ini")));
    QVERIFY(QFile::copy(QStringLiteral(A4471_SAMPLE_INI), folder.filePath(QStringLiteral("ini/4471_upgrader.ini"))));
    QVERIFY(QDir::setCurrent(folder.path()));
    chinese = std::make_unique<LanguageMsg>();
    chinese->load_language_msg(0);
    english = std::make_unique<LanguageMsg>();
    english->load_language_msg(1);
    QCOMPARE(english->btn_upg_ok, QStringLiteral("Upgrade"));  // the settings file was read
}

// The history file is left by the job before. Without this, its rows would add to those of the
// next case, and the cases that expect no file would find one.
void TestUpgradeReasons::init() { QFile::remove(upgrade_history_path()); }

// Leaves the temporary folder before the `folder` member removes it; some platforms refuse to
// delete a current folder.
void TestUpgradeReasons::cleanupTestCase() { QDir::setCurrent(previous); }

// Each row gives the job's surroundings and everything expected of it. Devices are taken in the
// order TX1, RX, so a failure at TX1 leaves RX "not-attempted" in the history with the same
// reason, while a failure at RX finds TX1 already written or not part of the job.
void TestUpgradeReasons::every_failure_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<Arm>("arm");
    // How the job ended; `code` says why. They are separate because many codes share the result
    // "failed", and a success has an empty code.
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("device");  // UpgradeStatus::Device
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("chinese");  // {path}: the file's path; {lock}: the lock's reason
    QTest::addColumn<QString>("english");
    QTest::addColumn<bool>("queried");     // the versions were read
    QTest::addColumn<int>("data");         // data reports written, all devices
    QTest::addColumn<QStringList>("rows"); // history: device,result,reason; none: no file

    // A function that does nothing, not an empty one: every_failure() calls `arm` unconditionally,
    // and calling an empty std::function throws.
    const Arm nothing = [](Scene &, UpgradeRunner &) {};
    // Plain ints, because the `device` column is an int and the enum's values would not match its
    // type.
    const int none = UpgradeStatus::None;
    const int rx = UpgradeStatus::RX;
    const int tx1 = UpgradeStatus::TX1;

    // Nothing is tried: no row.
    QTest::newRow("no receiver") << Setup([](Scene &s) { s.rig.config().plugged = false; }) << nothing << "no-receiver"
                                 << "no-receiver" << none << "reading" << "未找到接收器，请插入接收器"
                                 << "No receiver found: plug in the receiver" << true << 0 << QStringList();
    QTest::newRow("several receivers") << Setup([](Scene &s) {
        s.rig.config().second_receiver = emu::SecondReceiver::After;
    }) << nothing << "several-receivers" << "several-receivers" << none << "reading"
       << "检测到多个接收器，请只连接一个" << "More than one receiver is connected; connect only one" << true << 0
       << QStringList();
    // The lock path is a link to a target that does not exist, which the lock is expected to
    // report as Unavailable. The reason it gives depends on the system, so the row's texts hold
    // {lock} in its place. No version is read: the job is refused before it turns to the receiver.
    QTest::newRow("busy: single-copy lock not to be taken") << Setup([](Scene &s) {
        s.keep = std::make_shared<QTemporaryDir>();
        const QString lock = s.keep->filePath(QStringLiteral("lock"));
        QFile::link(s.keep->filePath(QStringLiteral("elsewhere")), lock);
        // Registered before the attempt, so the lock is released whatever acquire() returns. The
        // lock belongs to the whole process, and its state would otherwise carry over into the
        // next rows.
        s.undo.push_back([] { InstanceLock::release(); });
        if (InstanceLock::acquire(lock) == InstanceLock::State::Unavailable)
            s.lock_reason = InstanceLock::reason();
    }) << nothing << "refused" << "busy" << none << "start"
       << "无法确认本机没有其他升级工具在运行（{lock}），为保护设备，不能升级"
       << "Cannot make sure that no other upgrader runs on this computer ({lock}). To protect the devices, "
          "upgrading is disabled"
       << false << 0 << QStringList();
    // The image made by every_failure() is left unused; the job gets a path with no file. The file
    // is judged before the versions are read, hence `queried` is false here and in the two rows
    // below.
    QTest::newRow("file missing") << Setup([](Scene &s) { s.path = s.rig.missing_path(); }) << nothing << "failed"
                                  << "file-missing" << none << "file" << "未找到固件文件（查找位置：{path}）"
                                  << "No firmware file (looked in {path})" << false << 0 << QStringList();
    QTest::newRow("file refused: empty") << Setup([](Scene &s) { s.path = s.rig.image(0); }) << nothing << "failed"
                                         << "file-refused" << none << "file"
                                         << "固件文件不能使用：V1.0.0.4_app.bin（文件为空）"
                                         << "The firmware file cannot be used: V1.0.0.4_app.bin (the file is empty)"
                                         << false << 0 << QStringList();
    // The name looks like a firmware file's, so the refusal has to come from what the path is, not
    // from how it is called.
    QTest::newRow("file refused: a folder") << Setup([](Scene &s) {
        s.path = s.rig.folder_path() + QStringLiteral("/V1.0.0.4_dir.bin");
        QDir().mkpath(s.path);
    }) << nothing << "failed" << "file-refused" << none << "file" << "固件文件不能使用：V1.0.0.4_dir.bin（不是普通文件）"
       << "The firmware file cannot be used: V1.0.0.4_dir.bin (not a regular file)" << false << 0 << QStringList();

    // The job fails at a device: the devices after it are not attempted.
    QTest::newRow("no answer to the lookup") << Setup([](Scene &s) {
        s.rig.config().tx1.lookup_reply.silent = true;
    }) << nothing << "failed" << "no-answer" << tx1 << "connecting" << "TX1 未响应查找命令（40 秒）"
       << "TX1 did not answer the lookup command (40 s)" << true << 0
       << QStringList{"TX1,failed,no-answer", "RX,not-attempted,no-answer"};
    // TX1 already has the file's version and drops out of the job. RX is then the one device in
    // it, and the history has one row.
    QTest::newRow("no answer to the enter command") << Setup([](Scene &s) {
        s.rig.config().tx1.version = kNew;
        s.rig.config().rx.upgrade.unanswered_enters = 1000;
    }) << nothing << "failed" << "no-answer" << rx << "entering" << "RX 未响应进入升级命令（40 秒）"
       << "RX did not answer the enter-upgrade command (40 s)" << true << 0 << QStringList{"RX,failed,no-answer"};
    QTest::newRow("enter refused") << Setup([](Scene &s) {
        s.rig.config().tx1.upgrade.enter_answers = {emu::Answer{0, 1000}};
    }) << nothing << "failed" << "enter-refused" << tx1 << "entering" << "TX1 拒绝进入升级模式"
       << "TX1 refused to enter upgrade mode" << true << 0
       << QStringList{"TX1,failed,enter-refused", "RX,not-attempted,enter-refused"};
    // The rig pulls the receiver after the third data report, and the hook only notes the time.
    // The count may still be 3 at a later write, so the check for a negative time keeps the first
    // one.
    QTest::newRow("receiver pulled in TX1's transfer") << Setup([](Scene &s) {
        s.rig.config().unplug_after_data_reports = 3;
        Scene *scene = &s;
        s.rig.rx().on_write = [scene](emu::Receiver &r, const QByteArray &) {
            if (r.data_reports(emu::TX1) == 3 && scene->pulled_at_us < 0)
                scene->pulled_at_us = Clock::now_us();
        };
    }) << nothing << "failed" << "receiver-pulled" << tx1 << "sending" << "接收器在 TX1 发送固件时被拔出（第 3/6 包）"
       << "The receiver was pulled out during TX1's firmware transfer (report 3/6)" << true << 3
       << QStringList{"TX1,failed,receiver-pulled", "RX,not-attempted,receiver-pulled"};
    // TX1 was written but cannot be checked any more.
    QTest::newRow("receiver pulled in the pause before RX") << Setup([](Scene &) {}) << Arm([](Scene &s, UpgradeRunner &r) {
        // This needs the runner's own signal, so it is an Arm and not a Setup. The lambda runs
        // directly inside run(), and the scene must outlive the runner because it is captured by
        // pointer.
        Scene *scene = &s;
        QObject::connect(&r, &UpgradeRunner::status_changed, [scene](const UpgradeStatus &st) {
            // Waits until the pause is well under way, so the pull falls inside it and not at its
            // edge. Later status changes still meet the first three conditions; the last one makes
            // the pull happen once.
            if (st.step == UpgradeStatus::Pausing && st.next == UpgradeStatus::RX && st.done >= 5000 &&
                scene->pulled_at_us < 0) {
                scene->rig.rx().unplug();
                scene->pulled_at_us = Clock::now_us();
            }
        });
    }) << "failed" << "receiver-pulled" << rx << "pausing" << "接收器在升级 RX 前的等待中被拔出"
       << "The receiver was pulled out while waiting to upgrade RX" << true << 6
       << QStringList{"TX1,unverified,receiver-pulled", "RX,failed,receiver-pulled"};
    // The injected report starts with 0x00 where 0x55 belongs. The receiver is still listed, so
    // the reason is "link-lost" and not "receiver-pulled".
    QTest::newRow("link lost in TX1's transfer") << Setup([](Scene &s) {
        s.rig.config().tx1.upgrade.injections = {emu::Injection{2, report({0x00, 0x60, 0x01}), 0}};
    }) << nothing << "failed" << "link-lost" << tx1 << "sending" << "与接收器的连接在 TX1 第 2/6 包时中断"
       << "The link to the receiver broke at TX1 report 2/6" << true << 2
       << QStringList{"TX1,failed,link-lost", "RX,not-attempted,link-lost"};
    QTest::newRow("link lost in TX1's lookup") << Setup([](Scene &s) {
        s.rig.config().tx1.lookup_reply.header = 0x00;
    }) << nothing << "failed" << "link-lost" << tx1 << "connecting" << "与接收器的连接在 TX1 查找设备时中断"
       << "The link to the receiver broke during TX1's lookup" << true << 0
       << QStringList{"TX1,failed,link-lost", "RX,not-attempted,link-lost"};
    // A verdict of -1 means that none is sent, while 0 is an answer that says the image is bad. RX
    // is alone in the job, so its 6 reports are the whole count.
    QTest::newRow("no verdict") << Setup([](Scene &s) {
        s.rig.config().tx1.version = kNew;
        s.rig.config().rx.upgrade.verdict = -1;
    }) << nothing << "failed" << "no-verdict" << rx << "awaiting-result" << "RX 未返回升级结果（5 秒）"
       << "RX gave no upgrade verdict (5 s)" << true << 6 << QStringList{"RX,failed,no-verdict"};
    QTest::newRow("receiver pulled while TX1's verdict is awaited") << Setup([](Scene &s) {
        s.rig.config().tx1.upgrade.verdict = -1;
        Scene *scene = &s;
        s.rig.rx().on_write = [scene](emu::Receiver &r, const QByteArray &) {
            if (r.data_reports(emu::TX1) == 6 && scene->pulled_at_us < 0) {
                // Marks the pull as scheduled, so that another write with the count still at 6
                // does not schedule a second one. The real time replaces it when the receiver
                // goes.
                scene->pulled_at_us = 0;
                // 100000 us is 0.1 s after the last report: past the transfer's own read, and well
                // within the 5 s wait for the verdict.
                r.schedule(100000, [scene](emu::Receiver &rr) {
                    rr.unplug();
                    scene->pulled_at_us = Clock::now_us();
                });
            }
        };
    }) << nothing << "failed" << "receiver-pulled" << tx1 << "awaiting-result" << "接收器在 TX1 等待升级结果时被拔出"
       << "The receiver was pulled out during TX1's wait for its verdict" << true << 6
       << QStringList{"TX1,failed,receiver-pulled", "RX,not-attempted,receiver-pulled"};
    QTest::newRow("verdict failed") << Setup([](Scene &s) { s.rig.config().tx1.upgrade.verdict = 0; }) << nothing
                                    << "failed" << "verdict-failed" << tx1 << "awaiting-result"
                                    << "TX1 报告新固件校验失败" << "TX1 reported the new firmware as bad" << true << 6
                                    << QStringList{"TX1,failed,verdict-failed", "RX,not-attempted,verdict-failed"};

    // The device expects 63 * 4 = 252 of the 322 bytes and so judges the image at report 4 of 6.
    // The delay of 100 us brings that verdict in while the transfer is still running. It is a good
    // verdict, yet the job must fail, since two reports were never sent.
    QTest::newRow("TX1 judges good two reports early") << Setup([](Scene &s) {
        s.rig.config().tx1.upgrade.expected_size = 63 * 4;
        s.rig.config().tx1.upgrade.verdict_delay_us = 100;
    }) << nothing << "failed" << "length-mismatch" << tx1 << "sending"
       << "TX1 在第 4/6 包时已判定升级成功：设备期望的长度比固件文件短（长度不符）"
       << "TX1 gave its verdict at report 4/6: it expected fewer bytes than the file has (length mismatch)" << true
       << 4 << QStringList{"TX1,failed,length-mismatch", "RX,not-attempted,length-mismatch"};

    // Every device written; the check after the job finds one wanting.
    QTest::newRow("TX1 not back") << Setup([](Scene &s) { s.rig.config().tx1.rejoin_after_restart_us = -1; })
                                  << nothing << "failed" << "not-back" << tx1 << "checking"
                                  << "TX1 未在 20 秒内重新连接" << "TX1 did not come back within 20 s" << true << 12
                                  << QStringList{"TX1,failed,not-back", "RX,upgraded,"};
    // Clears what usual() set, so TX1 restarts with the version it had, V1.0.0.3. Its verdict was
    // good; only the version read after the job shows the failure.
    QTest::newRow("TX1 back with its old version") << Setup([](Scene &s) {
        s.rig.config().tx1.upgrade.version_after_restart.reset();
    }) << nothing << "failed" << "wrong-version" << tx1 << "checking" << "TX1 重新连接后为 V1.0.0.3，不是 V1.0.0.4"
       << "TX1 came back with V1.0.0.3, not V1.0.0.4" << true << 12
       << QStringList{"TX1,failed,wrong-version", "RX,upgraded,"};
    // A device the receiver does not list is skipped and the job goes on: RX gets its 6 reports
    // and is upgraded. The job as a whole still counts as failed.
    QTest::newRow("TX1 not listed by the receiver") << Setup([](Scene &s) {
        s.rig.config().tx1.connection_index = 0;
    }) << nothing << "failed" << "not-listed" << tx1 << "connecting" << "TX1 未连接到接收器，未升级"
       << "TX1 is not connected to the receiver; not upgraded" << true << 6
       << QStringList{"TX1,skipped,not-listed", "RX,upgraded,"};

    // A file older than the devices: nothing is written unless the check says yes.
    const Setup newer = [](Scene &s) {
        s.rig.config().tx1.version = {1, 0, 0, 6};
        s.rig.config().rx.version = {1, 0, 0, 5};
    };
    const QString declined_zh =
        QStringLiteral("固件 V1.0.0.4 比设备现有的旧，未确认降级：TX1：V1.0.0.6 → V1.0.0.4、RX：V1.0.0.5 → V1.0.0.4");
    const QString declined_en = QStringLiteral("Firmware V1.0.0.4 is older than the device's and the downgrade was not "
                                               "allowed: TX1: V1.0.0.6 → V1.0.0.4, RX: V1.0.0.5 → V1.0.0.4");
    // With no check installed the answer counts as no, and the outcome is the same as in the next
    // row.
    QTest::newRow("downgrade, nobody asked") << newer << nothing << "declined" << "downgrade" << tx1 << "start"
                                             << declined_zh << declined_en << true << 0 << QStringList();
    QTest::newRow("downgrade, answered no") << newer << Arm([](Scene &, UpgradeRunner &r) {
        r.set_downgrade_check([](const QList<Downgrade> &) { return false; });
    }) << "declined" << "downgrade" << tx1 << "start" << declined_zh << declined_en << true << 0 << QStringList();
    // After a yes the job runs like any other: 12 reports, and both devices come back with the
    // older version, which is the one the check after the job looks for.
    QTest::newRow("downgrade, answered yes") << newer << Arm([](Scene &, UpgradeRunner &r) {
        r.set_downgrade_check([](const QList<Downgrade> &) { return true; });
    }) << "success" << "" << none << "" << "" << "" << true << 12 << QStringList{"TX1,upgraded,", "RX,upgraded,"};

    // The stop is asked for from inside the write of the second report. It takes effect before the
    // third, so the count stays at 2.
    QTest::newRow("stopped in TX1's transfer") << Setup([](Scene &) {}) << Arm([](Scene &s, UpgradeRunner &r) {
        UpgradeRunner *runner = &r;
        s.rig.rx().on_write = [runner](emu::Receiver &rx, const QByteArray &) {
            if (rx.data_reports(emu::TX1) == 2)
                runner->request_stop();
        };
    }) << "stopped" << "stopped" << tx1 << "sending" << "升级已按要求停止" << "The upgrade was stopped on request"
       << true << 2 << QStringList{"TX1,failed,stopped", "RX,not-attempted,stopped"};
}

// Each way a job can fail, driven through the emulated receiver: the job's
// reason, its sentences, what reached the devices and what the history says.
void TestUpgradeReasons::every_failure()
{
    // The fetched `chinese` and `english` hide the members of the same names, which is why the
    // members are reached through `this` below.
    QFETCH(Setup, setup);
    QFETCH(Arm, arm);
    QFETCH(QString, result);
    QFETCH(QString, code);
    QFETCH(int, device);
    QFETCH(QString, step);
    QFETCH(QString, chinese);
    QFETCH(QString, english);
    QFETCH(bool, queried);
    QFETCH(int, data);
    QFETCH(QStringList, rows);
    // The order of these objects is part of the test. They are destroyed in reverse, so the runner
    // goes before the scene its hooks point to, and the scene before the rig it refers to.
    Rig rig;
    usual(rig.config());
    Scene scene(rig);
    scene.path = rig.image(kImageSize);
    // Runs after usual(), so a case changes only what differs, and before the runner is made,
    // because the runner takes the path when it is constructed.
    setup(scene);
    UpgradeRunner runner(scene.path, kFileVersion);
    arm(scene, runner);
    LogCapture log;

    const JobResult ended = runner.run();
    // Read right after the job, so that the time since a pull covers the job and nothing after it.
    const qint64 ended_us = rig.now_us();
    // The hook may hold pointers to the scene or the runner, and both are gone before the rig is.
    // Cleared ahead of the first comparison, since a failed one returns from the function.
    rig.rx().on_write = nullptr;

    QCOMPARE(job_result_name(ended), result);
    const UpgradeReason &why = runner.reason();
    QCOMPARE(why.code(), code);
    QCOMPARE(int(why.device), device);
    QCOMPARE(why.step, step);
    // The sentence shows the path in absolute form with the system's own separators, so the
    // placeholder is filled in the same way.
    const QString path = QDir::toNativeSeparators(QFileInfo(scene.path).absoluteFilePath());
    // The case sets the reason only when the lock came out as Unavailable. An empty one means the
    // case did not set up what it is about.
    if (chinese.contains(QLatin1String("{lock}")))
        QVERIFY(!scene.lock_reason.isEmpty());
    chinese.replace(QLatin1String("{path}"), path).replace(QLatin1String("{lock}"), scene.lock_reason);
    english.replace(QLatin1String("{path}"), path).replace(QLatin1String("{lock}"), scene.lock_reason);
    QCOMPARE(reason_text(*this->chinese, why), chinese);
    QCOMPARE(reason_text(*this->english, why), english);

    // Whether the job got as far as opening the receiver's library, which tells a refusal
    // beforehand from a failure at a device.
    QCOMPARE(rig.rx().init_calls() > 0, queried);
    QCOMPARE(data_reports(rig.rx()), data);
    QCOMPARE(rig.rx().open_handles(), 0);
    // No device's procedure tries a receiver that is gone: the job ends where it found it gone.
    QVERIFY(!log.contains(QStringLiteral("升级HID初始化失败!!!")));
    // A pulled receiver ends the job at once: within a second of the pull.
    if (scene.pulled_at_us >= 0)
        QVERIFY2(ended_us - scene.pulled_at_us < 1000000, qPrintable(QString::number(ended_us - scene.pulled_at_us)));

    // Taken from the bytes the rig wrote to the file and not from the runner, so the history and
    // the runner are each compared with an independent value.
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(rig.contents, QCryptographicHash::Sha256).toHex());
    QCOMPARE(history_rows(sha), rows);
    // An empty list alone would also fit a file that holds just its heading, so the file itself
    // must not exist. The runner's hash is compared only for jobs that leave rows.
    if (rows.isEmpty())
        QVERIFY(!QFile::exists(upgrade_history_path()));
    else
        QCOMPARE(runner.image_sha256(), sha);
}

// The question comes after the versions are read and before anything else
// is sent; it names every device the file would take back, in job order.
void TestUpgradeReasons::downgrade_is_asked_before_anything_is_written()
{
    Rig rig;
    usual(rig.config());
    rig.config().tx1.version = {1, 0, 0, 6};
    rig.config().rx.version = {1, 0, 0, 10};  // older than V1.0.0.4 as text, newer by number
    UpgradeRunner runner(rig.image(kImageSize), kFileVersion);
    QList<Downgrade> asked;
    QList<QByteArray> written_when_asked;
    runner.set_downgrade_check([&](const QList<Downgrade> &older) {
        asked = older;
        // A copy of what was written up to the question. The list at the end of the job could not
        // show whether a report went out before or after it.
        written_when_asked = rig.rx().written();
        return false;
    });

    QCOMPARE(runner.run(), JobResult::Declined);

    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked.at(0).device, UpgradeStatus::TX1);
    QCOMPARE(asked.at(0).now, QStringLiteral("V1.0.0.6"));
    QCOMPARE(asked.at(1).device, UpgradeStatus::RX);
    QCOMPARE(asked.at(1).now, QStringLiteral("V1.0.0.10"));
    QCOMPARE(asked.at(1).after, kFileVersion);
    // The version queries, in the order they are sent. The same list must hold at the question and
    // after the job: nothing else precedes the question, and nothing follows a no.
    const QList<QByteArray> queries = {report({0x55, 0x48, 0x0D, 0x01}), report({0x55, 0x48, 0x0D, 0x02}),
                                       report({0x55, 0x5E, 0x00, 0x03})};
    QCOMPARE(written_when_asked, queries);
    QCOMPARE(rig.rx().written(), queries);
    // No device was attempted, so there is no outcome to list and no history file to write.
    QVERIFY(runner.outcomes().isEmpty());
    QVERIFY(!QFile::exists(upgrade_history_path()));
}

QTEST_GUILESS_MAIN(TestUpgradeReasons)
#include "test_upgrade_reasons.moc"
