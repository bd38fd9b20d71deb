#ifndef UPGRADEPLAN_H
#define UPGRADEPLAN_H

#include "process/deviceupgrade.h"
#include "process/versionquery.h"

#include <QList>
#include <QString>

// Which devices an upgrade job writes: those whose version differs from the
// firmware file's. A transmitter that did not answer is not connected and is
// left out; the receiver is always compared (a receiver that did not answer
// differs, and its job then fails when it cannot be opened).
struct UpgradePlan
{
    bool rx = false;
    bool tx1 = false;
    bool tx2 = false;

    bool any() const { return rx || tx1 || tx2; }
    bool has(UpgradeStatus::Device device) const;
    // The devices in the order the job takes them: TX1, TX2, RX.
    QList<UpgradeStatus::Device> devices() const;
    // The job's three bytes, RX, TX1, TX2 (1 upgrade, 0 leave).
    void targets(quint8 out[3]) const;
};

// Which devices a job may write (all three unless the user named some), and
// whether it also writes those that already have the file's version.
struct UpgradeSelection
{
    bool rx = true;
    bool tx1 = true;
    bool tx2 = true;
    bool reinstall = false;

    // The user named the devices: some are left out.
    bool limited() const { return !(rx && tx1 && tx2); }
    bool has(UpgradeStatus::Device device) const;
    // The devices it names, in job order.
    QList<UpgradeStatus::Device> devices() const;
    // A list of device names ("tx1,rx", any case, each once): false with the
    // piece that is not one in *bad (empty for an empty list).
    static bool parse(const QString &text, UpgradeSelection *out, QString *bad);
};

// The comparison: a pure function of the file's version text and the versions
// read (empty texts for devices that did not answer). Devices left out of the
// selection are never planned; with `reinstall` a connected device is planned
// even when it has the file's version.
UpgradePlan plan_upgrade(const QString &file_version, const DeviceVersions &versions,
                         const UpgradeSelection &selection = UpgradeSelection());

// "TX1", "TX2", "RX"; empty for None.
QString device_name(UpgradeStatus::Device device);
// The version a reading gave for one device (empty when it did not answer).
QString version_of(const DeviceVersions &versions, UpgradeStatus::Device device);

#endif // UPGRADEPLAN_H
