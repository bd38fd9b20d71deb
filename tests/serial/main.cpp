/*
 * Runs the serial test suites one after another under a single QCoreApplication, carrying on after
 * a failure, and exits with the number of suites that failed.
 */
#include "serialfixture.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int failed = 0;
    failed += run_uart_tests(argc, argv) != 0;
    failed += run_bytefifo_tests(argc, argv) != 0;
    failed += run_framedecoder_tests(argc, argv) != 0;
    failed += run_frame_tests(argc, argv) != 0;
    failed += run_command_tests(argc, argv) != 0;
    failed += run_devicecheck_tests(argc, argv) != 0;
    return failed;
}
