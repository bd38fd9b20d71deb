// Writes a picture's pixels as the window keeps them in its resources, so
// that nothing decodes them at start-up:
//
//   a4471_raw_picture <picture.png> <out>
//
// The file is a 16-byte head of four 32-bit words in the machine's own order
// (the mark 0x41343731, the width, the height, the QImage format) and the rows
// of the picture as ARGB32 premultiplied pixels, each row width * 4 bytes.
// The mark read back in another order tells a reader built for another
// machine not to use the pixels.

#include <QFile>
#include <QImage>
#include <QString>

#include <cstdint>
#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: a4471_raw_picture <picture> <out>\n");
        return 2;
    }
    const QImage picture =
        QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull()) {
        std::fprintf(stderr, "a4471_raw_picture: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::uint32_t head[4] = {0x41343731u, std::uint32_t(picture.width()), std::uint32_t(picture.height()),
                                   std::uint32_t(QImage::Format_ARGB32_Premultiplied)};
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "a4471_raw_picture: cannot write %s\n", argv[2]);
        return 1;
    }
    bool written = out.write(reinterpret_cast<const char *>(head), sizeof head) == qint64(sizeof head);
    const qint64 row = qint64(picture.width()) * 4;
    for (int y = 0; written && y < picture.height(); ++y)
        written = out.write(reinterpret_cast<const char *>(picture.constScanLine(y)), row) == row;
    if (!written || !out.flush()) {
        std::fprintf(stderr, "a4471_raw_picture: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
