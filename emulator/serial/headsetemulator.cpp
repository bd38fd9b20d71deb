/*
 * Plays a serial headset on the master side of a pseudo-terminal, for a program that opens the
 * slave side. A pump pass appends what the master holds to the input buffer, cuts complete BB DD
 * requests out of it, and logs them. A request with a right checksum picks a scripted response,
 * whose chunks join the pending list with a due time. The pass ends by writing the chunks due by
 * then. No timer is set here, so a delayed chunk leaves at the first pump at or after its due
 * time.
 */
#include "headsetemulator.h"

#include "utilities/clock.h"

#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Unlocked, so emulators have to be created, pumped and destroyed on one thread.
QList<HeadsetEmulator *> &alive()
{
    static QList<HeadsetEmulator *> list;
    return list;
}

// Serves both directions: over a frame without its last byte it gives the checksum, over a whole
// correct frame it gives 0. For BB DD 07 00 00 the result is 61, and including that 61 brings it
// to 0.
char xor_of(const QByteArray &bytes)
{
    char x = 0;
    for (char c : bytes)
        x ^= c;
    return x;
}

// How long a write may take to reach the slave side before we give up
// waiting for it (it then arrives whenever the kernel delivers it).
const int arrival_wait_ms = 2000;

} // namespace

HeadsetEmulator::HeadsetEmulator(QObject *parent) : QObject(parent)
{
    // When openpty() fails, master and probe stay -1 and the object never joins the list, so
    // is_ready() is false and pump() returns at once.
    int m = -1;
    int s = -1;
    char name[256] = {};
    if (::openpty(&m, &s, name, nullptr, nullptr) != 0)
        return;

    // A serial line delivers bytes as they are: no echo, no line editing.
    termios t{};
    ::tcgetattr(s, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(s, TCSANOW, &t);

    ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
    ::fcntl(m, F_SETFD, FD_CLOEXEC);
    ::fcntl(s, F_SETFD, FD_CLOEXEC);
    master = m;
    probe = s;
    slave_path = QString::fromLocal8Bit(name);

    notifier = new QSocketNotifier(master, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] { pump(); });
    alive().append(this);
}

HeadsetEmulator::~HeadsetEmulator()
{
    alive().removeAll(this);
    unplug();
    if (probe >= 0)
        ::close(probe);
    probe = -1;
}

// May run twice, since the destructor calls it again. The notifier goes before the descriptor it
// watches is closed. Chunks not yet written are dropped, while scripts and logs stay.
void HeadsetEmulator::unplug()
{
    // The slave side stays held by our own descriptor until we are destroyed:
    // the pseudo-terminal's number cannot go to another process while a port
    // here may still hold its lock file.
    delete notifier;
    notifier = nullptr;
    if (master >= 0)
        ::close(master);
    master = -1;
    pending.clear();
}

void HeadsetEmulator::script(quint8 cmd, const QList<Response> &responses)
{
    scripts.insert(cmd, responses);
    // Scripting a command again starts over at the first response.
    answered.insert(cmd, 0);
}

void HeadsetEmulator::answer(quint8 cmd, const QByteArray &bytes, qint64 delay_us)
{
    Chunk c;
    c.bytes = bytes;
    c.delay_us = delay_us;
    script(cmd, {Response{c}});
}

void HeadsetEmulator::clear_script()
{
    scripts.clear();
    answered.clear();
}

void HeadsetEmulator::write_now(const QByteArray &bytes)
{
    // Goes straight to the line, ahead of chunks still pending.
    write_bytes(bytes);
}

void HeadsetEmulator::write_after(const QByteArray &bytes, qint64 delay_us)
{
    pending.append({Clock::now_us() + delay_us, bytes});
}

// Includes requests with a wrong checksum, because they are logged before the checksum decides on
// an answer.
QList<HeadsetEmulator::Request> HeadsetEmulator::requests(quint8 cmd) const
{
    QList<Request> out;
    for (const Request &r : log)
        if (r.cmd == cmd)
            out.append(r);
    return out;
}

void HeadsetEmulator::clear_log()
{
    // The unparsed input, the pending chunks and the script positions are kept, so a request
    // received in part still completes afterwards.
    log.clear();
    raw_input.clear();
    raw_output.clear();
}

int HeadsetEmulator::slave_open_count() const
{
    if (slave_path.isEmpty())
        return 0;
    const QString own = QString::number(probe);
    int n = 0;
    // QDir::System is needed for descriptors that link to devices, as the slave side does.
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);
    for (const QString &fd : fds) {
        if (fd == own)
            continue;
        const QString target = QFileInfo(QStringLiteral("/proc/self/fd/") + fd).symLinkTarget();
        if (target == slave_path)
            ++n;
    }
    return n;
}

QByteArray HeadsetEmulator::frame(quint8 cmd, const QByteArray &payload)
{
    QByteArray f;
    f.append(char(0xAA));
    f.append(char(0xDD));
    f.append(char(cmd));
    // Low byte first: 300 bytes give 2C 01. The field has 16 bits, so a payload may be at most
    // 65535 bytes.
    f.append(char(payload.size() & 0xFF));
    f.append(char((payload.size() >> 8) & 0xFF));
    f.append(payload);
    f.append(xor_of(f));
    return f;
}

