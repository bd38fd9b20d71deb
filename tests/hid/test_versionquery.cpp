// Reading the versions and waiting for devices to come back, against the
// emulated receiver: the receiver's serial number, and the receiver chosen
// among several (hid_api::choose_receiver).

#include "emu_receiver.h"
#include "hid_api.h"
#include "logcapture.h"
#include "process/versionquery.h"
#include "virtualclock.h"

#include <QtTest>

#include <functional>
#include <memory>

using emu::report;

// Sets up the emulated receivers for one row of a table.
using Setup = std::function<void(emu::Config &)>;
// QFETCH and addColumn pass values through QVariant, so the function type must be a registered
// metatype. The macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Setup)

namespace {

// Stands in for the reply callback VersionQuery requires; the tests judge by returned values and
// the emulator's log instead.
int ignore_reply(int, unsigned char, unsigned char *, unsigned short, void *) { return 0; }

const QString kIf2 = QStringLiteral("emu-hidraw:10d6:b011:if2");
const QString kRx2If2 = QStringLiteral("emu-hidraw:10d6:b011:rx2:if2");

// The reports a full read must write, in this order. The two transmitter queries differ in their
// last byte alone, so swapping them would show.
const QByteArray kQueryTx1 = report({0x55, 0x48, 0x0D, 0x01});
const QByteArray kQueryTx2 = report({0x55, 0x48, 0x0D, 0x02});
const QByteArray kQueryRx = report({0x55, 0x5E, 0x00, 0x03});

// Which receiver the written reports went to: "first", "second", "both" or
// "none".
QString written_to()
{
    bool first = false;
    bool second = false;
    // The conditional yields one of the two flags as an lvalue, so each entry sets the flag of the
    // receiver it went to. With no entries both stay false and the result is "none".
    for (const emu::LogEntry &w : emu::receiver().entries(emu::LogEntry::Written))
        (w.second_receiver ? second : first) = true;
    return first && second ? QStringLiteral("both")
           : first         ? QStringLiteral("first")
           : second        ? QStringLiteral("second")
                           : QStringLiteral("none");
}

} // namespace

// Table-driven tests: each slot runs once per row of its _data partner, with init() before and
// cleanup() after every row, so rows must not depend on one another.
class TestVersionQuery : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void read_gives_receiver_serial_data();
    void read_gives_receiver_serial();
    void comeback_follows_the_chosen_receiver_data();
    void comeback_follows_the_chosen_receiver();

private:
    // Held by pointer so that its lifetime is one row: init() creates it and cleanup() destroys
    // it.
    std::unique_ptr<ScopedVirtualClock> clock;
};

void TestVersionQuery::init()
{
    clock.reset(new ScopedVirtualClock);
    emu::receiver().reset();
    emu::Config &c = emu::receiver().config();
    c.tx1.version = {1, 2, 3, 4};
    c.tx2.version = {1, 0, 0, 5};
    c.rx.version = {2, 0, 1, 7};
}

void TestVersionQuery::cleanup()
{
    // The choice is kept in hid_api and outlives the VersionQuery that used it, so it would carry
    // over into the next row if it were not cleared here.
    hid_api::choose_receiver(QString());
    emu::receiver().reset();
    clock.reset();
}

