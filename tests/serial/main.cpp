#include "serialfixture.h"
#include <QCoreApplication>
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return run_uart_tests(argc, argv) + run_frame_tests(argc, argv);
}
