#include "mainwindow.h"

// Placeholder until the form lands.
MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), ui(nullptr) {}
MainWindow::~MainWindow() {}
int MainWindow::RecvHidUsbCmdHandler(int, unsigned char, unsigned char *, unsigned short, void *) { return 0; }
QString MainWindow::get_upg_file_path() { return upg_file_path; }
void MainWindow::on_btn_dev_refresh_clicked() {}
void MainWindow::on_btn_upg_ok_clicked() {}
void MainWindow::on_btn_close_window_clicked() {}
void MainWindow::mousePressEvent(QMouseEvent *) {}
void MainWindow::mouseReleaseEvent(QMouseEvent *) {}
void MainWindow::mouseMoveEvent(QMouseEvent *) {}
