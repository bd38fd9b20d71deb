// Replays the committed fuzz corpus through the fuzz target's own check.

#include "serial_frames_entry.h"

#include <QDir>
#include <QFile>
#include <QtTest>

// Turns each corpus file into a data row, so a failure names the input that caused it. The check
// reports a problem as text, and an empty text means the input passed.
class TestSerialFuzzReplay : public QObject
{
    Q_OBJECT

private slots:
    void corpus_data();
    void corpus();
};

void TestSerialFuzzReplay::corpus_data()
{
    QTest::addColumn<QString>("path");
    const QDir dir(QStringLiteral(A4471_FUZZ_CORPUS));
    const QStringList names = dir.entryList(QDir::Files, QDir::Name);
    // A wrong or empty directory would otherwise yield no rows and leave the corpus untested.
    QVERIFY2(names.size() >= 10, qPrintable(dir.path()));
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << dir.filePath(name);
}

void TestSerialFuzzReplay::corpus()
{
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray input = file.readAll();
    // Catches a corpus file that has lost its content.
    QVERIFY(!input.isEmpty());
    const QString problem =
        serial_frames_check(reinterpret_cast<const uint8_t *>(input.constData()), size_t(input.size()));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

QTEST_GUILESS_MAIN(TestSerialFuzzReplay)
#include "tst_serial_fuzz_replay.moc"
