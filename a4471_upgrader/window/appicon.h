#ifndef APPICON_H
#define APPICON_H

#include <QIcon>
#include <QList>

// The program's icon, for the application, the window and the desktop's task
// bar, switcher and launcher: the logo (pic/logo_icon.png, 215 x 213) scaled
// smoothly into each square size a desktop asks for, centred on a transparent
// square. Needs the application object (it is made of pixmaps).
QIcon application_icon();

// Its sizes, in pixels a side: 16, 24, 32, 48, 64, 128, 256.
QList<int> application_icon_sizes();

#endif // APPICON_H
