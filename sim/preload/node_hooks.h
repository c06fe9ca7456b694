// Puts open, ioctl and close on the RPMB control node in front of libc, for programs that stand
// in for the driver: the simulated node (a preload library) and the tests' fake driver. Opening
// the node path and every call on a descriptor that the user claims go to the user's handlers;
// every other path and descriptor goes to the real call unchanged.
//
// The hooks define every variant that <fcntl.h> and <sys/ioctl.h> may redirect a caller to:
// open, open64, __open_2, __open64_2 (_FILE_OFFSET_BITS=64, _FORTIFY_SOURCE), ioctl and
// __ioctl_time64 (_TIME_BITS=64 on 32-bit ARM), and close.
#ifndef DEVCFG_NODE_HOOKS_H
#define DEVCFG_NODE_HOOKS_H

namespace node_hooks {

// Defined by the user of the hooks, once per program or preload library.
int open_node(const char *path, int flags);  // a descriptor, or -1 with errno set
bool is_node_fd(int fd);
int ioctl_node(int fd, unsigned long request, void *arg);
int close_node(int fd);

// The libc calls behind the hooks, for the user's own files and descriptors.
int real_open(const char *path, int flags, unsigned mode);
int real_close(int fd);

// True when open() takes a mode argument with these flags (O_CREAT or O_TMPFILE).
bool open_needs_mode(int flags);

}  // namespace node_hooks

#endif  // DEVCFG_NODE_HOOKS_H