void TestVersionQuery::read_gives_receiver_serial_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("chosen");
    // The result of opening: 0 when a receiver was opened, otherwise a negative error or
    // HID_OPEN_MULTIPLE_RECEIVERS.
    QTest::addColumn<int>("opened");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("tx1");
    QTest::addColumn<QString>("rx");
    QTest::addColumn<QString>("written_to");

    const Setup two = [](emu::Config &c) { c.second_receiver = emu::SecondReceiver::After; };
    QTest::newRow("one receiver") << Setup([](emu::Config &) {}) << QString() << 0 << "EMU0001" << "V1.2.3.4"
                                  << "V2.0.1.7"
                                  << "first";
    QTest::newRow("serial number of its own")
        << Setup([](emu::Config &c) { c.serial = QStringLiteral("A4471-0042"); }) << QString() << 0
        << "A4471-0042"
        << "V1.2.3.4"
        << "V2.0.1.7"
        << "first";
    // A missing serial number is no failure: the receiver still opens and both versions are still
    // read.
    QTest::newRow("no serial number") << Setup([](emu::Config &c) { c.serial.clear(); }) << QString() << 0 << ""
                                      << "V1.2.3.4"
                                      << "V2.0.1.7"
                                      << "first";
    QTest::newRow("first receiver chosen beside a second") << two << kIf2 << 0 << "EMU0001" << "V1.2.3.4"
                                                           << "V2.0.1.7"
                                                           << "first";
    // The second receiver takes the queries and never answers: the first
    // transmitter's query fails at its deadline and nothing more is asked.
    QTest::newRow("second receiver chosen") << two << kRx2If2 << 0 << "EMU0002" << "" << ""
                                            << "second";
    // Ambiguity has its own code, distinct from the -1 of a missing receiver, and no report may
    // reach either receiver.
    QTest::newRow("two receivers, none chosen")
        << two << QString() << HID_OPEN_MULTIPLE_RECEIVERS << "" << "" << ""
        << "none";
    // Just the first receiver is plugged in here. It must not be used in place of the chosen one,
    // so opening fails and nothing is written.
    QTest::newRow("chosen receiver not listed") << Setup([](emu::Config &) {}) << kRx2If2 << -1 << "" << "" << ""
                                                << "none";
    QTest::newRow("nothing plugged in") << Setup([](emu::Config &c) { c.plugged = false; }) << QString() << -1
                                        << "" << "" << ""
                                        << "none";
}

void TestVersionQuery::read_gives_receiver_serial()
{
    QFETCH(Setup, setup);
    QFETCH(QString, chosen);
    QFETCH(int, opened);
    QFETCH(QString, serial);
    QFETCH(QString, tx1);
    QFETCH(QString, rx);
    // This local hides the function of the same name, which is why the comparison below calls
    // ::written_to().
    QFETCH(QString, written_to);
    emu::Receiver &emu_rx = emu::receiver();
    // The emulator must be configured and the choice made before read(), which opens the link and
    // asks for everything in one call.
    setup(emu_rx.config());
    hid_api::choose_receiver(chosen);

    // Has to exist before read() runs, or the failure messages compared below would be missed.
    LogCapture log;
    // The VersionQuery is a temporary, destroyed at the end of this statement, so the handle
    // counts below are taken after it has gone.
    const DeviceVersions v = VersionQuery(ignore_reply, nullptr).read();
    QCOMPARE(v.opened, opened);
    QCOMPARE(v.serial, serial);
    QCOMPARE(v.tx1, tx1);
    QCOMPARE(v.rx, rx);
    QCOMPARE(::written_to(), written_to);
    // Checks the order as well as the content: first transmitter, second transmitter, receiver.
    // Rows expecting "none" have no sequence to compare.
    if (written_to == QLatin1String("first"))
        QCOMPARE(emu_rx.written(), QList<QByteArray>({kQueryTx1, kQueryTx2, kQueryRx}));
    if (written_to == QLatin1String("second")) {
        // It never answers: each device is asked in turn all the same.
        QCOMPARE(emu_rx.written(), QList<QByteArray>({kQueryTx1, kQueryTx2, kQueryRx}));
        // The first captured statement is skipped and the rest must be exactly these two; a
        // further message, say for the unanswered receiver query, would fail the comparison.
        QCOMPARE(log.statements(QStringLiteral("on_btn_dev_refresh_clicked")).mid(1),
                 QStringList({QStringLiteral("获取TX1版本号失败!!!"), QStringLiteral("获取TX2版本号失败!!!")}));
    }
    // The link is closed on every way out, and the choice stays.
    QCOMPARE(emu_rx.open_handles(), 0);
    // Device lists obtained while searching must be released too, also on rows where opening
    // failed.
    QCOMPARE(emu_rx.enumerations_outstanding(), 0);
    QCOMPARE(hid_api::chosen_receiver(), chosen);
    QVERIFY2(emu_rx.violations().isEmpty(), qPrintable(emu_rx.violations().join(QLatin1Char('\n'))));
}

