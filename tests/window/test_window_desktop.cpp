// The window on the desktop: the program's icon at the sizes a desktop asks
// for, carried by the window.

#include "mainwindow.h"
#include "noticerecorder.h"
#include "testaccess.h"
#include "utilities/configs.h"
#include "window/appicon.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

namespace {

// The logo the icon is made from.
QImage logo()
{
    return QImage(QStringLiteral(":/pic/logo_icon.png")).convertToFormat(QImage::Format_ARGB32);
}

// The largest difference of one channel between two pictures seen from afar:
// each reduced to 8 x 8 averaged cells.
int difference_from_afar(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_ARGB32).scaled(8, 8, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32).scaled(8, 8, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    int most = 0;
    for (int row = 0; row < 8; ++row) {
        for (int col = 0; col < 8; ++col) {
            const QRgb p = x.pixel(col, row);
            const QRgb q = y.pixel(col, row);
            most = qMax(most, qAbs(qAlpha(p) - qAlpha(q)));
            // Colour only where both are solid enough for it to show.
            if (qAlpha(p) > 200 && qAlpha(q) > 200)
                most = std::max({most, qAbs(qRed(p) - qRed(q)), qAbs(qGreen(p) - qGreen(q)), qAbs(qBlue(p) - qBlue(q))});
        }
    }
    return most;
}

QList<QSize> squares(const QList<int> &sides)
{
    QList<QSize> out;
    for (int side : sides)
        out << QSize(side, side);
    return out;
}

} // namespace

class TestWindowDesktop : public QObject
{
    Q_OBJECT

private slots:
    void icon_sizes();
    void icon_is_the_logo_at_every_size();
    void window_carries_the_icon();
};

void TestWindowDesktop::icon_sizes()
{
    const QList<int> sides{16, 24, 32, 48, 64, 128, 256};
    QCOMPARE(application_icon_sizes(), sides);
    const QIcon icon = application_icon();
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.availableSizes(), squares(sides));
    // Each size is a picture of its own, not another one scaled on request.
    for (int side : sides) {
        const QPixmap p = icon.pixmap(QSize(side, side));
        QCOMPARE(p.size(), QSize(side, side));
        QVERIFY(p.hasAlphaChannel());
    }
}

void TestWindowDesktop::icon_is_the_logo_at_every_size()
{
    // The icon first: it registers the pictures the logo is read from.
    const QIcon icon = application_icon();
    const QImage original = logo();
    QVERIFY(!original.isNull());
    QCOMPARE(original.size(), QSize(215, 213));
    for (int side : application_icon_sizes()) {
        const QImage image = icon.pixmap(QSize(side, side)).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(side, side));
        // The whole logo, neither cut nor stretched out of place.
        const int off = difference_from_afar(image, original);
        QVERIFY2(off <= 24, qPrintable(QStringLiteral("%1 px: %2 off the logo").arg(side).arg(off)));
        // Its rounded corners stay see-through; its middle is solid.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(side - 1, side - 1)), 0);
        QCOMPARE(qAlpha(image.pixel(side / 2, side / 2)), 255);
    }
    // Scaled smoothly: the smallest sizes show the logo's white arcs as shades
    // between white and blue, not as stray whole pixels.
    const QImage small = icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage sampled = original.scaled(16, 15, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    int between_small = 0;
    int between_sampled = 0;
    for (int y = 2; y < 13; ++y) {
        for (int x = 2; x < 14; ++x) {
            const auto between = [](QRgb p) { return qAlpha(p) == 255 && qRed(p) > 90 && qRed(p) < 200; };
            between_small += between(small.pixel(x, y)) ? 1 : 0;
            between_sampled += between(sampled.pixel(x, y)) ? 1 : 0;
        }
    }
    QVERIFY2(between_small > between_sampled, qPrintable(QStringLiteral("%1 shaded pixels, %2 when sampled")
                                                             .arg(between_small)
                                                             .arg(between_sampled)));
}

void TestWindowDesktop::window_carries_the_icon()
{
    QTemporaryDir folder;
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder.path()));
    delete TestAccess::replace_configs(nullptr);
    // The window says at once that the empty folder holds no firmware file.
    NoticeRecorder notices;
    {
        MainWindow window;
        const QIcon icon = window.windowIcon();
        QCOMPARE(icon.availableSizes(), squares(application_icon_sizes()));
        for (int side : application_icon_sizes())
            QCOMPARE(icon.pixmap(QSize(side, side)).toImage(),
                     application_icon().pixmap(QSize(side, side)).toImage());
    }
    delete TestAccess::replace_configs(nullptr);
    QDir::setCurrent(previous);
}

QTEST_MAIN(TestWindowDesktop)
#include "test_window_desktop.moc"
