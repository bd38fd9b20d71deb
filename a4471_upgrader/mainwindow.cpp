#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "hid_api.h"
#include "messagebox.h"
#include "utilities/configs.h"
#include "utilities/log.h"

#include <QDir>
#include <QFileInfo>
#include <QMouseEvent>

#include <cstdlib>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent),
      ui(new Ui::MainWindow),
      dragging(false),
      drag_offset(0, 0)
{
    ui->setupUi(this);

    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    ui->lb_dev_cur_rx2_ver_status_2->hide();
    ui->lb_top_pan_show_tool_ver->setText(QStringLiteral("V1.0.0.3"));

    LOG_STMT() << "1111111111111111111";

    configs = Configs::get_instance();
    language_index = configs->get_raw_data(QStringLiteral("language"), QStringLiteral("app_language")).toInt();
    ui_texts.set_language(language_index);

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

int MainWindow::RecvHidUsbCmdHandler(int, unsigned char, unsigned char *, unsigned short, void *)
{
    return 0;
}

// Looks for the firmware file: the first entry of "ini" below the current
// directory whose name contains ".bin". Its name, less the last eight
// characters, is the version the file carries.
QString MainWindow::get_upg_file_path()
{
    upg_file_version.clear();
    upg_file_path.clear();

    const QString dir_path = QFileInfo(QStringLiteral("./ini/")).absolutePath() + QStringLiteral("/ini/");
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

void MainWindow::on_btn_dev_refresh_clicked() {}

void MainWindow::on_btn_upg_ok_clicked() {}

void MainWindow::on_btn_close_window_clicked()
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