QByteArray HeadsetEmulator::bad_frame(quint8 cmd, const QByteArray &payload)
{
    QByteArray f = frame(cmd, payload);
    // XOR with a nonzero value always changes the byte, so the checksum can never come out right
    // by chance.
    f[f.size() - 1] = char(f.at(f.size() - 1) ^ 0x5A);
    return f;
}

QByteArray HeadsetEmulator::device_info(const QByteArray &name, const QByteArray &app_ver,
                                        const QByteArray &hd_ver, const QByteArray &rtx_ver, quint8 type)
{
    QByteArray record;
    for (const QByteArray &text : {name, app_ver, hd_ver, rtx_ver}) {
        // Zero padding gives fixed offsets: "H1.0" takes 4 bytes and 12 zeros. A text of 16 bytes
        // or more leaves no zero at its end.
        QByteArray field = text.left(16);
        field.append(QByteArray(16 - field.size(), '\0'));
        record.append(field);
    }
    record.append(char(type));
    return record;
}

void HeadsetEmulator::pump_all()
{
    const QList<HeadsetEmulator *> list = alive();
    for (HeadsetEmulator *e : list)
        e->pump();
}

void HeadsetEmulator::pump()
{
    // A nested call would change the input and pending lists while the outer pass is still working
    // on them.
    if (in_pump || master < 0)
        return;
    in_pump = true;
    // Reading comes before writing so that a response without delay leaves in the same pass as its
    // request.
    read_master();
    parse_requests();
    write_due();
    in_pump = false;
}

void HeadsetEmulator::read_master()
{
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) {
            input.append(buf, int(n));
            raw_input.append(buf, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;  // EAGAIN: nothing more; EIO: no slave open at the moment
    }
}

void HeadsetEmulator::parse_requests()
{
    for (;;) {
        // Drop anything before a request's sync bytes.
        int start = -1;
        for (int i = 0; i + 1 < input.size(); ++i) {
            if (quint8(input.at(i)) == 0xBB && quint8(input.at(i + 1)) == 0xDD) {
                start = i;
                break;
            }
        }
        if (start < 0) {
            // A last BB may be the first half of a sync pair whose DD has not arrived yet.
            if (!input.isEmpty() && quint8(input.back()) == 0xBB)
                input = input.right(1);
            else
                input.clear();
            return;
        }
        input.remove(0, start);
        if (input.size() < 5)
            return;
        const quint16 len = quint16(quint8(input.at(3)) | (quint8(input.at(4)) << 8));
        // Two sync bytes, command, two length bytes and checksum make 6, so a payload of 3 needs 9
        // bytes. Until they are all there, the frame stays in the input for a later pass.
        const int total = len + 6;
        if (input.size() < total)
            return;
        Request r;
        r.time_us = Clock::now_us();
        r.cmd = quint8(input.at(2));
        r.len = len;
        r.payload = input.mid(5, len);
        r.raw = input.left(total);
        r.checksum_ok = xor_of(r.raw) == 0;
        input.remove(0, total);
        log.append(r);
        if (r.checksum_ok)
            respond(r);
    }
}

void HeadsetEmulator::respond(const Request &request)
{
    const auto it = scripts.constFind(request.cmd);
    if (it == scripts.constEnd() || it->isEmpty())
        return;
    int &n = answered[request.cmd];
    // With two responses, successive requests get index 0, 1, 1, and so on.
    const Response &response = it->at(std::min(n, int(it->size()) - 1));
    ++n;
    // Each delay counts from the request, not from the chunk before: delays of 1000 and 3000 put
    // the chunks 2000 us apart.
    for (const Chunk &c : response)
        pending.append({request.time_us + c.delay_us, c.bytes});
}

void HeadsetEmulator::write_due()
{
    const qint64 now = Clock::now_us();
    // Due chunks go out in the order they were scheduled.
    QByteArray out;
    for (int i = 0; i < pending.size();) {
        if (pending.at(i).due_us <= now) {
            out.append(pending.at(i).bytes);
            // The next chunk moves into this index, so i must not advance.
            pending.removeAt(i);
        } else {
            ++i;
        }
    }
    if (!out.isEmpty())
        write_bytes(out);
}

bool HeadsetEmulator::write_bytes(const QByteArray &bytes)
{
    if (master < 0 || bytes.isEmpty())
        return false;
    int done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += int(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            // The slave side is full (nobody reads it): wait a little for room.
            pollfd p{master, POLLOUT, 0};
            if (::poll(&p, 1, arrival_wait_ms) <= 0)
                return false;
        } else {
            return false;
        }
    }
    // Reached only when the master took every byte; a write given up halfway is not recorded.
    raw_output.append(bytes);
    // Wait until the bytes can be read on the slave side.
    pollfd p{probe, POLLIN, 0};
    ::poll(&p, 1, arrival_wait_ms);
    return true;
}
