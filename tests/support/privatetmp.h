#ifndef PRIVATETMP_H
#define PRIVATETMP_H

// Puts the test process, and every process it starts, in a mount namespace of
// its own with an empty /tmp (test helper, Linux). There the machine's
// single-copy lock (/tmp/a4471_upgrader.lock) and the X displays' sockets are
// the test's own: copies of the program that it starts at once meet no copy
// of another test, worktree or user, and leave nothing behind.
//
// Call it first thing in main(), before any thread is started (a user
// namespace, needed when not root, takes a process of one thread):
//
//   int main(int argc, char **argv)
//   {
//       const PrivateTmp tmp = PrivateTmp::enter();
//       QApplication app(argc, argv);
//       ...
//
// When the system allows no namespace (no root and no user namespaces),
// nothing changes and ok is false: the test shares the machine's /tmp.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

struct PrivateTmp
{
    bool ok = false;
    // True when the processes started are root on the machine (not only in
    // a user namespace of their own), and so may be started as another user.
    bool real_root = false;
    // Why there is no private /tmp.
    std::string why;

    static PrivateTmp enter()
    {
        PrivateTmp result;
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        result.real_root = uid == 0;
        if (::unshare(CLONE_NEWNS) != 0) {
            // Not root: a user namespace of our own, in which we are root.
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                return result.failed("unshare");
            result.real_root = false;
            if (!write_file("/proc/self/setgroups", "deny") ||
                !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
                return result.failed("user namespace map");
        }
        // Nothing mounted here may reach the machine's own mounts.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return result.failed("private mounts");
        // The test's own tree may live below /tmp (a clone built there): the
        // folders of /tmp that hold the test program and its working folder
        // stay in view, bound from the machine's /tmp into the new one.
        const std::string keep[] = {top_of_tmp(read_link("/proc/self/exe")), top_of_tmp(working_folder())};
        const int old_tmp = ::open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
            if (old_tmp >= 0)
                ::close(old_tmp);
            return result.failed("tmpfs on /tmp");
        }
        for (const std::string &name : keep) {
            if (name.empty() || old_tmp < 0)
                continue;
            const std::string from = "/proc/self/fd/" + std::to_string(old_tmp) + "/" + name;
            const std::string to = "/tmp/" + name;
            if (::mkdir(to.c_str(), 0700) != 0 && errno != EEXIST)
                continue;
            ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr);
        }
        if (old_tmp >= 0)
            ::close(old_tmp);
        result.ok = true;
        return result;
    }

private:
    static std::string read_link(const char *path)
    {
        char buffer[4096];
        const ssize_t n = ::readlink(path, buffer, sizeof(buffer) - 1);
        return n > 0 ? std::string(buffer, size_t(n)) : std::string();
    }
    static std::string working_folder()
    {
        char buffer[4096];
        return ::getcwd(buffer, sizeof(buffer)) ? std::string(buffer) : std::string();
    }
    // "clean" for "/tmp/clean/build/tests/…"; empty for a path not below /tmp.
    static std::string top_of_tmp(const std::string &path)
    {
        const std::string tmp = "/tmp/";
        if (path.compare(0, tmp.size(), tmp) != 0)
            return std::string();
        const std::string rest = path.substr(tmp.size());
        return rest.substr(0, rest.find('/'));
    }

    PrivateTmp &failed(const char *what)
    {
        why = std::string(what) + ": " + std::strerror(errno);
        return *this;
    }

    static bool write_file(const char *path, const std::string &text)
    {
        const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        ::close(fd);
        return ok;
    }
};

#endif // PRIVATETMP_H
