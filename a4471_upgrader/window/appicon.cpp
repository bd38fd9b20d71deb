/*
 * Gathers the images of window_pictures into one QIcon, from which Qt picks a fitting size when
 * drawing.
 */
#include "appicon.h"

#include "window/windowpictures.h"

#include <QImage>
#include <QPixmap>

QList<int> application_icon_sizes()
{
    return {16, 24, 32, 48, 64, 128, 256};
}

QIcon application_icon()
{
    QIcon icon;
    for (const QImage &image : window_pictures::icon_images())
        icon.addPixmap(QPixmap::fromImage(image));
    return icon;
}
