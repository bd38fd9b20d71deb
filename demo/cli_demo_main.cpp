// The command-line program without hardware: the same entry as the product,
// with the emulated receiver behind hidapi (demo_receiver.h).

#include "cli/commandline.h"
#include "demo_receiver.h"

int main(int argc, char *argv[])
{
    configure_demo_receiver();
    return run_command_line(argc, argv);
}
