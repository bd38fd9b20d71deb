// hidapi, served by the emulated receiver. Every function of hidapi.h is
// defined here with its exact prototype; those that the receiver does not
// support (feature and input-report requests, indexed strings) fail with -1.

#include "model.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

using emu::LogEntry;
using emu::Model;

namespace {

const unsigned short kUsagePage = 0xFF00;
const unsigned short kUsage = 0x0001;

// One entry of the list hid_enumerate hands out.
struct Listed
{
    std::string path;
    int interface = 0;
    unsigned short usage_page = kUsagePage;
    unsigned short usage = kUsage;
    bool second_receiver = false;
    int collection = -1; // index in Config::extra_entries for an entry with a path of its own
    Model *model = nullptr; // the receiver (set) it belongs to
};

// emu-hidraw:10d6:b011:if2, emu-hidraw:10d6:b011:rx2:if2, emu-hidraw:10d6:b011:if2:col0,
// emu-hidraw:10d6:b011:set3:if2 (receiver(2))
std::string path_of(int interface, bool second_receiver = false, int collection = -1, int set = 0)
{
    // The set number is the model's index plus one, so index 2 reads "set3", and index 0 has no
    // such part. hid_open_path() compares these strings exactly, so whatever tells two entries
    // apart has to appear in them.
    std::string path = "emu-hidraw:10d6:b011:";
    if (set > 0)
        path += "set" + std::to_string(set + 1) + ":";
    if (second_receiver)
        path += "rx2:";
    path += "if" + std::to_string(interface);
    if (collection >= 0)
        path += ":col" + std::to_string(collection);
    return path;
}

// What one receiver (and its second receiver) puts on the bus now, in the
// order hid_enumerate lists it.
std::vector<Listed> listing(Model &m)
{
    std::vector<Listed> first;
    std::vector<Listed> second;
    // An empty interface_order stands for 0, 1, 2 and so on up to the configured count. A
    // configured order is taken as it is, so it can also leave an interface out or name one twice.
    QList<int> order = m.config.interface_order;
    if (order.isEmpty())
        for (int i = 0; i < m.config.interfaces; ++i)
            order << i;
    if (m.present()) {
        for (int i : order)
            first.push_back(Listed{path_of(i, false, -1, m.index), i, kUsagePage, kUsage, false, -1, &m});
        // Extra entries follow the interfaces and are listed only while the receiver is present.
        // One without a path of its own shares the path of its interface, and an open by that path
        // gets whichever entry is listed first.
        for (int k = 0; k < m.config.extra_entries.size(); ++k) {
            const emu::ExtraEntry &x = m.config.extra_entries.at(k);
            const int collection = x.own_path ? k : -1;
            first.push_back(Listed{path_of(x.interface_number, false, collection, m.index), x.interface_number,
                                   x.usage_page, x.usage, false, collection, &m});
        }
    }
    if (m.second_present())
        for (int i : order)
            second.push_back(Listed{path_of(i, true, -1, m.index), i, kUsagePage, kUsage, true, -1, &m});

    if (m.config.second_receiver != emu::SecondReceiver::Interleaved) {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    }
    // Takes one entry from each receiver in turn until both run out: three entries of the first
    // and one of the second come out as first, second, first, first.
    std::vector<Listed> merged;
    for (size_t i = 0; i < first.size() || i < second.size(); ++i) {
        if (i < first.size())
            merged.push_back(first[i]);
        if (i < second.size())
            merged.push_back(second[i]);
    }
    return merged;
}

// Every receiver's entries, the first receiver's first.
std::vector<Listed> whole_listing()
{
    std::vector<Listed> all;
    for (Model *m : Model::all()) {
        // sync() runs before listing() asks what is present, under the same lock, so that nothing
        // changes in between. The callers already hold the first receiver's mutex, which works
        // because the mutex is recursive.
        std::lock_guard<std::recursive_mutex> lock(m->mutex);
        m->sync();
        const std::vector<Listed> own = listing(*m);
        all.insert(all.end(), own.begin(), own.end());
    }
    return all;
}

// The model that handed out `dev`; the first one (which then says the handle
// is invalid) when none did.
Model &model_of(const hid_device *dev)
{
    Model *m = dev ? Model::owner_of(dev) : nullptr;
    return m ? *m : Model::get();
}

// Allocated with malloc because hid_free_enumeration() releases the strings with free. The length
// includes the terminator.
wchar_t *wide_copy(const wchar_t *s)
{
    const size_t n = std::wcslen(s) + 1;
    auto *copy = static_cast<wchar_t *>(std::malloc(n * sizeof(wchar_t)));
    std::wmemcpy(copy, s, n);
    return copy;
}

char *copy(const std::string &s)
{
    auto *c = static_cast<char *>(std::malloc(s.size() + 1));
    std::memcpy(c, s.c_str(), s.size() + 1);
    return c;
}

const wchar_t kManufacturer[] = L"a4471 emulator";
const wchar_t kProduct[] = L"a4471 receiver";

// The configured serial number of a receiver; empty when it has none.
std::wstring serial_of(const Model &m, bool second_receiver)
{
    return (second_receiver ? m.config.second_serial : m.config.serial).toStdWString();
}

// Stores path without copying it, so the caller decides who owns it: hid_enumerate() passes a
// malloc copy that is freed with the list, hid_get_device_info() the string inside the handle. The
// serial, manufacturer and product strings are left for the caller to set.
void fill_info(hid_device_info *info, int interface, unsigned short usage_page, unsigned short usage, char *path)
{
    info->path = path;
    info->vendor_id = emu::kVendorId;
    info->product_id = emu::kProductId;
    info->release_number = 0x0100;
    info->usage_page = usage_page;
    info->usage = usage;
    info->interface_number = interface;
    info->bus_type = HID_API_BUS_USB;
    info->next = nullptr;
}

// Opens what is listed now as `entry` (nullptr: nothing is; the failure
// goes to `first`).
hid_device *open_entry(Model &first, const Listed *entry)
{
    Model &m = entry ? *entry->model : first;
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    if (!entry || m.config.open_fails) {
        m.global_error = L"Failed to open a device with path";
        m.add_log(LogEntry::Event, nullptr, QByteArray(), QStringLiteral("open failed"));
        return nullptr;
    }
    auto *dev = new hid_device_;
    // The handle copies what it needs, because the entry lives in the caller's list and is gone
    // after the call. Its path and serial are thereby fixed at the time of opening.
    dev->interface = entry->interface;
    dev->second_receiver = entry->second_receiver;
    dev->collection = entry->collection;
    dev->info_path = entry->path;
    dev->info_serial = serial_of(m, entry->second_receiver);
    dev->usage_page = entry->usage_page;
    dev->usage = entry->usage;
    m.handles.insert(dev);
    ++m.opens;
    m.global_error = L"Success";
    m.add_log(LogEntry::Event, dev, QByteArray(), QStringLiteral("open"));
    m.deliver_at_open(dev);
    return dev;
}

bool valid(Model &m, hid_device *dev)
{
    // Only the pointer value is looked up and dev is not read, so a handle that was already closed
    // can be tested here. The error goes to global_error because there is no handle to keep it.
    if (m.handles.count(dev))
        return true;
    m.global_error = L"Invalid handle";
    return false;
}

// Returns -1 in both cases. The difference is where the text goes: to the handle's own error or,
// for an unknown handle, to global_error through valid().
int refuse(Model &m, hid_device *dev, const wchar_t *what)
{
    if (valid(m, dev))
        dev->error = what;
    return -1;
}

} // namespace

