// The window's start-up beside a minimal Qt main window of the same size:
// from the moment the process is started to the window's first show and to
// the end of its first frame, with the CPU time and peak memory at that
// frame. Both programs run in turn, in a folder with the sample settings and
// firmware file, and end at their first frame (startup_probe.cpp): on the
// offscreen platform, whose one screen (800 x 600) makes our window fit
// itself to a small screen, and on an X display of 1920 x 1080 (a virtual
// one, when Xvfb is there), where it keeps its design size. The goal: ours
// within 2 x the minimal window's wall time, to the show and to the frame.
//
//   bench_window_startup [pairs]     (25 by default, for each display)

#include "../benchcommon.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Run
{
    double show_ms = 0;
    double frame_ms = 0;
    double cpu_ms = 0;
    double peak_mib = 0;
};

long long monotonic_ns()
{
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Starts `program` on the platform named and reads its probe's line.
bool run_once(const std::string &program, const char *platform, Run *run, std::string *error)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        *error = "pipe failed";
        return false;
    }
    const long long started = monotonic_ns();
    const pid_t pid = fork();
    if (pid < 0) {
        *error = "fork failed";
        return false;
    }
    if (pid == 0) {
        dup2(pipe_fds[1], 3);
        if (pipe_fds[0] != 3)
            close(pipe_fds[0]);
        if (pipe_fds[1] != 3)
            close(pipe_fds[1]);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execl(program.c_str(), program.c_str(), "-platform", platform, static_cast<char *>(nullptr));
        _exit(127);
    }
    close(pipe_fds[1]);
    std::string line;
    char buffer[256];
    pollfd pfd {pipe_fds[0], POLLIN, 0};
    const long long deadline = started + 20LL * 1000000000LL;
    for (;;) {
        const long long left_ms = (deadline - monotonic_ns()) / 1000000;
        if (left_ms <= 0 || poll(&pfd, 1, static_cast<int>(left_ms)) <= 0)
            break;
        const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        line.append(buffer, static_cast<size_t>(n));
        if (line.find('\n') != std::string::npos)
            break;
    }
    close(pipe_fds[0]);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);

    long long show_ns = 0, frame_ns = 0, show_cpu = 0, frame_cpu = 0;
    long peak_kib = 0;
    if (std::sscanf(line.c_str(), "%lld %lld %lld %lld %ld", &show_ns, &frame_ns, &show_cpu, &frame_cpu, &peak_kib) != 5) {
        *error = program + ": no first frame within 20 s (another copy running? the machine lock is under /tmp)";
        return false;
    }
    run->show_ms = (show_ns - started) / 1e6;
    run->frame_ms = (frame_ns - started) / 1e6;
    run->cpu_ms = frame_cpu / 1e6;
    run->peak_mib = peak_kib / 1024.0;
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Figures
{
    double show_ms, frame_ms, cpu_ms, peak_mib;
};

Figures medians(const std::vector<Run> &runs)
{
    std::vector<double> show, frame, cpu, peak;
    for (const Run &r : runs) {
        show.push_back(r.show_ms);
        frame.push_back(r.frame_ms);
        cpu.push_back(r.cpu_ms);
        peak.push_back(r.peak_mib);
    }
    return {median(show), median(frame), median(cpu), median(peak)};
}

// A display number that no X server takes, here or beyond this /tmp: an
// abstract socket's name (Linux) is shared by every /tmp of the machine.
int free_display_number()
{
    std::string taken;
    if (FILE *f = std::fopen("/proc/net/unix", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, f))
            taken += line;
        std::fclose(f);
    }
    for (int n = 200; n < 1000; ++n) {
        const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
        if (taken.find(name + "\n") == std::string::npos && taken.find(name + " ") == std::string::npos &&
            access(name.c_str(), F_OK) != 0 && access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) != 0)
            return n;
    }
    return -1;
}

