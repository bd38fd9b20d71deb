#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "hid_api.h"
#include "messagebox.h"
#include "receiver_protocol.h"
#include "process/deviceupgrade.h"
#include "process/statustext.h"
#include "process/upgraderunner.h"
#include "process/versionquery.h"
#include "qttranslation.h"
#include "shutdownblock.h"
#include "windowshape.h"
#include "utilities/configs.h"
#include "utilities/firmwarefile.h"
#include "utilities/instancelock.h"
#include "utilities/log.h"

#include <QCloseEvent>
#include <QLabel>
#include <QDir>
#include <QGuiApplication>
#include <QSessionManager>
#include <QFileInfo>
#include <QMessageBox>
#include <QMouseEvent>
#include <QShowEvent>
#include <QTimer>

#include <cstdlib>
#include <memory>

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

    // Fonts in pixels, so that display scaling does not grow texts out of
    // their fixed-size widgets; the style sheets' "em" needs it before the form.
    use_pixel_application_font();
    ui->setupUi(this);

    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    ui->lb_dev_cur_rx2_ver_status_2->hide();
    // The tool's own version, from the project's version in the build.
    ui->lb_top_pan_show_tool_ver->setText(QStringLiteral(A4471_TOOL_VERSION));

    LOG_STMT() << "1111111111111111111";

    configs = Configs::get_instance();
    language_index = ui_texts.load_configured_language();
    install_qt_translation(language_index);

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

    // The status line, between the card's stripe and the bar's segment labels.
    lb_upg_status = new QLabel(ui->page);
    lb_upg_status->setObjectName(QStringLiteral("lb_upg_status"));
    lb_upg_status->setGeometry(50, 70, 787, 32);
    QFont status_font = ui->btn_upg_ok->font();
    status_font.setBold(false);
    status_font.setPointSize(12);
    lb_upg_status->setFont(status_font);
    lb_upg_status->setStyleSheet(QStringLiteral("color: #2b3a4a; background: transparent;"));
    // The mark over the device being upgraded, in the device picture.
    // A child of the background, so that the form's own widgets stay as they are.
    lb_device_mark = new QLabel(ui->lb_background);
    lb_device_mark->setObjectName(QStringLiteral("lb_device_mark"));
    // The background's own sheet (a border image, no selector) would cascade to
    // the mark: it is undone here.
    lb_device_mark->setStyleSheet(QStringLiteral(
        "border-image: none; border: 3px solid #1e88e5; border-radius: 14px; background: rgba(30, 136, 229, 40);"));
    lb_device_mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    lb_device_mark->hide();
    // The file that was found (or the not-found text), beside the picture's file icon.
    lb_upg_file_hint = new QLabel(ui->centralWidget);
    lb_upg_file_hint->setObjectName(QStringLiteral("lb_upg_file_hint"));
    lb_upg_file_hint->setGeometry(502, 206, 292, 24);
    lb_upg_file_hint->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont hint_font = status_font;
    hint_font.setPointSize(9);
    lb_upg_file_hint->setFont(hint_font);
    lb_upg_file_hint->setStyleSheet(QStringLiteral("color: #7b8a9c; background: transparent;"));

    use_pixel_fonts(this);
    keep_window_shape(this, ui->lb_background);

#ifndef QT_NO_SESSIONMANAGER
    // A log-off or shutdown asked by the desktop session waits for no one: it
    // is refused while a job runs (the job then runs to its end).
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &manager) {
            if (!upgrade_running)
                return;
            LOG_STMT() << "session end refused: upgrading";
            manager.cancel();
        });
    }
#endif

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
    if (nRecvFlag == 0 && u8Cmd == receiver_protocol::kReplyRxVersion)
        LOG_STMT() << "GetVersion!!!!!!!!!!!!!!!";
    return 0;
}

