// The one holder of a file descriptor in devcfg and the simulated control node, after AOSP's
// android::base::unique_fd: it closes what it holds when it goes out of scope, and only one
// holder owns a descriptor at a time. Headers only (devcfg_result's folder, common/).
#ifndef DEVCFG_UNIQUE_FD_H
#define DEVCFG_UNIQUE_FD_H

#include <unistd.h>

namespace devcfg_base {

class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    ~unique_fd() { reset(); }
    unique_fd(unique_fd &&other) noexcept : fd_(other.release()) {}
    unique_fd &operator=(unique_fd &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    unique_fd(const unique_fd &) = delete;
    unique_fd &operator=(const unique_fd &) = delete;

    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

    // Gives up the descriptor without closing it.
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // Closes the descriptor held, if any (a close is not retried: on Linux the descriptor is
    // gone even when close() reports EINTR), and holds `fd` instead.
    void reset(int fd = -1)
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace devcfg_base

#endif  // DEVCFG_UNIQUE_FD_H
