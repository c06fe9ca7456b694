/* A program that writes a slot beside devcfg runs without undoing theirs, or they its write:
 * it holds the lock devcfg takes, an exclusive flock() on a descriptor of the control node,
 * around its calls of the library (LOCK_SH is enough around reads only). Closing the
 * descriptor, or the end of the process, releases it.
 *
 *   devcfg_lock_example SLOT NAME VALUE...
 */
#include <cfgdevparam.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    int values[DEVCFG_MAX_INTPARAMS];
    int count = argc - 3;
    if (count < 1 || count > DEVCFG_MAX_INTPARAMS) {
        fprintf(stderr, "usage: devcfg_lock_example SLOT NAME VALUE... (1 to 7 values)\n");
        return 2;
    }
    for (int i = 0; i < count; ++i)
        values[i] = atoi(argv[3 + i]);

    int lock = open("/dev/qv_rpmb_ctl", O_RDWR | O_CLOEXEC);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        perror("devcfg_lock_example: locking /dev/qv_rpmb_ctl");
        return 1;
    }
    int result = write_dev_params(atoi(argv[1]), argv[2], count, values);
    close(lock); /* releases the lock */
    return result < 0 ? 1 : 0;
}
