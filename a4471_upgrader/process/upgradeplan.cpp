/*
 * Decides which devices a job writes by comparing versions, and parses, lists and names devices.
 * UpgradePlan and UpgradeSelection share the two templates below, which need only the members rx,
 * tx1 and tx2, so both list devices in the same order. plan_upgrade() narrows a selection down to
 * a plan and can only drop devices from it, never add one.
 */
#include "upgradeplan.h"

#include "utilities/firmwarefile.h"

namespace {

// The devices of a plan or a selection: its three flags.
template <typename Flags>
bool flag_of(const Flags &flags, UpgradeStatus::Device device)
{
    switch (device) {
    case UpgradeStatus::RX:
        return flags.rx;
    case UpgradeStatus::TX1:
        return flags.tx1;
    case UpgradeStatus::TX2:
        return flags.tx2;
    default:
        return false;
    }
}

// Those flagged, in the order a job takes them: TX1, TX2, RX.
template <typename Flags>
QList<UpgradeStatus::Device> flagged(const Flags &flags)
{
    QList<UpgradeStatus::Device> out;
    for (UpgradeStatus::Device d : {UpgradeStatus::TX1, UpgradeStatus::TX2, UpgradeStatus::RX})
        if (flag_of(flags, d))
            out << d;
    return out;
}

} // namespace

bool UpgradePlan::has(UpgradeStatus::Device device) const { return flag_of(*this, device); }

QList<UpgradeStatus::Device> UpgradePlan::devices() const { return flagged(*this); }

void UpgradePlan::targets(quint8 out[3]) const
{
    // RX comes first here but last in devices(), so an index into one order must not be used for
    // the other.
    out[0] = rx ? 1 : 0;
    out[1] = tx1 ? 1 : 0;
    out[2] = tx2 ? 1 : 0;
}

bool UpgradeSelection::has(UpgradeStatus::Device device) const { return flag_of(*this, device); }

QList<UpgradeStatus::Device> UpgradeSelection::devices() const { return flagged(*this); }

bool UpgradeSelection::parse(const QString &text, UpgradeSelection *out, QString *bad)
{
    UpgradeSelection chosen;
    chosen.rx = chosen.tx1 = chosen.tx2 = false;
    // The result is built aside, so a failure leaves *out as it was. Only `reinstall` is carried
    // over, which means *out must already hold a value on entry.
    chosen.reinstall = out->reinstall;
    bad->clear();
    // An empty text splits into one empty piece, and a trailing comma adds one; both are refused
    // below.
    const QStringList names = text.split(QLatin1Char(','));
    for (const QString &piece : names) {
        const QString name = piece.trimmed().toUpper();
        bool *slot = name == QLatin1String("RX")    ? &chosen.rx
                     : name == QLatin1String("TX1") ? &chosen.tx1
                     : name == QLatin1String("TX2") ? &chosen.tx2
                                                    : nullptr;
        // Refuses an unknown name and a repeated one: "tx1,TX1" fails at the second piece, which
        // is reported as typed, before trimming and upper-casing.
        if (!slot || *slot) {
            *bad = piece;
            return false;
        }
        *slot = true;
    }
    *out = chosen;
    return true;
}

UpgradePlan plan_upgrade(const QString &file_version, const DeviceVersions &versions, const UpgradeSelection &selection)
{
    // Versions are equal when their numbers are: "V01.0.0.4" is V1.0.0.4.
    const auto wanted = [&](const QString &version) {
        // Any difference counts, so a device newer than the file is wanted as well, which makes
        // the job a downgrade for it.
        return selection.reinstall || compare_versions(version, file_version) != 0;
    };
    UpgradePlan plan;
    plan.rx = selection.rx && (versions.rx.isEmpty() || wanted(versions.rx));
    plan.tx1 = selection.tx1 && !versions.tx1.isEmpty() && wanted(versions.tx1);
    plan.tx2 = selection.tx2 && !versions.tx2.isEmpty() && wanted(versions.tx2);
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
