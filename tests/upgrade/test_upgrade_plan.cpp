// Versions compared by their numbers, the plan and the downgrades they make,
// and the status line's countdown of a waiting step in both languages.

#include "languagemsg.h"
#include "process/statustext.h"
#include "process/upgradeplan.h"
#include "process/upgraderunner.h"
#include "utilities/firmwarefile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Only the sign of a comparison counts in the table, so any positive or negative result is brought
// to 1 or -1 first.
int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

DeviceVersions read_as(const QString &rx, const QString &tx1, const QString &tx2)
{
    // An empty text stands for a device that gave no version. The plan treats the two kinds
    // differently: a silent receiver is still planned, a transmitter without a version is taken as
    // not connected and left out.
    DeviceVersions v;
    v.opened = 0;
    v.rx = rx;
    v.tx1 = tx1;
    v.tx2 = tx2;
    return v;
}

// "TX1,RX": the devices of a plan in job order.
QString devices_of(const UpgradePlan &plan)
{
    QStringList names;
    for (UpgradeStatus::Device d : plan.devices())
        names << device_name(d);
    return names.join(QLatin1Char(','));
}

} // namespace

class TestUpgradePlan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void compare_versions_by_number_data();
    void compare_versions_by_number();
    void plan_and_downgrades_data();
    void plan_and_downgrades();
    void waiting_step_counts_down_data();
    void waiting_step_counts_down();

private:
    QTemporaryDir folder;
    // The working directory from before the tests. It is restored in cleanupTestCase, before the
    // temporary folder is removed together with this object.
    QString previous;
    std::unique_ptr<LanguageMsg> chinese;
    std::unique_ptr<LanguageMsg> english;
};

// The texts of the shipped settings file, as the program reads them.
void TestUpgradePlan::initTestCase()
{
    previous = QDir::currentPath();
    // The order matters: QFile::copy does not create folders, so "ini" has to exist first, and the
    // working directory must be the temporary folder before the texts are loaded.
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("ini")));
    QVERIFY(QFile::copy(QStringLiteral(A4471_SAMPLE_INI), folder.filePath(QStringLiteral("ini/4471_upgrader.ini"))));
    QVERIFY(QDir::setCurrent(folder.path()));
    chinese = std::make_unique<LanguageMsg>();
    // 0 loads the Chinese texts and 1 the English ones. Each language has its own object, so both
    // can be checked in the same row.
    chinese->load_language_msg(0);
    english = std::make_unique<LanguageMsg>();
    english->load_language_msg(1);
}

void TestUpgradePlan::cleanupTestCase() { QDir::setCurrent(previous); }

void TestUpgradePlan::compare_versions_by_number_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order");  // sign of compare_versions(a, b)

    QTest::newRow("equal") << "V1.0.0.4" << "V1.0.0.4" << 0;
    QTest::newRow("leading zero in the first number") << "V01.0.0.4" << "V1.0.0.4" << 0;
    QTest::newRow("leading zeros in every number") << "V001.00.000.0004" << "V1.0.0.4" << 0;
    QTest::newRow("older by the first number") << "V0.9.9.9" << "V1.0.0.0" << -1;
    QTest::newRow("older by the second number") << "V1.0.9.9" << "V1.1.0.0" << -1;
    QTest::newRow("older by the third number") << "V1.1.0.9" << "V1.1.1.0" << -1;
    QTest::newRow("older by the fourth number") << "V1.1.1.3" << "V1.1.1.4" << -1;
    QTest::newRow("newer by the fourth number") << "V1.0.0.5" << "V1.0.0.4" << 1;
    // By number, not as text: as text "V1.0.0.10" < "V1.0.0.9".
    QTest::newRow("two digits after one") << "V1.0.0.10" << "V1.0.0.9" << 1;
    QTest::newRow("two digits in the first number") << "V10.0.0.0" << "V9.9.9.9" << 1;
    // The last digit, 9 against 8, decides this row, and it gives the same order by number and as
    // text.
    QTest::newRow("largest number of 18 digits") << "V1.0.0.999999999999999999" << "V1.0.0.999999999999999998" << 1;
    // Texts that are not versions come after every version, and compare as text.
    QTest::newRow("empty text") << "" << "V1.0.0.4" << 1;
    // The other side is a far higher version on purpose. Reading the three numbers as a version
    // would give -1; the expected 1 shows that the text was not taken for one.
    QTest::newRow("three numbers") << "V1.0.0" << "V9.0.0.0" << 1;
    QTest::newRow("five numbers") << "V1.0.0.4.1" << "V9.0.0.0" << 1;
    QTest::newRow("small v") << "v1.0.0.4" << "V1.0.0.4" << 1;
    // A lenient reading of this row and the two below, stopping at the letter, accepting the sign
    // or taking the empty number as 0, would find 4 less than 5 and give -1. The expected 1
    // requires that such texts are rejected as versions.
    QTest::newRow("a letter in a number") << "V1.0.0.4a" << "V1.0.0.5" << 1;
    QTest::newRow("a sign before a number") << "V1.+0.0.4" << "V1.0.0.5" << 1;
    QTest::newRow("an empty number") << "V1..0.4" << "V1.0.0.5" << 1;
    QTest::newRow("a number of 19 digits") << "V1.0.0.1234567890123456789" << "V1.0.0.5" << 1;
    QTest::newRow("a part over 65535: no version") << "V1.0.0.65536" << "V1.0.0.5" << 1;
    QTest::newRow("65535 is") << "V1.0.0.65535" << "V1.0.0.65534" << 1;
    // Seven digits with the value 1: leading zeros add nothing, however many there are.
    QTest::newRow("leading zeros, many") << "V0000001.0.0.4" << "V1.0.0.4" << 0;
    QTest::newRow("two texts, as text") << "abc" << "abd" << -1;
    QTest::newRow("two equal texts") << "abc" << "abc" << 0;
}