int HID_API_EXPORT HID_API_CALL hid_init(void)
{
    Model &m = Model::get();
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    // Counted before the failure check, so failed calls are included.
    ++m.init_calls;
    if (m.config.init_fails) {
        m.global_error = L"Failed to initialize the HID library";
        return -1;
    }
    m.global_error = L"Success";
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_exit(void)
{
    Model &m = Model::get();
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    // Open handles and lists stay as they are; the call is only counted.
    ++m.exit_calls;
    return 0;
}

struct hid_device_info HID_API_EXPORT *HID_API_CALL hid_enumerate(unsigned short vendor_id, unsigned short product_id)
{
    Model &m = Model::get();
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    const bool match = (vendor_id == 0 || vendor_id == emu::kVendorId)
                       && (product_id == 0 || product_id == emu::kProductId);
    const std::vector<Listed> entries = match ? whole_listing() : std::vector<Listed>();
    // Ids that do not fit and an empty bus give the same result: null and an error text, with no
    // enumeration counted.
    if (entries.empty()) {
        m.global_error = L"No HID devices with requested VID/PID found in the system.";
        return nullptr;
    }
    hid_device_info *head = nullptr;
    hid_device_info *tail = nullptr;
    for (const Listed &entry : entries) {
        auto *info = new hid_device_info();
        // In hidapi -1 stands for an unknown interface number. The first receiver's setting covers
        // the entire list, and the number can still be read from the path.
        fill_info(info, m.config.numbered_interfaces ? entry.interface : -1, entry.usage_page, entry.usage,
                  copy(entry.path));
        const std::wstring serial = serial_of(*entry.model, entry.second_receiver);
        info->serial_number = serial.empty() ? nullptr : wide_copy(serial.c_str());
        info->manufacturer_string = wide_copy(kManufacturer);
        info->product_string = wide_copy(kProduct);
        if (tail)
            tail->next = info;
        else
            head = info;
        tail = info;
    }
    // Only the head is registered, so hid_free_enumeration() must get exactly this pointer.
    m.lists.insert(head);
    ++m.enumerations;
    m.global_error = L"Success";
    return head;
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info *devs)
{
    if (!devs)
        return;
    Model &m = Model::get();
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    // A pointer into the middle of a list, or a list that was freed before, is not found here, so
    // it is recorded as a violation and nothing is released.
    if (!m.lists.erase(devs)) {
        m.violation(QStringLiteral("hid_free_enumeration of a list that hid_enumerate did not hand out"));
        return;
    }
    ++m.enumerations_freed;
    while (devs) {
        // Read before the node is deleted. The nodes come from new and their strings from malloc,
        // hence the two ways of releasing them.
        hid_device_info *next = devs->next;
        std::free(devs->path);
        std::free(devs->serial_number);
        std::free(devs->manufacturer_string);
        std::free(devs->product_string);
        delete devs;
        devs = next;
    }
}

HID_API_EXPORT hid_device *HID_API_CALL hid_open(unsigned short vendor_id, unsigned short product_id,
                                                const wchar_t *serial_number)
{
    Model &m = Model::get();
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    // A device without a serial number never matches one.
    const auto has_serial = [&](const Listed &entry) {
        // Runs only with a serial_number that is not null, since the loop below tests that first.
        const std::wstring serial = serial_of(*entry.model, entry.second_receiver);
        return !serial.empty() && serial == serial_number;
    };
    const bool ids = (vendor_id == 0 || vendor_id == emu::kVendorId)
                     && (product_id == 0 || product_id == emu::kProductId);
    const std::vector<Listed> entries = ids ? whole_listing() : std::vector<Listed>();
    // Like hidapi: the first listed entry with that serial number.
    for (const Listed &entry : entries)
        if (!serial_number || has_serial(entry))
            return open_entry(m, &entry);
    // Reached when no entry fitted. Wrong ids or a serial that nothing carries count as a device
    // not found. With fitting ids and no serial the listing must have been empty, and open_entry()
    // reports and logs a failed open instead.
    if (!ids || serial_number) {
        m.global_error = L"Device not found";
        return nullptr;
    }
    return open_entry(m, nullptr);
}

HID_API_EXPORT hid_device *HID_API_CALL hid_open_path(const char *path)
{
    Model &m = Model::get();
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    // The first entry listed with that path: collections that share a path
    // open the same interface.
    const std::vector<Listed> entries = whole_listing();
    for (const Listed &entry : entries)
        if (path && entry.path == path)
            return open_entry(m, &entry);
    return open_entry(m, nullptr);
}

int HID_API_EXPORT HID_API_CALL hid_write(hid_device *dev, const unsigned char *data, size_t length)
{
    return model_of(dev).write(dev, data, length);
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device *dev, unsigned char *data, size_t length, int milliseconds)
{
    // Any negative timeout becomes -1, the value hid_read() also passes for a blocking handle.
    return model_of(dev).read(dev, data, length, milliseconds < 0 ? -1 : milliseconds);
}

int HID_API_EXPORT HID_API_CALL hid_read(hid_device *dev, unsigned char *data, size_t length)
{
    Model &m = model_of(dev);
    int wait = -1;
    {
        std::lock_guard<std::recursive_mutex> lock(m.mutex);
        if (!valid(m, dev))
            return -1;
        // The mode is read under the lock, which is dropped before the read. A blocking read may
        // wait a long time, and with the mutex still held here no other thread could close the
        // handle meanwhile.
        wait = dev->nonblocking ? 0 : -1;
    }
    return m.read(dev, data, length, wait);
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device *dev, int nonblock)
{
    Model &m = model_of(dev);
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    if (!valid(m, dev))
        return -1;
    dev->nonblocking = nonblock != 0;
    m.add_log(LogEntry::Event, dev, QByteArray(), QStringLiteral("nonblocking %1").arg(nonblock != 0 ? 1 : 0));
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_send_feature_report(hid_device *dev, const unsigned char *, size_t)
{
    Model &m = model_of(dev);
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    return refuse(m, dev, L"Feature reports are not supported by this device");
}

int HID_API_EXPORT HID_API_CALL hid_get_feature_report(hid_device *dev, unsigned char *, size_t)
{
    Model &m = model_of(dev);
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    return refuse(m, dev, L"Feature reports are not supported by this device");
}

int HID_API_EXPORT HID_API_CALL hid_get_input_report(hid_device *dev, unsigned char *, size_t)
{
    Model &m = model_of(dev);
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    return refuse(m, dev, L"Input report requests are not supported by this device");
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device *dev)
{
    if (!dev)
        return;
    Model &m = model_of(dev);
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    // Erased by pointer value before dev is touched, so a second close of the same handle records
    // a violation instead of deleting it twice.
    if (!m.handles.erase(dev)) {
        m.violation(QStringLiteral("hid_close of a handle that is not open"));
        return;
    }
    // A stale handle is still deleted below, but its close is neither counted nor logged.
    if (!dev->stale) {
        ++m.closes;
        m.add_log(LogEntry::Event, dev, QByteArray(), QStringLiteral("close"));
    }
    delete dev;
}

namespace {

int string_reply(hid_device *dev, wchar_t *string, size_t maxlen, const wchar_t *value)
{
    Model &m = model_of(dev);
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    if (!valid(m, dev))
        return -1;
    if (dev->dead) {
        return -1;
    }
    if (!string || maxlen == 0) {
        dev->error = L"Invalid argument";
        return -1;
    }
    // wcsncpy() writes no terminator when the value fills the buffer, so the last place is set by
    // hand. With maxlen 4, "a4471 receiver" arrives cut to "a44", and the call still returns 0.
    std::wcsncpy(string, value, maxlen);
    string[maxlen - 1] = L'\0';
    return 0;
}

} // namespace

int HID_API_EXPORT_CALL hid_get_manufacturer_string(hid_device *dev, wchar_t *string, size_t maxlen)
{
    return string_reply(dev, string, maxlen, kManufacturer);
}

int HID_API_EXPORT_CALL hid_get_product_string(hid_device *dev, wchar_t *string, size_t maxlen)
{
    return string_reply(dev, string, maxlen, kProduct);
}

int HID_API_EXPORT_CALL hid_get_serial_number_string(hid_device *dev, wchar_t *string, size_t maxlen)
{
    // The serial number of the receiver the handle was opened on (empty when
    // it has none).
    std::wstring serial;
    {
        // Copied under the lock, because string_reply() takes the lock anew and another thread may
        // close the handle in between. An unknown handle leaves the serial empty here and is
        // turned down by string_reply().
        Model &m = model_of(dev);
        std::lock_guard<std::recursive_mutex> lock(m.mutex);
        if (m.handles.count(dev))
            serial = dev->info_serial;
    }
    return string_reply(dev, string, maxlen, serial.c_str());
}

struct hid_device_info HID_API_EXPORT *HID_API_CALL hid_get_device_info(hid_device *dev)
{
    Model &m = model_of(dev);
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    if (!valid(m, dev))
        return nullptr;
    // Built at the first call and kept in the handle, so later calls return the same pointer. It
    // is not in lists, so passing it to hid_free_enumeration() is recorded as a violation. Its
    // path points into info_path, which must not change while info exists.
    if (!dev->info) {
        dev->info.reset(new hid_device_info());
        fill_info(dev->info.get(), dev->interface, dev->usage_page, dev->usage, &dev->info_path[0]);
        // The strings stay owned by this library.
        dev->info->serial_number =
            dev->info_serial.empty() ? nullptr : const_cast<wchar_t *>(dev->info_serial.c_str());
        dev->info->manufacturer_string = const_cast<wchar_t *>(kManufacturer);
        dev->info->product_string = const_cast<wchar_t *>(kProduct);
    }
    return dev->info.get();
}

int HID_API_EXPORT_CALL hid_get_indexed_string(hid_device *dev, int, wchar_t *, size_t)
{
    Model &m = model_of(dev);
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    return refuse(m, dev, L"Indexed strings are not supported by this device");
}

HID_API_EXPORT const wchar_t *HID_API_CALL hid_error(hid_device *dev)
{
    Model &m = model_of(dev);
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    // The returned text belongs to the model or the handle, so it lasts only until that error is
    // set again or the handle is closed. An unknown handle gets a fixed text, and global_error is
    // left alone.
    if (!dev)
        return m.global_error.c_str();
    if (!m.handles.count(dev))
        return L"Invalid handle";
    return dev->error.c_str();
}

HID_API_EXPORT const struct hid_api_version *HID_API_CALL hid_version(void)
{
    // Static, so the returned pointer stays usable after the call.
    static const hid_api_version version = {HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH};
    return &version;
}

HID_API_EXPORT const char *HID_API_CALL hid_version_str(void) { return HID_API_VERSION_STR; }
