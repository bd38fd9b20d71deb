// The program without hardware: the same entry as the product, with the
// emulated receiver behind hidapi (demo_receiver.h).

#include "app.h"
#include "demo_receiver.h"

int main(int argc, char *argv[])
{
    configure_demo_receiver();
    return run_application(argc, argv);
}
