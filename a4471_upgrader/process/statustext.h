#ifndef STATUSTEXT_H
#define STATUSTEXT_H

#include "process/deviceupgrade.h"
#include "process/upgraderunner.h"

#include <QString>
#include <QStringList>

class LanguageMsg;

// The status line's text for a step of a job, in the interface language:
// "TX1：发送固件 1234/4162", "TX1 重启中，23 秒后升级 TX2", …
QString status_text(const LanguageMsg &texts, const UpgradeStatus &status);

// The check's findings, one text per device in job order: "TX1 已验证 V1.0.0.4",
// "RX 仍为 V1.0.0.3", "TX2 未重新连接，未验证".
QStringList verification_texts(const LanguageMsg &texts, const QList<DeviceOutcome> &outcomes,
                               const QString &file_version);

#endif // STATUSTEXT_H