// Looks for the firmware file in "ini" below the current directory (see
// find_firmware): the first file whose name begins with its version and ends
// in ".bin". Without one, the notice names the entries that were passed over.
QString MainWindow::get_upg_file_path()
{
    upg_file_version.clear();
    upg_file_path.clear();

    // The folder "ini" of the current directory, absolute, with a trailing "/".
    const QString dir_path = QDir::cleanPath(QDir::currentPath() + QStringLiteral("/ini")) + QLatin1Char('/');
    LOG_STMT() << "upg_cur_file_Absolute_dir = " << dir_path;
    LOG_STMT() << "upg_file_dir = " << dir_path;

    const FirmwareSearch search = find_firmware(dir_path);
    const bool found = !search.name.isEmpty();
    if (found) {
        upg_file_path = dir_path + search.name;
        upg_file_version = search.version;
        ui->lb_dev_upg_ver_status->setText(upg_file_version);
    }

    const QString hint = found ? QFileInfo(upg_file_path).fileName() : ui_texts.msg_no_upg_file;
    lb_upg_file_hint->setText(lb_upg_file_hint->fontMetrics().elidedText(hint, Qt::ElideMiddle,
                                                                         lb_upg_file_hint->width()));
    lb_upg_file_hint->setToolTip(found ? upg_file_path : QString());

    if (!found) {
        QString notice = ui_texts.msg_no_upg_file;
        if (!search.skipped.isEmpty())
            notice += QLatin1Char('\n') + ui_texts.msg_skipped_files.arg(search.skipped.join(QStringLiteral(", ")));
        MessageBox::warning(this, ui_texts.btn_txt_message_box, notice);
    }

    return upg_file_path;
}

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
    if (reading_versions)
        return -1;
    reading_versions = true;
    // The reading processes events: nothing else may start meanwhile.
    const bool upg_enabled = ui->btn_upg_ok->isEnabled();
    const bool refresh_enabled = ui->btn_dev_refresh->isEnabled();
    ui->btn_upg_ok->setEnabled(false);
    ui->btn_dev_refresh->setEnabled(false);
    show_versions(DeviceVersions());

    const DeviceVersions versions = VersionQuery(RecvHidUsbCmdHandler, this).read();
    show_versions(versions);

    ui->btn_upg_ok->setEnabled(upg_enabled);
    ui->btn_dev_refresh->setEnabled(refresh_enabled);
    reading_versions = false;
    return versions.opened;
}

// The rows show a reading; a device that did not answer keeps its row's
// not-connected text.
void MainWindow::show_versions(const DeviceVersions &versions)
{
    shown_versions = versions;
    version_text = versions.last_decoded;
    ui->lb_dev_cur_rx_ver_status->setText(versions.rx.isEmpty() ? ui_texts.lb_dev_cur_rx_ver_status : versions.rx);
    ui->lb_dev_cur_tx1_ver_status->setText(versions.tx1.isEmpty() ? ui_texts.lb_dev_cur_tx1_ver_status
                                                                   : versions.tx1);
    ui->lb_dev_cur_tx2_ver_status->setText(versions.tx2.isEmpty() ? ui_texts.lb_dev_cur_tx2_ver_status
                                                                   : versions.tx2);
}

// Upgrades every device whose version differs from the file's version:
// transmitters first, then the receiver, with the progress in the bar and the
// outcome in a notice. The engine's runner reads the versions afresh first,
// exactly as the refresh button reads them, so that the choice never rests on
// stale rows. A transmitter that is not connected is left out; when nothing
// differs, the user is told so and nothing more is sent.
void MainWindow::on_btn_upg_ok_clicked()
{
    if (reading_versions || upgrade_running)
        return;
    // Without the single-copy lock another copy could be writing the same
    // receiver: no job runs unguarded.
    if (InstanceLock::state() == InstanceLock::State::Unavailable) {
        LOG_STMT() << "upgrade refused: single-copy lock not taken:" << InstanceLock::reason();
        MessageBox::warning(this, ui_texts.btn_txt_message_box,
                            ui_texts.msg_lock_unavailable.arg(InstanceLock::reason()));
        return;
    }

    UpgradeRunner runner(upg_file_path, upg_file_version);
    runner.set_reply_callback(RecvHidUsbCmdHandler, this);
    std::unique_ptr<ShutdownBlock> session_stays;

    // The reading at the click: nothing else may start meanwhile.
    reading_versions = true;
    ui->btn_upg_ok->setEnabled(false);
    ui->btn_dev_refresh->setEnabled(false);
    show_versions(DeviceVersions());
    connect(&runner, &UpgradeRunner::versions_read, this, &MainWindow::show_versions);
    connect(&runner, &UpgradeRunner::planned, this, [&](const UpgradePlan &plan) {
        reading_versions = false;
        if (!plan.any())
            return;
        ui->btn_upg_ok->setText(ui_texts.btn_txt_btn_new_start_upg_ing);
        ui->pb_dev_upg_progress->setValue(0);
        part_from = part_to = 0;
        lb_upg_status->clear();
        upgrade_running = true;
        session_stays = std::make_unique<ShutdownBlock>(this, ui_texts.msg_quit_while_upgrading);
    });
    connect(&runner, &UpgradeRunner::burn_progress, this, &MainWindow::show_progress);
    connect(&runner, &UpgradeRunner::status_changed, this, &MainWindow::show_status);
    connect(&runner, &UpgradeRunner::job_ended, this, [&](int result) {
        session_stays.reset();
        upgrade_running = false;
        if (stop_pending) {
            LOG_STMT() << "upgrade ended, result = " << result << "; stopping as asked";
            LOG_STMT() << "close window";
            std::exit(0);
        }
        mark_device(-1);
        // A question to quit that is still up has lost its reason.
        if (quit_question)
            quit_question->done(QMessageBox::No);
        MessageBox::warning(this, ui_texts.btn_txt_message_box,
                            result == 0 ? ui_texts.btn_txt_btn_new_start_upg_success
                                        : ui_texts.btn_txt_btn_new_start_upg_fail);
    });
    connect(&runner, &UpgradeRunner::verifying, this,
            [this] { lb_upg_status->setText(ui_texts.status_verifying); });
    connect(&runner, &UpgradeRunner::verified, this, &MainWindow::show_verification);

    const JobResult result = runner.run();
    reading_versions = false;
    upgrade_running = false;
    if (result == JobResult::SeveralReceivers)
        MessageBox::warning(this, ui_texts.btn_txt_message_box, ui_texts.msg_multiple_receivers);
    else if (result == JobResult::NothingToDo)
        MessageBox::warning(this, ui_texts.btn_txt_message_box, ui_texts.error_message_0);

    ui->btn_upg_ok->setEnabled(true);
    ui->btn_upg_ok->setText(ui_texts.btn_upg_ok);
    ui->btn_dev_refresh->setEnabled(true);
}

