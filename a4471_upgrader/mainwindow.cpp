#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "hid_api.h"
#include "messagebox.h"
#include "process/deviceupgrade.h"
#include "utilities/configs.h"
#include "utilities/log.h"
#include "utilities/timeout.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QMouseEvent>

#include <cstdlib>
#include <cstring>

// The images live in the core library's resources. A static library's resource
// object is only linked in when something refers to it, so register it here,
// once, before the first form is set up.
static bool register_pictures()
{
    Q_INIT_RESOURCE(a4471_upgrader);
    return true;
}

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent),
      ui(new Ui::MainWindow),
      dragging(false),
      drag_offset(0, 0)
{
    static const bool pictures_registered = register_pictures();
    Q_UNUSED(pictures_registered);

    ui->setupUi(this);

    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    ui->lb_dev_cur_rx2_ver_status_2->hide();
    ui->lb_top_pan_show_tool_ver->setText(QStringLiteral("V1.0.0.3"));

    LOG_STMT() << "1111111111111111111";

    configs = Configs::get_instance();
    language_index = ui_texts.load_configured_language();

    ui->lb_dev_cur_rx_ver->setText(ui_texts.lb_dev_cur_rx_ver);
    ui->lb_dev_cur_tx1_ver->setText(ui_texts.lb_dev_cur_tx1_ver);
    ui->lb_dev_cur_tx2_ver->setText(ui_texts.lb_dev_cur_tx2_ver);
    ui->lb_dev_cur_rx_ver_status->setText(ui_texts.lb_dev_cur_rx_ver_status);
    ui->lb_dev_cur_tx1_ver_status->setText(ui_texts.lb_dev_cur_tx1_ver_status);
    ui->lb_dev_cur_tx2_ver_status->setText(ui_texts.lb_dev_cur_tx2_ver_status);
    ui->lb_dev_upg_tx_ver->setText(ui_texts.lb_dev_upg_tx_ver);
    ui->lb_dev_upg_ver_status->setText(ui_texts.lb_dev_upg_ver_status);
    ui->btn_dev_refresh->setText(ui_texts.btn_dev_refresh);
    ui->btn_upg_ok->setText(ui_texts.btn_upg_ok);

    get_upg_file_path();
}

MainWindow::~MainWindow()
{
    delete ui;
}

// Receive callback of the refresh's link. Replies are taken by polling, so
// this only notes a version reply.
int MainWindow::RecvHidUsbCmdHandler(int nRecvFlag, unsigned char u8Cmd, unsigned char *pu8Data,
                                     unsigned short u16Len, void *pUser)
{
    Q_UNUSED(pu8Data);
    Q_UNUSED(u16Len);
    Q_UNUSED(pUser);
    if (nRecvFlag == 0 && u8Cmd == CMD_GET_RX_VERSION)
        LOG_STMT() << "GetVersion!!!!!!!!!!!!!!!";
    return 0;
}

// Looks for the firmware file: the first entry of "ini" below the current
// directory whose name contains ".bin". Its name, less the last eight
// characters, is the version the file carries.
QString MainWindow::get_upg_file_path()
{
    upg_file_version.clear();
    upg_file_path.clear();

    // The folder "ini" of the current directory, absolute, with a trailing "/".
    const QString dir_path = QDir::cleanPath(QDir::currentPath() + QStringLiteral("/ini")) + QLatin1Char('/');
    LOG_STMT() << "upg_cur_file_Absolute_dir = " << dir_path;
    LOG_STMT() << "upg_file_dir = " << dir_path;

    const QDir dir(dir_path);
    const QStringList entries = dir.entryList();
    bool found = false;
    for (const QString &name : entries) {
        if (name.contains(QLatin1String(".bin"))) {
            upg_file_path = dir_path + name;
            upg_file_version = name.left(qMax(0, name.size() - 8));
            ui->lb_dev_upg_ver_status->setText(upg_file_version);
            found = true;
            break;
        }
    }

    if (!found)
        MessageBox::warning(this, ui_texts.btn_txt_message_box, ui_texts.msg_no_upg_file);

    return upg_file_path;
}

namespace {

// How long each device has to answer its version query.
const quint32 kVersionAnswerMs = 3000;
// Reply code of a transmitter's version answer.
const unsigned char kTxVersionReply = 0x0D;

QString hex2(unsigned char byte) { return QString::asprintf("%02x", byte); }

QString version_of(const unsigned char *v)
{
    return QString::asprintf("V%d.%d.%d.%d", int(v[0]), int(v[1]), int(v[2]), int(v[3]));
}

} // namespace

// The reading of the versions logs under the refresh's name, also when the
// upgrade button runs it.
#define LOG_REFRESH() logging::statement(__FILE__, __LINE__, "on_btn_dev_refresh_clicked")