void TestVersionQuery::comeback_follows_the_chosen_receiver_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("chosen");
    // Used for both transmitters at once, as tx_back is the expected result for both.
    QTest::addColumn<bool>("ask_tx");
    QTest::addColumn<bool>("rx_back");
    QTest::addColumn<bool>("tx_back");
    QTest::addColumn<QString>("written_to");

    const Setup two = [](emu::Config &c) { c.second_receiver = emu::SecondReceiver::After; };
    const Setup first_only = [](emu::Config &) {};
    // Without a choice the transmitters cannot be asked while two receivers
    // are plugged in; with the first one chosen they answer through it.
    QTest::newRow("two receivers, none chosen") << two << QString() << true << true << false << "none";
    // The same two receivers as in the row above: the choice alone turns tx_back from false to
    // true.
    QTest::newRow("first receiver chosen beside a second") << two << kIf2 << true << true << true << "first";
    // The second receiver never answers for its transmitters.
    QTest::newRow("second receiver chosen, transmitters asked through it")
        << two << kRx2If2 << true << true << false << "second";
    // Another receiver on the bus is not the chosen one coming back.
    QTest::newRow("second receiver chosen, only the first there")
        << first_only << kRx2If2 << false << false << false << "none";
    // The second receiver appears 2000000 us into the wait, well inside the 8000 ms limit, so the
    // wait must notice it and end early. Transmitters are not asked, hence nothing is written.
    QTest::newRow("second receiver chosen, plugged in after 2 s") << Setup([](emu::Config &) {
        emu::receiver().schedule(2000000,
                                 [](emu::Receiver &r) { r.config().second_receiver = emu::SecondReceiver::After; });
    }) << kRx2If2 << false << true << false << "none";
}

void TestVersionQuery::comeback_follows_the_chosen_receiver()
{
    QFETCH(Setup, setup);
    QFETCH(QString, chosen);
    QFETCH(bool, ask_tx);
    QFETCH(bool, rx_back);
    QFETCH(bool, tx_back);
    QFETCH(QString, written_to);
    emu::Receiver &emu_rx = emu::receiver();
    setup(emu_rx.config());
    hid_api::choose_receiver(chosen);

    const qint64 start_us = Clock::now_us();
    // The receiver is waited for in every row, the transmitters only where ask_tx says so. The
    // limit of 8000 ms is the 8000000 us checked below.
    const Comeback back = VersionQuery(ignore_reply, nullptr).wait_for_comeback(true, ask_tx, ask_tx, 8000, 500);
    // With two receivers and none chosen, rx comes back but the transmitters asked for do not, so
    // the full 8 s must pass. With the first chosen, everything returns and the wait must be
    // shorter.
    const qint64 waited_us = Clock::now_us() - start_us;
    QCOMPARE(back.rx, rx_back);
    QCOMPARE(back.tx1, tx_back);
    QCOMPARE(back.tx2, tx_back);
    QCOMPARE(::written_to(), written_to);
    // Done early only when everything asked for came back.
    if (rx_back && (tx_back || !ask_tx))
        QVERIFY2(waited_us < 8000000, qPrintable(QString::number(waited_us)));
    else
        QVERIFY2(waited_us >= 8000000, qPrintable(QString::number(waited_us)));
    QCOMPARE(emu_rx.open_handles(), 0);
    QCOMPARE(emu_rx.enumerations_outstanding(), 0);
    QVERIFY2(emu_rx.violations().isEmpty(), qPrintable(emu_rx.violations().join(QLatin1Char('\n'))));
}

// Provides a main() with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestVersionQuery)
#include "test_versionquery.moc"
