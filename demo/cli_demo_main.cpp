// The command-line program without hardware: the same entry as the product,
// with the emulated receiver behind hidapi (demo_receiver.h).
//
// `station` shows four sets at once; its jobs (this program again, each with
// --device) see the same four. Every other command line sees one receiver.

#include "cli/commandline.h"
#include "demo_receiver.h"
#include "devicewatch.h"

#include <cstring>

namespace {

constexpr int kStationSets = 4;

bool station_or_its_job(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "station") == 0 || std::strcmp(argv[i], "--device") == 0
            || std::strcmp(argv[i], "-d") == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    configure_demo_receivers(station_or_its_job(argc, argv) ? kStationSets : 1);
    // The emulated receivers are not the system's: their list is looked at.
    DeviceWatch::set_default_source(DeviceWatch::Source::Poll);
    return run_command_line(argc, argv);
}
