// scan-headsets against emulated serial headsets on pseudo-terminals.

#include "cli_fixture.h"
#include "emulatorclock.h"
#include "headsetemulator.h"

#include <QtTest>

#include <memory>

// Runs the scan-headsets command in-process through a cli_test::Rig and checks its exit code,
// output and events. A test creates emulators, gives some of them a canned answer to command 0xB1,
// and substitutes their port names for the port list before it runs the command. That list is
// global state shared by the tests, so it has to be set before the run and dropped afterwards.
class TestCliHeadsets : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function, also when a QCOMPARE has returned early. The
    // lambdas of two tests hold references to local emulators, so the list must not outlive the
    // test that set it.
    void cleanup() { TestAccess::set_port_list(nullptr); }
    void scan_as_json_lines();
    void scan_as_text();
    void nothing_found();
};

namespace {

QByteArray info_frame(const QByteArray &name, const QByteArray &app, const QByteArray &hw, const QByteArray &rtx,
                      quint8 type)
{
    // The reply carries the same command byte, 0xB1, under which the tests register it with
    // answer().
    return HeadsetEmulator::frame(0xB1, HeadsetEmulator::device_info(name, app, hw, rtx, type));
}

} // namespace

// Every port where a known headset answered, with its record; a silent port
// and an unknown device are left out. The scan touches no receiver.
void TestCliHeadsets::scan_as_json_lines()
{
    cli_test::Rig rig;
    EmulatorClock clock;
    HeadsetEmulator silent;
    HeadsetEmulator pu;
    HeadsetEmulator other;
    HeadsetEmulator bs;
    pu.answer(0xB1, info_frame("i3390-PU", "V1.2.3", "HW-2", "RTX-7", 0x09));
    // This port does reply with a well-formed frame; only its name keeps it out of the expected
    // records.
    other.answer(0xB1, info_frame("i3390-XY", "V9", "H9", "R9", 0));
    bs.answer(0xB1, info_frame("i3390-BS", "V2.0.0", "HW-1", "RTX-1", 0x33));
    const QStringList ports {silent.port_name(), pu.port_name(), other.port_name(), bs.port_name()};
    TestAccess::set_port_list([ports] { return ports; });

    const cli_test::Run r = rig.run({"scan-headsets", "--json"});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.non_json_lines, 0);
    // Records follow the order of the port list. The type is not the raw byte sent: 0x09 is
    // reported as 1 and 0x33 as 0.
    QCOMPARE(r.of("headset"),
             (QList<QJsonObject>{{{"event", "headset"}, {"port", pu.port_name()}, {"name", "i3390-PU"},
                                  {"app_version", "V1.2.3"}, {"hardware_version", "HW-2"}, {"rtx_version", "RTX-7"},
                                  {"type", 1}},
                                 {{"event", "headset"}, {"port", bs.port_name()}, {"name", "i3390-BS"},
                                  {"app_version", "V2.0.0"}, {"hardware_version", "HW-1"}, {"rtx_version", "RTX-1"},
                                  {"type", 0}}}));
    // Two headset events and the closing result; a skipped port adds no event of its own.
    QCOMPARE(r.events.size(), 3);
    QCOMPARE(r.last().value("result").toString(), QString("success"));
    QCOMPARE(rig.rx().enumerations(), 0);
    // The ports left out must be closed after the scan as well, not just the two reported.
    for (HeadsetEmulator *e : {&silent, &pu, &other, &bs})
        QCOMPARE(e->slave_open_count(), 0);
}

void TestCliHeadsets::scan_as_text()
{
    cli_test::Rig rig;
    EmulatorClock clock;
    HeadsetEmulator bs;
    bs.answer(0xB1, info_frame("i3390-BS", "V2.0.0", "HW-1", "RTX-1", 0x33));
    TestAccess::set_port_list([&bs] { return QStringList{bs.port_name()}; });
    const cli_test::Run r = rig.run({"scan-headsets"});
    QCOMPARE(r.code, 0);
    // One tab-separated line per headset, with the port first and the converted type last (0x33
    // gives 0).
    QCOMPARE(r.lines, QStringList{bs.port_name() + "\ti3390-BS\tV2.0.0\tHW-1\tRTX-1\t0"});
}

// A scan that finds nothing says so: on standard error as text (standard
// output stays a list of records), in the result as JSON; it still ran (0).
void TestCliHeadsets::nothing_found()
{
    cli_test::Rig rig;
    EmulatorClock clock;
    HeadsetEmulator silent;
    TestAccess::set_port_list([&silent] { return QStringList{silent.port_name()}; });
    const cli_test::Run text = rig.run({"scan-headsets"});
    QCOMPARE(text.code, 0);
    QVERIFY(text.out.isEmpty());
    QCOMPARE(QString::fromUtf8(text.err), QString("未找到耳机\n"));
    const cli_test::Run json = rig.run({"scan-headsets", "--json"});
    QCOMPARE(json.code, 0);
    // Comparing the whole list also proves that no headset event precedes the result.
    QCOMPARE(json.events, (QList<QJsonObject>{{{"event", "result"}, {"result", "success"}, {"exit", 0},
                                               {"message", "未找到耳机"}, {"headsets", 0}}}));
    QVERIFY(json.err.isEmpty());
}

QTEST_GUILESS_MAIN(TestCliHeadsets)
#include "test_cli_headsets.moc"
