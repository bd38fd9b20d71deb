// Which entry of a folder is the firmware file, the version its name
// carries, and which entries that look like firmware are passed over.

#include "utilities/firmwarefile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Checks the firmware search against real folders. Qt Test calls search_data() to fill a table,
// then runs search() once for each row. Each run creates the row's entries in a temporary folder
// of its own, so no row sees another's files, and compares what find_firmware() reports with the
// row's remaining columns.
class TestFirmwareNames : public QObject
{
    Q_OBJECT

private slots:
    void search_data();
    void search();
};

void TestFirmwareNames::search_data()
{
    QTest::addColumn<QStringList>("entries");  // a trailing "/" makes a folder
    QTest::addColumn<QString>("taken");        // empty: none
    QTest::addColumn<QString>("version");
    QTest::addColumn<QStringList>("skipped");

    // The backup sorts first ('3' < '4'), so the search has to go on past an entry it rejects.
    QTest::newRow("a backup beside the firmware")
        << QStringList{"V1.0.0.3_app.bin.bak", "V1.0.0.4_app.bin"} << "V1.0.0.4_app.bin" << "V1.0.0.4"
        << QStringList{"V1.0.0.3_app.bin.bak"};
    QTest::newRow("a name without a version") << QStringList{"app.bin"} << "" << "" << QStringList{"app.bin"};
    QTest::newRow("upper-case .BIN, after a name without a version")
        << QStringList{"firmware.bin", "V1.0.0.4_app.BIN"} << "V1.0.0.4_app.BIN" << "V1.0.0.4"
        << QStringList{"firmware.bin"};
    QTest::newRow("lower-case v") << QStringList{"v1.0.0.4_app.bin"} << "" << "" << QStringList{"v1.0.0.4_app.bin"};
    QTest::newRow("three numbers") << QStringList{"V1.0.0_app.bin"} << "" << "" << QStringList{"V1.0.0_app.bin"};
    QTest::newRow("a number without digits") << QStringList{"V1..0.4_app.bin"} << "" << "" << QStringList{"V1..0.4_app.bin"};
    // U+FF11 is a digit to QChar::isDigit(), so a check built on that would accept this name.
    QTest::newRow("full-width digits are not decimal digits")
        << QStringList{"V１.0.0.4_app.bin"} << "" << "" << QStringList{"V１.0.0.4_app.bin"};
    // Taken by case: "V1.0.0.4_BETA.bin" would come first ('B' < 'a').
    QTest::newRow("name order ignores case")
        << QStringList{"V1.0.0.4_BETA.bin", "V1.0.0.4_app.bin"} << "V1.0.0.4_app.bin" << "V1.0.0.4"
        << QStringList{"V1.0.0.4_BETA.bin"};
    QTest::newRow("the first of two firmware files")
        << QStringList{"V2.0.0.1_app.bin", "V1.0.0.9_app.bin"} << "V1.0.0.9_app.bin" << "V1.0.0.9"
        << QStringList{"V2.0.0.1_app.bin"};
    QTest::newRow("multi-byte tail") << QStringList{"V1.0.0.4_固件.bin"} << "V1.0.0.4_固件.bin" << "V1.0.0.4"
                                     << QStringList();
    QTest::newRow("no tail") << QStringList{"V1.2.3.4.bin"} << "V1.2.3.4.bin" << "V1.2.3.4" << QStringList();
    // 300 and 4000 would not fit in a byte, so the numbers must not be cut to that range.
    QTest::newRow("numbers of several digits")
        << QStringList{"V10.20.300.4000_app.bin"} << "V10.20.300.4000_app.bin" << "V10.20.300.4000" << QStringList();
    // The folder is reported without the "/" that marks it in the entries column.
    QTest::newRow("a folder named like firmware")
        << QStringList{"V1.0.0.3_app.bin/", "V1.0.0.4_app.bin"} << "V1.0.0.4_app.bin" << "V1.0.0.4"
        << QStringList{"V1.0.0.3_app.bin"};
    QTest::newRow("only a folder named like firmware")
        << QStringList{"V1.0.0.3_app.bin/"} << "" << "" << QStringList{"V1.0.0.3_app.bin"};
    QTest::newRow("hidden entries are not listed")
        << QStringList{".V9.9.9.9_app.bin", "V1.0.0.6_app.bin"} << "V1.0.0.6_app.bin" << "V1.0.0.6" << QStringList();
    // Neither name contains ".bin", so they are left out of the skipped list too.
    QTest::newRow("nothing like firmware") << QStringList{"notes.txt", "4471_upgrader.ini"} << "" << ""
                                           << QStringList();
    // With case ignored the order is a, b, V; by character code 'V' would come before 'a'.
    QTest::newRow("several skipped, in name order")
        << QStringList{"b.BIN.old", "a.bin", "V1.0.0_x.bin"} << "" << "" << QStringList{"a.bin", "b.BIN.old", "V1.0.0_x.bin"};
}

void TestFirmwareNames::search()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, taken);
    QFETCH(QString, version);
    QFETCH(QStringList, skipped);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QDir dir(folder.path());
    for (const QString &e : entries) {
        if (e.endsWith(QLatin1Char('/'))) {
            QVERIFY(dir.mkpath(e));
        } else {
            QFile f(dir.filePath(e));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write("firmware"), qint64(8));
        }
    }
    // Catches entries that the file system merged or did not keep under separate names. Without
    // QDir::Hidden the row with the dot file would count 1 instead of 2.
    QCOMPARE(dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), entries.size());

    const FirmwareSearch found = find_firmware(folder.path());

    QCOMPARE(found.name, taken);
    QCOMPARE(found.version, version);
    QCOMPARE(found.skipped, skipped);
    // The version must also follow from the name alone, including the empty name of a search that
    // took nothing.
    QCOMPARE(firmware_version_of(found.name), version);
}

// Only files and strings are involved, so the test runs without a display.
QTEST_GUILESS_MAIN(TestFirmwareNames)
#include "test_firmware_names.moc"
