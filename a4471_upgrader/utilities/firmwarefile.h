#ifndef FIRMWAREFILE_H
#define FIRMWAREFILE_H

#include <QString>

// The firmware file of a folder: the first entry of the folder's listing
// (QDir's defaults: files and folders, hidden ones left out, names in order
// regardless of case) whose name contains ".bin". Empty when there is none.
QString find_firmware_name(const QString &folder);

// The version a firmware file carries: its name less the last eight
// characters ("V1.0.0.4_app.bin" carries "V1.0.0.4"); empty for a shorter name.
QString firmware_version_of(const QString &name);

#endif // FIRMWAREFILE_H
