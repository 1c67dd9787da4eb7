/*
 * Forks a child that opens and exclusively locks a device, reports the outcome over one pipe and
 * then blocks on a second until the destructor closes it. The constructor returns only once the
 * lock is held.
 */
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace test {

// Another program holding a port: a child process that opens and locks the device.
class HeldPort {
  public:
    explicit HeldPort(const std::string& path) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
            // LOCK_NB makes a device locked elsewhere give '0' at once, so the constructor throws
            // instead of hanging.
            const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
            (void)!::write(ready[1], &ok, 1);
            char b;
            (void)!::read(release[0], &b, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char ok = '0';
        (void)!::read(ready[0], &ok, 1);
        ::close(ready[0]);
        if (ok != '1') throw std::runtime_error("the child could not hold the port");
    }
    // Closing the pipe ends the child's read and so the child; waiting for its exit means the lock
    // is gone on return.
    ~HeldPort() {
        ::close(release_);
        ::waitpid(child_, nullptr, 0);
    }

  private:
    pid_t child_ = -1;
    int release_ = -1;
};

}  // namespace test
