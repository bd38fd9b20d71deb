#include "upgradeplan.h"

#include "utilities/firmwarefile.h"

bool UpgradePlan::has(UpgradeStatus::Device device) const
{
    switch (device) {
    case UpgradeStatus::RX:
        return rx;
    case UpgradeStatus::TX1:
        return tx1;
    case UpgradeStatus::TX2:
        return tx2;
    default:
        return false;
    }
}

QList<UpgradeStatus::Device> UpgradePlan::devices() const
{
    QList<UpgradeStatus::Device> out;
    for (UpgradeStatus::Device d : {UpgradeStatus::TX1, UpgradeStatus::TX2, UpgradeStatus::RX})
        if (has(d))
            out << d;
    return out;
}

void UpgradePlan::targets(quint8 out[3]) const
{
    out[0] = rx ? 1 : 0;
    out[1] = tx1 ? 1 : 0;
    out[2] = tx2 ? 1 : 0;
}

UpgradePlan plan_upgrade(const QString &file_version, const DeviceVersions &versions)
{
    UpgradePlan plan;
    // Versions are equal when their numbers are: "V01.0.0.4" is V1.0.0.4.
    plan.rx = versions.rx.isEmpty() || compare_versions(versions.rx, file_version) != 0;
    plan.tx1 = !versions.tx1.isEmpty() && compare_versions(versions.tx1, file_version) != 0;
    plan.tx2 = !versions.tx2.isEmpty() && compare_versions(versions.tx2, file_version) != 0;
    return plan;
}

QString device_name(UpgradeStatus::Device device)
{
    switch (device) {
    case UpgradeStatus::RX:
        return QStringLiteral("RX");
    case UpgradeStatus::TX1:
        return QStringLiteral("TX1");
    case UpgradeStatus::TX2:
        return QStringLiteral("TX2");
    default:
        return QString();
    }
}

QString version_of(const DeviceVersions &versions, UpgradeStatus::Device device)
{
    switch (device) {
    case UpgradeStatus::RX:
        return versions.rx;
    case UpgradeStatus::TX1:
        return versions.tx1;
    case UpgradeStatus::TX2:
        return versions.tx2;
    default:
        return QString();
    }
}