namespace {

// The bar's four steps and the part of the bar that follows each.
int part_end(int step)
{
    return step < 33 ? 33 : step < 66 ? 66 : 100;
}

} // namespace

void MainWindow::show_progress(int values)
{
    ui->pb_dev_upg_progress->setValue(qMax(values, ui->pb_dev_upg_progress->value()));
    part_from = values;
    part_to = values < 100 ? part_end(values) : 100;
}

// The bar moves within the part of the device being worked on, in proportion
// to the reports sent and the time waited; its four steps stay the job's own.
void MainWindow::show_status(const UpgradeStatus &status)
{
    lb_upg_status->setText(status_text(ui_texts, status));
    mark_device(status.step == UpgradeStatus::Failed || status.step == UpgradeStatus::Done ? -1 : status.device);
    if (part_to > part_from && status.step != UpgradeStatus::Failed) {
        const int value = part_from + int((part_to - part_from) * status.fraction);
        if (value > ui->pb_dev_upg_progress->value())
            ui->pb_dev_upg_progress->setValue(qMin(value, part_to));
    }
}

// What the check after the job found, per device: verified, still the old
// version, or not back.
void MainWindow::show_verification(const QList<DeviceOutcome> &outcomes)
{
    QList<DeviceOutcome> shown = outcomes;
    // A device that came back but did not answer the reading shows its row's text.
    for (DeviceOutcome &o : shown)
        if (o.back && o.after.isEmpty())
            o.after = o.device == UpgradeStatus::RX    ? ui_texts.lb_dev_cur_rx_ver_status
                      : o.device == UpgradeStatus::TX1 ? ui_texts.lb_dev_cur_tx1_ver_status
                                                       : ui_texts.lb_dev_cur_tx2_ver_status;
    const QStringList said = verification_texts(ui_texts, shown, upg_file_version);
    lb_upg_status->setText(said.join(QStringLiteral("    ")));
    LOG_STMT() << "verify" << said.join(QStringLiteral("; "));
}

void MainWindow::mark_device(int device)
{
    // Where the picture draws each device (central widget coordinates).
    static const QRect places[] = {
        QRect(848, 133, 110, 80),   // RX
        QRect(1032, 79, 110, 80),   // TX1
        QRect(1032, 187, 110, 80),  // TX2
    };
    if (device < 0 || device > 2) {
        lb_device_mark->hide();
        return;
    }
    lb_device_mark->setGeometry(places[device].translated(-ui->lb_background->x(), -ui->lb_background->y()));
    lb_device_mark->show();
    lb_device_mark->raise();
}

bool MainWindow::stop_after_job(const QString &why)
{
    if (!upgrade_running)
        return false;
    LOG_STMT() << "signal" << why << "deferred until the upgrade ends";
    stop_pending = true;
    return true;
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

// The versions are read for the user once, as soon as the window is first on
// screen.
void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (shown_before)
        return;
    shown_before = true;
    QTimer::singleShot(0, this, [this] { on_btn_dev_refresh_clicked(); });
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
