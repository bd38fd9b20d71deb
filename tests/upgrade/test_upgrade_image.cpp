// The job's one image: the firmware file is read once, at the start of the
// job, and every device is sent that copy, whatever happens to the file
// during the transfers and the pauses between them.

#include "process/deviceupgrade.h"
#include "upgrade_fixture.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtTest>

#include <cstdio>
#include <functional>

using namespace upgrade_test;

namespace {

// When, in the job, the file is changed.
using Moment = std::function<bool(const UpgradeStatus &)>;
// What is done to the file at `path`.
using Change = std::function<void(const QString &path)>;

// Bytes unlike those of image_bytes(), of the same length.
QByteArray other_bytes(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(0x80 | (i * 13 % 127));
    return bytes;
}

bool write_whole(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QString sha256_hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// What the job logs once, as it reads the file.
QString image_statement(const QByteArray &bytes)
{
    return QStringLiteral("升级文件已读入内存, size =  %1 sha256 =  \"%2\"").arg(bytes.size()).arg(sha256_hex(bytes));
}

const int kSize = 63 * 300 + 5;  // more than a buffered read of the file takes at once
const int kReports = 301;

} // namespace

Q_DECLARE_METATYPE(Moment)
Q_DECLARE_METATYPE(Change)

class TestUpgradeImage : public QObject
{
    Q_OBJECT

private slots:
    void file_changed_during_the_job_data();
    void file_changed_during_the_job();
    void file_of_the_largest_size_is_read_whole();
};

void TestUpgradeImage::file_changed_during_the_job_data()
{
    QTest::addColumn<Moment>("moment");
    QTest::addColumn<Change>("change");

    const Moment tx1_report_5 = [](const UpgradeStatus &s) {
        return s.device == UpgradeStatus::TX1 && s.step == UpgradeStatus::Sending && s.done == 5;
    };
    const auto pausing_before = [](UpgradeStatus::Device next) {
        return Moment([next](const UpgradeStatus &s) {
            return s.step == UpgradeStatus::Pausing && s.next == next && s.done >= 1000;
        });
    };

    // As `cp` does: the same file truncated and written again.
    QTest::newRow("rewritten in place during TX1's transfer")
        << tx1_report_5 << Change([](const QString &path) { QVERIFY(write_whole(path, other_bytes(kSize))); });
    // As an editor or a download does: a new file renamed over the old one.
    QTest::newRow("renamed over during TX1's transfer") << tx1_report_5 << Change([](const QString &path) {
        const QString fresh = path + QStringLiteral(".new");
        QVERIFY(write_whole(fresh, other_bytes(kSize + 100)));
        QCOMPARE(std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()), 0);
    });
    QTest::newRow("emptied in the pause before TX2")
        << pausing_before(UpgradeStatus::TX2) << Change([](const QString &path) { QVERIFY(QFile::resize(path, 0)); });
    QTest::newRow("grown in the pause before TX2") << pausing_before(UpgradeStatus::TX2) << Change([](const QString &path) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::Append));
        QCOMPARE(f.write(other_bytes(63 * 3)), qint64(63 * 3));
    });
    QTest::newRow("removed in the pause before RX")
        << pausing_before(UpgradeStatus::RX) << Change([](const QString &path) { QVERIFY(QFile::remove(path)); });
}

// Every device receives exactly the bytes the file held at the start, and
// the job succeeds.
void TestUpgradeImage::file_changed_during_the_job()
{
    QFETCH(Moment, moment);
    QFETCH(Change, change);
    Rig rig;
    const QString path = rig.image(kSize);
    const QByteArray original = rig.contents;
    LogCapture log;
    const quint8 targets[3] = {1, 1, 1};
    DeviceUpgrade job(path, 100, targets);
    bool changed = false;
    QList<UpgradeStatus> seen;
    QObject::connect(&job, &DeviceUpgrade::status_changed, [&](const UpgradeStatus &s) {
        seen << s;
        if (!changed && moment(s)) {
            changed = true;
            change(path);
        }
    });

    QCOMPARE(job.upg_all_devices(), 0);

    QVERIFY(changed);
    QByteArray padded = original;
    padded.append(QByteArray(kReports * 63 - kSize, '\0'));
    for (const emu::Target t : {emu::TX1, emu::TX2, emu::RX}) {
        const QByteArray device = t == emu::RX ? "RX" : t == emu::TX1 ? "TX1" : "TX2";
        QVERIFY2(rig.rx().data_reports(t) == kReports, device.constData());
        QVERIFY2(rig.rx().image(t) == padded, device.constData());
    }
    QVERIFY2(rig.rx().violations().isEmpty(), qPrintable(rig.rx().violations().join('\n')));

    // The file was read once; each device's procedure tells the size of that copy.
    QCOMPARE(log.count(QStringLiteral("sha256 = ")), 1);
    QVERIFY(log.contains(image_statement(original)));
    QStringList sizes;
    for (const QString &st : log.statements(QStringLiteral("vq_upg_devie_tx")) + log.statements(QStringLiteral("vq_upg_devie_rx")))
        if (st.startsWith(QLatin1String("upg_file_app  size = ")))
            sizes << st;
    QCOMPARE(sizes, QStringList(QVector<QString>(3, QStringLiteral("upg_file_app  size =  %1").arg(kSize)).toList()));

    // Each device's transfer counts the copy's reports, from the first to the last.
    for (const UpgradeStatus::Device d : {UpgradeStatus::TX1, UpgradeStatus::TX2, UpgradeStatus::RX}) {
        QList<UpgradeStatus> sending;
        for (const UpgradeStatus &s : seen)
            if (s.device == d && s.step == UpgradeStatus::Sending)
                sending << s;
        QCOMPARE(sending.size(), kReports + 1);
        for (const UpgradeStatus &s : sending)
            QCOMPARE(s.total, qint64(kReports));
        QVERIFY2(sending.last().done > sending.first().done, qPrintable(QString::number(int(d))));
    }
}

// A file of exactly the largest size is taken and read whole (a job with no
// device selected reads it and sends nothing).
void TestUpgradeImage::file_of_the_largest_size_is_read_whole()
{
    Rig rig;
    const int k64MiB = 64 * 1024 * 1024;
    const QString path = rig.image(0);
    QVERIFY(QFile::resize(path, k64MiB));  // sparse: zeros without the disk space
    LogCapture log;
    const quint8 targets[3] = {0, 0, 0};
    DeviceUpgrade job(path, 100, targets);

    QCOMPARE(job.check_firmware_file(), 0);
    QCOMPARE(job.upg_all_devices(), 0);

    QCOMPARE(log.count(QStringLiteral("sha256 = ")), 1);
    QVERIFY(log.contains(image_statement(QByteArray(k64MiB, '\0'))));
    QCOMPARE(rig.rx().opens(), 0);
}

QTEST_GUILESS_MAIN(TestUpgradeImage)
#include "test_upgrade_image.moc"
