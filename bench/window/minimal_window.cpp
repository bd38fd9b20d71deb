// The start-up benchmark's yardstick: a minimal Qt main window of the
// program's size, shown at once.

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(1170, 846);
    window.show();
    return app.exec();
}
