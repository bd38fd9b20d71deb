// a4471_make_icons <folder>: writes the program's icon as the hicolor theme's
// PNG files, <folder>/<n>x<n>/apps/a4471_upgrader.png for each size the
// program itself has (window/appicon.h): the very pictures the window gives
// the desktop, made from the application's logo. Runs at build time, on any
// Qt platform (the offscreen one will do).

#include "appicon.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: a4471_make_icons <folder>\n");
        return 64;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QIcon icon = application_icon();
    if (icon.isNull()) {
        std::fprintf(stderr, "a4471_make_icons: the program has no icon\n");
        return 1;
    }
    for (const int side : application_icon_sizes()) {
        const QImage image = icon.pixmap(side, side).toImage();
        if (image.width() != side || image.height() != side) {
            std::fprintf(stderr, "a4471_make_icons: the %d px icon is %d x %d\n", side, image.width(), image.height());
            return 1;
        }
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(folder).arg(side);
        const QString file = dir + QStringLiteral("/a4471_upgrader.png");
        if (!QDir().mkpath(dir) || !image.save(file, "PNG")) {
            std::fprintf(stderr, "a4471_make_icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
