#ifndef DESIGNSCREEN_H
#define DESIGNSCREEN_H

// Gives every screen room for the window at its design size, as every test
// program has from its start (designscreen.cpp); a test that set a screen
// area of its own puts this back.
void screens_hold_the_window();

#endif // DESIGNSCREEN_H