// Asks transmitter 1, transmitter 2 and the receiver for their firmware
// versions, in that order, and shows them in the version rows. A transmitter
// that answers V1.0.0.0 is not connected; its row keeps the not-connected text.
void MainWindow::on_btn_dev_refresh_clicked()
{
    if (read_device_versions() == HID_OPEN_MULTIPLE_RECEIVERS)
        MessageBox::warning(this, ui_texts.btn_txt_message_box, ui_texts.msg_multiple_receivers);
}

int MainWindow::read_device_versions()
{
    unsigned char reply[HID_REPORT_SIZE];
    std::memset(reply, 0, sizeof(reply));
    TimeOut timer;
    version_text.clear();

    ui->lb_dev_cur_rx_ver_status->setText(ui_texts.lb_dev_cur_rx_ver_status);
    ui->lb_dev_cur_tx1_ver_status->setText(ui_texts.lb_dev_cur_tx1_ver_status);
    ui->lb_dev_cur_tx2_ver_status->setText(ui_texts.lb_dev_cur_tx2_ver_status);

    hid = new hid_api(RecvHidUsbCmdHandler, this);
    const int opened = hid->open(HID_VENDOR_ID, HID_PRODUCT_ID);
    if (opened != 0) {
        if (opened == HID_OPEN_MULTIPLE_RECEIVERS)
            LOG_REFRESH() << "检测到多个接收器，未向任何设备发送命令";
        else
            LOG_REFRESH() << "HID初始化失败!!!";
        delete hid;
        hid = nullptr;
        return opened;
    }
    LOG_REFRESH() << "HID初始化成功!!!";
    hid->set_nonblocking(hid->hid_handle, 1);

    struct TxQuery
    {
        unsigned char number;
        QLabel *row;
        const char *failure;
    };
    const TxQuery transmitters[] = {
        {1, ui->lb_dev_cur_tx1_ver_status, "获取TX1版本号失败!!!"},
        {2, ui->lb_dev_cur_tx2_ver_status, "获取TX2版本号失败!!!"},
    };

    for (const TxQuery &tx : transmitters) {
        timer.set_time_out_msec(kVersionAnswerMs);
        version_text.clear();
        const unsigned char payload[2] = {0x0D, tx.number};
        hid->write_cmd(hid->hid_handle, CMD_GET_TX_VERSION, payload, int(sizeof(payload)));

        // Poll without pause until the answer or the deadline; other reports are skipped.
        for (;;) {
            std::memset(reply, 0, sizeof(reply));
            if (hid->read(reply) > 0) {
                LOG_PLAIN() << "Cmd " << hex2(reply[1]) << "data[0] = " << hex2(reply[2]);
                if (reply[1] == kTxVersionReply)
                    break;
            }
            if (timer.is_time_out()) {
                LOG_REFRESH() << tx.failure;
                hid->close(hid->hid_handle);
                delete hid;
                hid = nullptr;
                return 0;
            }
        }

        LOG_PLAIN() << "Cmd " << hex2(reply[1]) << "Version = " << hex2(reply[3]) << hex2(reply[4])
                    << hex2(reply[5]) << hex2(reply[6]);
        version_text = version_of(reply + 3);
        if (version_text != QLatin1String("V1.0.0.0"))
            tx.row->setText(version_text);
    }

    // The receiver: the next report is its answer, whatever its reply code.
    // Wait for it no longer than the transmitters' deadline.
    hid->set_nonblocking(hid->hid_handle, 0);
    version_text.clear();
    timer.set_time_out_msec(kVersionAnswerMs);
    const unsigned char rx_payload[2] = {0x00, 0x03};
    hid->write_cmd(hid->hid_handle, CMD_GET_RX_VERSION, rx_payload, int(sizeof(rx_payload)));

    std::memset(reply, 0, sizeof(reply));
    int got = 0;
    for (;;) {
        const qint32 left = qint32(kVersionAnswerMs) - timer.get_elapsed_msec();
        got = hid->read_timeout(reply, qMax(0, left));
        if (got != 0 || timer.is_time_out())
            break;
    }
    if (got < 1) {
        LOG_PLAIN() << "读取版本号未回应";
    } else {
        LOG_PLAIN() << "Cmd " << hex2(reply[1]) << "Version = " << hex2(reply[2]) << hex2(reply[3])
                    << hex2(reply[4]) << hex2(reply[5]);
        version_text = version_of(reply + 2);
        ui->lb_dev_cur_rx_ver_status->setText(version_text);
    }

    hid->close(hid->hid_handle);
    delete hid;
    hid = nullptr;
    return 0;
}

namespace {

// The text that a version row shows for a device that did not answer.
const char kNotConnected[] = "设备未连接";

} // namespace

