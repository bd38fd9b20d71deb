#ifndef APP_H
#define APP_H

// Start-up of the program: application object, message handler, main window,
// banner, "app start", event loop. Shared by the product and the demo.
int run_application(int argc, char *argv[]);

#endif // APP_H