// The order, seen from both sides.
void TestUpgradePlan::compare_versions_by_number()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    QCOMPARE(sign(compare_versions(a, b)), order);
    // With the arguments exchanged the sign must turn round, and stay 0 for equal versions. This
    // catches a rule for texts that are no versions which looks at one side only.
    QCOMPARE(sign(compare_versions(b, a)), -order);
}

void TestUpgradePlan::plan_and_downgrades_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("rx");
    QTest::addColumn<QString>("tx1");
    QTest::addColumn<QString>("tx2");
    QTest::addColumn<QString>("planned");
    QTest::addColumn<QString>("older");  // the downgrades, "device now>after"
    QTest::addColumn<QString>("only");   // the devices chosen (--only); "" all
    QTest::addColumn<bool>("reinstall");

    QTest::newRow("V01.0.0.4 is what the devices have") << "V01.0.0.4" << "V1.0.0.4" << "V1.0.0.4" << "V1.0.0.4" << ""
                                                        << "" << "" << false;
    QTest::newRow("V01.0.0.4 over one device behind") << "V01.0.0.4" << "V1.0.0.4" << "V1.0.0.3" << "" << "TX1" << ""
                                                      << "" << false;
    QTest::newRow("receiver silent: compared all the same") << "V01.0.0.4" << "" << "V1.0.0.4" << "" << "RX" << ""
                                                            << "" << false;
    QTest::newRow("V1.0.0.10 over V1.0.0.9: newer") << "V1.0.0.10" << "V1.0.0.9" << "" << "" << "RX" << "" << ""
                                                    << false;
    // All three versions differ from the file's, so all three devices are planned. TX1 goes from 8
    // up to 9 and is no downgrade; TX2 (11) and RX (10) are, and they are listed in job order, not
    // in the order of the columns.
    QTest::newRow("V1.0.0.9 over V1.0.0.10: a downgrade")
        << "V1.0.0.9" << "V1.0.0.10" << "V1.0.0.8" << "V1.0.0.11" << "TX1,TX2,RX"
        << "TX2 V1.0.0.11>V1.0.0.9,RX V1.0.0.10>V1.0.0.9" << "" << false;
    // The devices chosen: the others are left, whatever their versions.
    QTest::newRow("only RX, all behind") << "V1.0.0.4" << "V1.0.0.3" << "V1.0.0.3" << "V1.0.0.3" << "RX" << ""
                                         << "rx" << false;
    // The choice is accepted in either case and in any order, while the plan keeps the job's
    // order: "TX2,tx1" gives TX1 before TX2.
    QTest::newRow("only the transmitters, RX silent") << "V1.0.0.4" << "" << "V1.0.0.3" << "V1.0.0.3" << "TX1,TX2"
                                                      << "" << "TX2,tx1" << false;
    QTest::newRow("only TX2, up to date") << "V1.0.0.4" << "V1.0.0.3" << "V1.0.0.3" << "V1.0.0.4" << "" << ""
                                          << "tx2" << false;
    // Reinstalling: the same version is written again, a device not connected still is not.
    QTest::newRow("reinstall, all up to date") << "V1.0.0.4" << "V1.0.0.4" << "V01.0.0.4" << "" << "TX1,RX" << ""
                                               << "" << true;
    QTest::newRow("reinstall, only TX1") << "V1.0.0.4" << "V1.0.0.4" << "V1.0.0.4" << "V1.0.0.4" << "TX1" << ""
                                         << "tx1" << true;
    // RX already has the file's version and is planned only because of the reinstall, so it is no
    // downgrade. TX1 is newer than the file and is both planned and listed.
    QTest::newRow("reinstall beside a downgrade") << "V1.0.0.4" << "V1.0.0.4" << "V1.0.0.5" << "" << "TX1,RX"
                                                  << "TX1 V1.0.0.5>V1.0.0.4" << "" << true;
}

