// Child process for the quit-while-upgrading test: builds the window in the
// current directory with the program's message handler, starts an upgrade of
// the receiver, asks to close the window during the transfer and answers Yes.
// The process must end there; whatever comes after is reported.

#include "emu_receiver.h"
#include "loghandler.h"
#include "mainwindow.h"
#include "noticerecorder.h"
#include "virtualclock.h"
#include "utilities/log.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    install_log_handler();
    NoticeRecorder notices;
    ScopedVirtualClock clock;

    emu::Receiver &rx = emu::receiver();
    rx.reset();
    rx.config().tx1.connected = false;
    rx.config().tx2.connected = false;
    rx.config().rx.upgrade.expected_size = QFileInfo(QStringLiteral("ini/V1.0.0.4_app.bin")).size();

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
    rx.on_write = [&window](emu::Receiver &r, const QByteArray &) {
        const int n = r.data_reports(emu::RX);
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
    LOG_PLAIN() << "still running after Yes, data reports" << rx.data_reports(emu::RX);
    return 3;
}
