#include "hid_api.h"

// Placeholder until the link lands.
hid_api::hid_api(HidRecvCallback cb, void *user) : recv_callback(cb), recv_user(user) {}
hid_api::~hid_api() {}
int hid_api::open(unsigned short, unsigned short) { return -1; }
void hid_api::close(hid_device *) {}
int hid_api::set_nonblocking(hid_device *, int) { return 0; }
int hid_api::read(unsigned char *) { return 0; }
int hid_api::write(hid_device *, const unsigned char *, int) { return -1; }
void hid_api::write_cmd(hid_device *, unsigned char, const unsigned char *, int) {}
int hid_api::recv_poll(hid_device *) { return 0; }
int hid_api::HandleHidUsbTransRecvData(int, unsigned char *, unsigned short) { return 0; }
hidthread::hidthread(hid_api *a) : api(a) {}
void hidthread::run() {}