bool MainWindow::select_upgrade_targets(const QString &upg, const QString &rx, const QString &tx1,
                                        const QString &tx2, const LanguageMsg &texts, quint8 targets[3])
{
    const QString not_connected = QString::fromUtf8(kNotConnected);
    const bool tx1_absent = tx1 == not_connected || tx1 == texts.lb_dev_cur_tx1_ver_status;
    const bool tx2_absent = tx2 == not_connected || tx2 == texts.lb_dev_cur_tx2_ver_status;

    if (rx == upg && (tx1 == upg || tx1_absent) && (tx2 == upg || tx2_absent))
        return false;

    targets[0] = rx != upg ? 1 : 0;
    targets[1] = tx1 != upg && !tx1_absent ? 1 : 0;
    targets[2] = tx2 != upg && !tx2_absent ? 1 : 0;
    return true;
}

// Upgrades every device whose version differs from the file's version:
// transmitters first, then the receiver, with the progress in the bar and the
// outcome in a notice. The versions are read afresh first, exactly as the
// refresh button reads them, so that the choice never rests on stale rows. A
// transmitter that is not connected is left out; when nothing differs, the
// user is told so and nothing more is sent.
void MainWindow::on_btn_upg_ok_clicked()
{
    ui->btn_upg_ok->setEnabled(false);
    ui->btn_dev_refresh->setEnabled(false);
    const int read = read_device_versions();
    ui->btn_upg_ok->setEnabled(true);
    ui->btn_dev_refresh->setEnabled(true);
    if (read == HID_OPEN_MULTIPLE_RECEIVERS) {
        MessageBox::warning(this, ui_texts.btn_txt_message_box, ui_texts.msg_multiple_receivers);
        return;
    }

    // RX, TX1, TX2
    quint8 upg_targets[3] = {0, 0, 0};
    if (!select_upgrade_targets(ui->lb_dev_upg_ver_status->text(), ui->lb_dev_cur_rx_ver_status->text(),
                                ui->lb_dev_cur_tx1_ver_status->text(), ui->lb_dev_cur_tx2_ver_status->text(),
                                ui_texts, upg_targets)) {
        MessageBox::warning(this, ui_texts.btn_txt_message_box, ui_texts.error_message_0);
        return;
    }

    DeviceUpgrade *upgrade = new DeviceUpgrade(upg_file_path, 100, upg_targets);
    connect(upgrade, &DeviceUpgrade::burn_progress, this, [this](const QString &status, int values) {
        Q_UNUSED(status);
        ui->pb_dev_upg_progress->setValue(values);
        LOG_PLAIN() << "burn_progress values = " << values;
    });

    ui->btn_upg_ok->setEnabled(false);
    ui->btn_upg_ok->setText(ui_texts.btn_txt_btn_new_start_upg_ing);
    ui->btn_dev_refresh->setEnabled(false);
    ui->pb_dev_upg_progress->setValue(0);

    upgrade_running = true;
    const int result = upgrade->upg_all_devices();
    upgrade_running = false;
    // A question to quit that is still up has lost its reason.
    if (quit_question)
        quit_question->done(QMessageBox::No);

    MessageBox::warning(this, ui_texts.btn_txt_message_box,
                        result == 0 ? ui_texts.btn_txt_btn_new_start_upg_success
                                    : ui_texts.btn_txt_btn_new_start_upg_fail);

    ui->btn_upg_ok->setEnabled(true);
    ui->btn_upg_ok->setText(ui_texts.btn_upg_ok);
    ui->btn_dev_refresh->setEnabled(true);
    delete upgrade;
}

void MainWindow::on_btn_close_window_clicked()
{
    if (upgrade_running) {
        ask_to_quit();
        return;
    }
    LOG_STMT() << "close window";
    std::exit(0);
}

// Any other way of closing the window (the window manager, a shortcut) asks
// too while an upgrade runs.
void MainWindow::closeEvent(QCloseEvent *event)
{
    if (upgrade_running) {
        event->ignore();
        ask_to_quit();
        return;
    }
    QMainWindow::closeEvent(event);
}

// Quitting in the middle of an upgrade can leave a device half-written. The
// question does not wait for its answer: the upgrade runs on this thread and
// a nested event loop here would hold the transfer while the question is up.
void MainWindow::ask_to_quit()
{
    if (quit_question) {
        quit_question->raise();
        quit_question->activateWindow();
        return;
    }
    quit_question = MessageBox::ask(this, ui_texts.btn_txt_message_box, ui_texts.msg_quit_while_upgrading,
                                    [this](bool yes) {
                                        if (yes && upgrade_running)
                                            quit_during_upgrade();
                                    });
}

void MainWindow::quit_during_upgrade()
{
    LOG_STMT() << "close window";
    std::exit(0);
}

void MainWindow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    dragging = true;
    drag_offset = event->screenPos().toPoint() - pos();
    event->accept();
}

void MainWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (!dragging || event->buttons() == Qt::NoButton)
        return;
    move(event->screenPos().toPoint() - drag_offset);
    event->accept();
}

void MainWindow::mouseReleaseEvent(QMouseEvent *event)
{
    Q_UNUSED(event);
    dragging = false;
}
