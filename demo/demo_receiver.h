#ifndef DEMO_RECEIVER_H
#define DEMO_RECEIVER_H

// Sets up the emulated receiver as both demo programs show it, on the real
// clock: the receiver and its two transmitters report V1.0.0.3 and take the
// firmware file of ini/ below the current directory, taking their time as
// real devices do, and report the file's version after their restart. Call it
// before the program starts, from the folder it starts in.
void configure_demo_receiver();

// As many sets as `count` on the bus, each as above (receiver serial numbers
// EMU0001, EMU0002, ...), each with a pace of its own (a few tenths of a
// second more to enter and to judge a set after set), or all at the first
// one's: the station's demo and benchmark.
void configure_demo_receivers(int count, bool same_pace = false);

#endif // DEMO_RECEIVER_H