// A device is planned when its version differs by number from the file's (or
// always, reinstalling) and it is among the devices chosen; the downgrades are
// the planned devices the file is older than.
void TestUpgradePlan::plan_and_downgrades()
{
    QFETCH(QString, file);
    QFETCH(QString, rx);
    QFETCH(QString, tx1);
    QFETCH(QString, tx2);
    QFETCH(QString, planned);
    QFETCH(QString, older);
    QFETCH(QString, only);
    QFETCH(bool, reinstall);
    const DeviceVersions versions = read_as(rx, tx1, tx2);
    UpgradeSelection selection;
    selection.reinstall = reinstall;
    QString bad;
    // An empty column means that parse() is not called at all: the selection as constructed stands
    // for all devices.
    if (!only.isEmpty())
        QVERIFY2(UpgradeSelection::parse(only, &selection, &bad), qPrintable(bad));
    // Parsing the device list must leave the reinstall choice, set before it, as it was.
    QCOMPARE(selection.reinstall, reinstall);

    const UpgradePlan plan = plan_upgrade(file, versions, selection);

    QCOMPARE(devices_of(plan), planned);
    QStringList found;
    for (const Downgrade &d : downgrades(plan, versions, file))
        found << QStringLiteral("%1 %2>%3").arg(device_name(d.device), d.now, d.after);
    QCOMPARE(found.join(QLatin1Char(',')), older);
}

void TestUpgradePlan::waiting_step_counts_down_data()
{
    QTest::addColumn<int>("device");
    QTest::addColumn<int>("step");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("chinese");
    QTest::addColumn<QString>("english");

    const int tx1 = UpgradeStatus::TX1;
    const int rx = UpgradeStatus::RX;
    // The seconds left are rounded up: a wait never reads 0 s before its end.
    QTest::newRow("entering, 12.3 s of 40 s") << tx1 << int(UpgradeStatus::Entering) << qint64(12300) << qint64(40000)
                                              << "TX1：进入升级模式（还剩 28 秒）"
                                              << "TX1: entering upgrade mode (28 s left)";
    QTest::newRow("lookup, 0.1 s of 40 s") << tx1 << int(UpgradeStatus::Connecting) << qint64(100) << qint64(40000)
                                           << "TX1：查找设备（还剩 40 秒）" << "TX1: finding the device (40 s left)";
    QTest::newRow("verdict, 1 ms left") << rx << int(UpgradeStatus::AwaitingResult) << qint64(4999) << qint64(5000)
                                        << "RX：等待升级结果（还剩 1 秒）" << "RX: waiting for the result (1 s left)";
    QTest::newRow("verdict, at its end") << rx << int(UpgradeStatus::AwaitingResult) << qint64(5000) << qint64(5000)
                                         << "RX：等待升级结果（还剩 0 秒）" << "RX: waiting for the result (0 s left)";
    QTest::newRow("settling") << rx << int(UpgradeStatus::Settling) << qint64(500) << qint64(2000)
                              << "RX：准备接收固件（还剩 2 秒）" << "RX: getting ready (2 s left)";
    QTest::newRow("restart delay") << tx1 << int(UpgradeStatus::Restarting) << qint64(1000) << qint64(6000)
                                   << "TX1：重启中（还剩 5 秒）" << "TX1: restarting (5 s left)";
    // Not a wait (yet, or at all): no countdown.
    QTest::newRow("entering, before its countdown") << tx1 << int(UpgradeStatus::Entering) << qint64(0) << qint64(0)
                                                    << "TX1：进入升级模式" << "TX1: entering upgrade mode";
    // Here done and total are numbers of reports and not milliseconds, so they are shown as 3/6
    // with no time left.
    QTest::newRow("sending counts reports") << tx1 << int(UpgradeStatus::Sending) << qint64(3) << qint64(6)
                                            << "TX1：发送固件 3/6" << "TX1: sending firmware 3/6";
    // The status still carries the numbers of a wait, but a failed step is over and shows neither
    // a countdown nor a count.
    QTest::newRow("failed") << tx1 << int(UpgradeStatus::Failed) << qint64(100) << qint64(40000)
                            << "TX1：升级失败" << "TX1: upgrade failed";
}

void TestUpgradePlan::waiting_step_counts_down()
{
    QFETCH(int, device);
    QFETCH(int, step);
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(QString, chinese);
    QFETCH(QString, english);
    UpgradeStatus s;
    // The table holds the device and the step as int, which QtTest can store without further
    // declarations, so they are turned back into the enums here.
    s.device = UpgradeStatus::Device(device);
    s.step = UpgradeStatus::Step(step);
    s.done = done;
    s.total = total;

    // The fetched texts have the same names as the members and hide them, so `this->` is needed to
    // reach the loaded languages.
    QCOMPARE(status_text(*this->chinese, s), chinese);
    QCOMPARE(status_text(*this->english, s), english);
}

QTEST_GUILESS_MAIN(TestUpgradePlan)
#include "test_upgrade_plan.moc"
