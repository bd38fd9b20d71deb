// The window on the desktop: the program's icon at the sizes a desktop asks
// for, carried by the window; a window brought to the front; a second start
// heard by the window (the second copy asks from a thread of its own here, as
// it would from its process).

#include "logcapture.h"
#include "mainwindow.h"
#include "noticerecorder.h"
#include "testaccess.h"
#include "utilities/configs.h"
#include "utilities/raiserequest.h"
#include "window/appicon.h"
#include "window/secondstart.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <memory>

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

// Asks in `folder` from another thread; this thread's events go on meanwhile.
RaiseRequest::Answer ask_from_another_thread(const QString &folder)
{
    RaiseRequest::Answer answer = RaiseRequest::Answer::Unavailable;
    std::unique_ptr<QThread> asker(QThread::create([&] { answer = RaiseRequest::ask(folder); }));
    asker->start();
    while (!asker->isFinished())
        QTest::qWait(5);
    asker->wait();
    return answer;
}

// A window and another one; `how` puts the first out of sight.
enum class Away { Minimized, Behind, Hidden, MinimizedUnderNotice };

} // namespace

Q_DECLARE_METATYPE(Away)

class TestWindowDesktop : public QObject
{
    Q_OBJECT

private slots:
    void icon_sizes();
    void icon_is_the_logo_at_every_size();
    void window_carries_the_icon();
    void bring_to_front_data();
    void bring_to_front();
    void second_start_raises_the_window();
    void window_that_cannot_listen_says_why();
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
    QApplication::setWindowIcon(QIcon());
    {
        MainWindow window;
        // Made after the window's first frame, which does not wait for it.
        window.show();
        QTRY_VERIFY(!window.windowIcon().isNull());
        const QIcon icon = window.windowIcon();
        QCOMPARE(icon.availableSizes(), squares(application_icon_sizes()));
        for (int side : application_icon_sizes())
            QCOMPARE(icon.pixmap(QSize(side, side)).toImage(),
                     application_icon().pixmap(QSize(side, side)).toImage());
    }
    delete TestAccess::replace_configs(nullptr);
    QDir::setCurrent(previous);
}

void TestWindowDesktop::bring_to_front_data()
{
    QTest::addColumn<Away>("away");
    QTest::newRow("minimized") << Away::Minimized;
    QTest::newRow("behind another window") << Away::Behind;
    QTest::newRow("hidden") << Away::Hidden;
    QTest::newRow("minimized under its notice") << Away::MinimizedUnderNotice;
}

void TestWindowDesktop::bring_to_front()
{
    QFETCH(Away, away);
    QWidget window;
    window.resize(300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QPointer<QMessageBox> notice;
    if (away == Away::MinimizedUnderNotice) {
        notice = new QMessageBox(QMessageBox::Warning, QStringLiteral("title"), QStringLiteral("text"), QMessageBox::Ok,
                                 &window);
        notice->setAttribute(Qt::WA_DeleteOnClose);
        notice->open();
        QTRY_COMPARE(QApplication::activeModalWidget(), notice.data());
    }
    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), &other);
    if (away == Away::Minimized || away == Away::MinimizedUnderNotice)
        window.showMinimized();
    else if (away == Away::Hidden)
        window.hide();
    QVERIFY(window.isMinimized() || !window.isVisible() || !window.isActiveWindow());

    ::bring_to_front(&window);
    QVERIFY(window.isVisible());
    QVERIFY(!window.isMinimized());
    // The notice keeps the keyboard over its window; otherwise the window has it.
    QWidget *expected = notice ? static_cast<QWidget *>(notice.data()) : &window;
    QTRY_COMPARE(QApplication::activeWindow(), expected);
    if (notice)
        notice->close();
}

void TestWindowDesktop::second_start_raises_the_window()
{
    QTemporaryDir runtime;
    const QString folder = runtime.filePath(QStringLiteral("a4471_upgrader"));
    QWidget window;
    window.resize(300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QWidget other;
    other.show();
    other.activateWindow();
    window.showMinimized();
    QTRY_COMPARE(QApplication::activeWindow(), &other);

    LogCapture log;
    RaiseRequest *requests = hear_second_starts(&window, folder);
    QVERIFY(requests);
    QCOMPARE(requests->parent(), &window);
    QVERIFY(requests->listening());
    QCOMPARE(log.count(QStringLiteral("raised by a second start")), 0);

    QCOMPARE(ask_from_another_thread(folder), RaiseRequest::Answer::Raised);
    QVERIFY(!window.isMinimized());
    QTRY_COMPARE(QApplication::activeWindow(), &window);
    QCOMPARE(log.count(QStringLiteral("raised by a second start")), 1);
    LogStatement statement;
    QVERIFY(log.statement_at(log.index_of(QStringLiteral("raised by a second start")), &statement));
    QCOMPARE(statement.file, QStringLiteral("../a4471_upgrader/window/secondstart.cpp"));
}

void TestWindowDesktop::window_that_cannot_listen_says_why()
{
    QTemporaryDir runtime;
    // A file where the folder should be.
    const QString folder = runtime.filePath(QStringLiteral("a4471_upgrader"));
    QFile file(folder);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QWidget window;
    LogCapture log;
    QVERIFY(!hear_second_starts(&window, folder));
    QVERIFY(window.findChildren<RaiseRequest *>().isEmpty());
    QCOMPARE(log.count(QStringLiteral("a second start cannot raise the window: \"%1: not a folder\"").arg(folder)), 1);
    // And a second copy is told so, to show its notice.
    QCOMPARE(RaiseRequest::ask(folder), RaiseRequest::Answer::Unavailable);
}

QTEST_MAIN(TestWindowDesktop)
#include "test_window_desktop.moc"
