#include "window/windowpictures.h"

#include "window/appicon.h"

#include <QPainter>
#include <QResource>
#include <QString>

#include <cstdint>
#include <cstring>

#include <future>
#include <mutex>
#include <system_error>
#include <utility>

// The pictures live in the window library's resources; a static library's
// resources are only linked in when something registers them. Registered on
// the calling thread, before any thread reads them. (Outside any namespace:
// the macro declares the resource's function where it stands.)
static void register_pictures()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(a4471_upgrader);
        Q_INIT_RESOURCE(a4471_raw_pictures);
        return true;
    }();
    Q_UNUSED(registered);
}

namespace {

// The background's pixels as the build keeps them (scripts/rawpicture), in
// the resources uncompressed: a head of four words (a mark, the width, the
// height, the format) and the rows. Read in place, they take no decoding and
// no fresh memory (which is slow to touch): the picture takes tens of
// milliseconds to decode. Null when they are missing or unusable.
QImage background_pixels()
{
    const QResource raw(QStringLiteral(":/pic/background_1200x805.argb32"));
    std::uint32_t head[4] = {};
    if (!raw.isValid() || raw.compressionAlgorithm() != QResource::NoCompression
        || raw.size() < qint64(sizeof head))
        return QImage();
    std::memcpy(head, raw.data(), sizeof head);
    const int width = int(head[1]);
    const int height = int(head[2]);
    if (head[0] != 0x41343731u || head[3] != std::uint32_t(QImage::Format_ARGB32_Premultiplied)
        || QSize(width, height) != window_pictures::kBackgroundDesignSize
        || raw.size() != qint64(sizeof head) + qint64(width) * height * 4)
        return QImage();
    // The resources stay for the program's life; the image only reads them.
    const uchar *pixels = raw.data() + sizeof head;
    const QImage in_place(pixels, width, height, width * 4, QImage::Format_ARGB32_Premultiplied);
    if (reinterpret_cast<quintptr>(pixels) % alignof(std::uint32_t) == 0)
        return in_place;
    return in_place.copy();
}

// The background at `size`: single_test_bg.png as the label shows it
// stretched, smoothly, over its whole design size, drawn so once
// (scripts/make_images.sh) so that no start spends its time on it, and
// scaled smoothly from there to any other size. The build keeps its pixels
// too, which take no decoding; the picture is decoded only without them.
QImage decode_background(QSize size)
{
    QImage picture = background_pixels();
    if (picture.isNull()) {
        picture = QImage(QStringLiteral(":/pic/background_1200x805.png"));
        if (picture.isNull())
            return picture;
        // In place: the picture is large, and fresh memory is slow to touch.
        picture.convertTo(QImage::Format_ARGB32_Premultiplied);
    }
    if (size.isValid() && picture.size() != size)
        return picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return picture;
}

// The logo scaled smoothly into each square (averaging its pixels on the way
// down, interpolating on the way up: 256 is larger than the logo), centred
// on a transparent square.
QList<QImage> make_icon_images()
{
    QList<QImage> images;
    const QImage logo =
        QImage(QStringLiteral(":/pic/logo_icon.png")).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (logo.isNull())
        return images;
    for (const int side : application_icon_sizes()) {
        const QImage scaled = logo.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QImage square(side, side, QImage::Format_ARGB32_Premultiplied);
        square.fill(Qt::transparent);
        QPainter painter(&square);
        painter.drawImage((side - scaled.width()) / 2, (side - scaled.height()) / 2, scaled);
        painter.end();
        images << square;
    }
    return images;
}

std::once_flag started;
std::future<QImage> decoding;

} // namespace

namespace window_pictures {

void prepare(QSize size)
{
    std::call_once(started, [size] {
        register_pictures();
        try {
            decoding = std::async(std::launch::async, decode_background, size);
        } catch (const std::system_error &) {
            // No thread to be had: the window decodes it itself when it needs it.
        }
    });
}

QImage take_background(QSize size)
{
    if (decoding.valid()) {
        QImage picture = decoding.get();
        if (!picture.isNull() && picture.size() == size)
            return picture;
    }
    register_pictures();
    return decode_background(size);
}

QList<QImage> icon_images()
{
    register_pictures();
    return make_icon_images();
}

} // namespace window_pictures
