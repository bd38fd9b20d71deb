#include "appicon.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>

// The logo lives in the window library's resources; a static library's
// resources are only linked in when something registers them.
static void register_pictures()
{
    Q_INIT_RESOURCE(a4471_upgrader);
}

QList<int> application_icon_sizes()
{
    return {16, 24, 32, 48, 64, 128, 256};
}

QIcon application_icon()
{
    register_pictures();
    const QImage logo = QImage(QStringLiteral(":/pic/logo_icon.png")).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QIcon icon;
    if (logo.isNull())
        return icon;
    for (const int side : application_icon_sizes()) {
        // Smooth scaling averages the logo's pixels on the way down and
        // interpolates on the way up (256 is larger than the logo).
        const QImage scaled = logo.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QImage square(side, side, QImage::Format_ARGB32_Premultiplied);
        square.fill(Qt::transparent);
        QPainter painter(&square);
        painter.drawImage((side - scaled.width()) / 2, (side - scaled.height()) / 2, scaled);
        painter.end();
        icon.addPixmap(QPixmap::fromImage(square));
    }
    return icon;
}