bool accepts(const std::string &path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const bool connected = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// A virtual X display of 1920 x 1080 for the run's length, or none.
class VirtualDisplay
{
public:
    VirtualDisplay()
    {
        const int number = free_display_number();
        if (number < 0)
            return;
        const std::string display = ":" + std::to_string(number);
        pid = fork();
        if (pid == 0) {
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
            // -noreset: a server that resets as its last client leaves refuses
            // the next one for a moment.
            execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset",
                   static_cast<char *>(nullptr));
            _exit(127);
        }
        if (pid < 0)
            return;
        // Up once its socket takes a connection (it is there a little before).
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        for (int i = 0; i < 100; ++i) {
            if (accepts(socket)) {
                name = display;
                return;
            }
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return;
            }
            usleep(100000);
        }
    }
    ~VirtualDisplay()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    const std::string &display() const { return name; }

private:
    pid_t pid = -1;
    std::string name;
};

void print_table(const char *title, int pairs, const Figures &o, const Figures &m)
{
    std::printf("%s, %d runs each in turn, medians from the process's start\n", title, pairs);
    std::printf("  %-16s %10s %14s %14s %12s\n", "", "to show", "to 1st frame", "CPU at frame", "peak memory");
    std::printf("  %-16s %7.1f ms %11.1f ms %11.1f ms %8.1f MiB\n", "a4471_upgrader", o.show_ms, o.frame_ms, o.cpu_ms,
                o.peak_mib);
    std::printf("  %-16s %7.1f ms %11.1f ms %11.1f ms %8.1f MiB\n", "minimal window", m.show_ms, m.frame_ms, m.cpu_ms,
                m.peak_mib);
    const double show_ratio = o.show_ms / m.show_ms;
    const double frame_ratio = o.frame_ms / m.frame_ms;
    std::printf("  ratio            %7.2f x %11.2f x %11.2f x %8.2f x   (goal: show and frame <= 2 x) %s\n", show_ratio,
                frame_ratio, o.cpu_ms / m.cpu_ms, o.peak_mib / m.peak_mib,
                show_ratio <= 2.0 && frame_ratio <= 2.0 ? "met" : "MISSED");
}

// Both programs in turn on one platform; false when one gave no figures.
bool compare(const char *title, const char *platform, int pairs, const std::string &ours, const std::string &minimal)
{
    std::vector<Run> our_runs, minimal_runs;
    std::string error;
    // One of each first, not counted: the files come into the page cache.
    Run warm;
    if (!run_once(ours, platform, &warm, &error) || !run_once(minimal, platform, &warm, &error)) {
        std::printf("%s\n", error.c_str());
        return false;
    }
    for (int i = 0; i < pairs; ++i) {
        // Each pair in the other order, so that neither always follows the other.
        for (int k = 0; k < 2; ++k) {
            const bool our_turn = (i + k) % 2 == 0;
            Run run;
            if (!run_once(our_turn ? ours : minimal, platform, &run, &error)) {
                std::printf("%s\n", error.c_str());
                return false;
            }
            (our_turn ? our_runs : minimal_runs).push_back(run);
        }
    }
    print_table(title, pairs, medians(our_runs), medians(minimal_runs));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 25;
    QCoreApplication app(argc, argv);
    const std::string here = QCoreApplication::applicationDirPath().toStdString();
    const std::string ours = here + "/programs/bench_startup_window";
    const std::string minimal = here + "/programs/bench_startup_minimal";

    QTemporaryDir folder;
    if (!folder.isValid() ||
        !bench::copy_files(QStringLiteral(A4471_SAMPLE_INI_DIR), folder.filePath(QStringLiteral("ini"))) ||
        !QDir::setCurrent(folder.path())) {
        std::printf("cannot set up the program's folder\n");
        return 1;
    }

    if (!compare("window start-up, offscreen (an 800 x 600 screen)", "offscreen", pairs, ours, minimal))
        return 1;
    const VirtualDisplay x;
    if (x.display().empty()) {
        std::printf("window start-up on an X display: skipped, Xvfb could not be started\n");
        return 0;
    }
    setenv("DISPLAY", x.display().c_str(), 1);
    std::printf("\n");
    return compare("window start-up, X display 1920 x 1080 (Xvfb)", "xcb", pairs, ours, minimal) ? 0 : 1;
}
