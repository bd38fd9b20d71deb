#include "firmwarefile.h"

#include <QDir>
#include <QStringList>

QString find_firmware_name(const QString &folder)
{
    for (const QString &name : QDir(folder).entryList())
        if (name.contains(QLatin1String(".bin")))
            return name;
    return QString();
}

QString firmware_version_of(const QString &name)
{
    return name.left(qMax(0, name.size() - 8));
}
