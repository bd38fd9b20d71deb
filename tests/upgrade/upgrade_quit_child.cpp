// Child process for the tests of ending the program during an upgrade: builds
// the window in the current directory with the program's message handler and
// starts an upgrade of the receiver.
//
//   upgrade_quit_child        asks to close the window during the transfer
//                             and answers Yes
//   upgrade_quit_child stop   a stop signal comes at the receiver's 20th data
//                             report (as the program's signal handler passes
//                             it on: MainWindow::stop_after_job); transmitter
//                             1 is upgraded first
//
// The process must end by the window's own exit; whatever comes after is
// reported. With "stop", the notices shown are written to child-notices.txt
// when the process ends.

#include "emu_receiver.h"
#include "loghandler.h"
#include "mainwindow.h"
#include "noticerecorder.h"
#include "virtualclock.h"
#include "utilities/log.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>

namespace {

NoticeRecorder *recorder = nullptr;

void write_notices()
{
    QFile out(QStringLiteral("child-notices.txt"));
    if (!out.open(QIODevice::WriteOnly) || !recorder)
        return;
    for (const NoticeRecorder::Shown &s : recorder->shown())
        out.write((s.text + QLatin1Char('\n')).toUtf8());
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    install_log_handler();
    NoticeRecorder notices;
    recorder = &notices;
    ScopedVirtualClock clock;
    const bool stop = app.arguments().value(1) == QLatin1String("stop");

    emu::Receiver &rx = emu::receiver();
    rx.reset();
    const qint64 size = QFileInfo(QStringLiteral("ini/V1.0.0.4_app.bin")).size();
    rx.config().tx1.connected = stop;
    rx.config().tx2.connected = false;
    rx.config().rx.upgrade.expected_size = size;
    rx.config().tx1.upgrade.expected_size = size;
    for (emu::UpgradeScript *s : {&rx.config().rx.upgrade, &rx.config().tx1.upgrade})
        s->version_after_restart = emu::Version{1, 0, 0, 4};
    if (stop)
        std::atexit(write_notices);

    MainWindow window;
    window.show();
    // 升级 is offered once the shown window has read the devices.
    auto *upgrade = window.findChild<QPushButton *>(QStringLiteral("btn_upg_ok"));
    for (int pass = 0; pass < 1000 && !upgrade->isEnabled(); ++pass)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!upgrade->isEnabled()) {
        LOG_PLAIN() << "upgrade never offered";
        return 4;
    }
    rx.on_write = [&window, stop](emu::Receiver &r, const QByteArray &) {
        const int n = r.data_reports(emu::RX);
        if (stop) {
            static bool told = false;
            if (n == 20 && !told) {
                told = true;
                LOG_PLAIN() << "stop signal at data report 20:" << window.stop_after_job(QStringLiteral("SIGTERM"));
            }
            return;
        }
        if (n == 20) {
            LOG_PLAIN() << "closing at data report 20";
            window.findChild<QPushButton *>(QStringLiteral("btn_close_window"))->click();
        }
        // The user answers a while later, as an event handled in the transfer's waits.
        if (n == 60) {
            QTimer::singleShot(0, &window, [&window] {
                if (auto *question = window.findChild<QMessageBox *>()) {
                    LOG_PLAIN() << "answering Yes at data report" << emu::receiver().data_reports(emu::RX);
                    question->button(QMessageBox::Yes)->click();
                }
            });
        }
    };

    upgrade->click();
    LOG_PLAIN() << "still running after the job, data reports" << rx.data_reports(emu::RX);
    return 3;
}
