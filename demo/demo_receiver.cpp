// The emulated receiver of the demo programs: the receiver and both
// transmitters report V1.0.0.3, accept an upgrade with the firmware file
// found in ini/ and report the file's version after their restart.

#include "demo_receiver.h"

#include "emu_receiver.h"
#include "utilities/firmwarefile.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace {

// The firmware file the programs will pick.
QFileInfo firmware_file()
{
    const QString folder = QDir::currentPath() + QStringLiteral("/ini");
    const QString name = find_firmware(folder).name;
    return name.isEmpty() ? QFileInfo() : QFileInfo(QDir(folder).filePath(name));
}

// "V1.0.0.4_app.bin" carries V1.0.0.4: the version text its name begins with.
bool version_of(const QString &name, emu::Version *out)
{
    static const QRegularExpression re(QStringLiteral("^V(\\d+)\\.(\\d+)\\.(\\d+)\\.(\\d+)$"));
    const QRegularExpressionMatch m = re.match(firmware_version_of(name));
    if (!m.hasMatch())
        return false;
    for (int i = 0; i < 4; ++i) {
        const int v = m.captured(i + 1).toInt();
        if (v > 255)
            return false;
        (*out)[size_t(i)] = quint8(v);
    }
    return true;
}

// Timing of a device that takes its time like a real one.
void shape(emu::UpgradeScript &s, qint64 image_size, const emu::Version &after)
{
    s.enter_answers = {emu::Answer{1, 400000}};  // 0.4 s to enter upgrade mode
    s.expected_size = image_size;
    s.verdict = 1;
    s.verdict_delay_us = 800000;                 // 0.8 s to check the image
    s.version_after_restart = after;
    // One flow-control pause in the middle of the image, cleared after 0.3 s.
    const int reports = int((image_size + 62) / 63);
    if (reports > 4)
        s.warnings = {emu::Warning{reports / 2, 0x01, 0, 300000}};
}

} // namespace

namespace {

// One set as the demo shows it; `set` (0, 1, ...) gives each its own pace
// (0: the first set's).
void configure_set(emu::Receiver &rx, int set)
{
    rx.reset();
    emu::Config &c = rx.config();
    c.io_cost_us = 0;                  // the real clock already runs
    c.restart_offline_us = 1500000;    // a restarting receiver is off the bus for 1.5 s
    c.tx1.rejoin_after_restart_us = 3000000;  // and its transmitters join it again 3 s after
    c.tx2.rejoin_after_restart_us = 3000000;
    c.rx.version = {1, 0, 0, 3};
    c.tx1.version = {1, 0, 0, 3};
    c.tx2.version = {1, 0, 0, 3};
    c.tx1.lookup_reply.delay_us = 20000 + 5000 * set;
    c.tx2.lookup_reply.delay_us = 20000 + 5000 * set;

    const QFileInfo file = firmware_file();
    emu::Version after {1, 0, 0, 4};
    if (file.exists())
        version_of(file.fileName(), &after);
    const qint64 size = file.exists() ? file.size() : -1;
    shape(c.rx.upgrade, size, after);
    shape(c.tx1.upgrade, size, after);
    shape(c.tx2.upgrade, size, after);
    for (emu::UpgradeScript *s : {&c.rx.upgrade, &c.tx1.upgrade, &c.tx2.upgrade}) {
        s->enter_answers = {emu::Answer{1, 400000 + 100000 * set}};
        s->verdict_delay_us = 800000 + 150000 * set;
    }
}

} // namespace

void configure_demo_receiver() { configure_demo_receivers(1); }

void configure_demo_receivers(int count, bool same_pace)
{
    emu::set_receiver_count(count);
    for (int i = 0; i < count; ++i)
        configure_set(emu::receiver(i), same_pace ? 0 : i);
}
