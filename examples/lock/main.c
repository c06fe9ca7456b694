/* A program that writes a slot beside devcfg runs without undoing theirs, or they its write:
 * it holds the lock devcfg takes on a descriptor of the control node around its calls of the
 * library, and takes it in devcfg's order, so that a stream of readers cannot keep it out:
 *
 *   1. it marks that a writer waits: a shared record lock (F_OFD_SETLK, F_RDLCK) on byte 0 of
 *      the node, which devcfg's reads look for and wait behind;
 *   2. it takes an exclusive flock(), trying every 2 ms for at most WAIT_SECONDS;
 *   3. it drops the mark once it has the flock, makes its calls, and closes the descriptor,
 *      which releases the lock (as the end of the process does, however it ends).
 *
 * A program that only reads sets no mark: while F_OFD_GETLK finds one (a writer waits), it
 * waits too, then takes flock(LOCK_SH).
 *
 *   devcfg_lock_example SLOT NAME VALUE...
 *
 * Exit status: 0 written, 1 the lock was not had in time or the write failed, 2 bad input.
 */
#define _GNU_SOURCE
#define _FILE_OFFSET_BITS 64 /* F_OFD_ locks take 64-bit offsets on 32-bit systems too */
#include <cfgdevparam.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#define NODE "/dev/qv_rpmb_ctl"
#define WAIT_SECONDS 5

/* The whole of TEXT as a decimal integer from MIN to MAX, as devcfg takes it: "12abc", "",
 * " 1", "+1" and "1e3" are not. */
static int parse_int(const char *text, long long min, long long max, int *out)
{
    const char *digits = text[0] == '-' ? text + 1 : text;
    char *end = NULL;
    errno = 0;
    long long value = strtoll(text, &end, 10);
    if (*digits < '0' || *digits > '9' || errno != 0 || *end != '\0' || value < min || value > max)
        return -1;
    *out = (int)value;
    return 0;
}

static int set_mark(int fd, short type)
{
    struct flock mark;
    memset(&mark, 0, sizeof(mark));
    mark.l_type = type;
    mark.l_whence = SEEK_SET;
    mark.l_start = 0;
    mark.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &mark);
}

/* The exclusive lock on FD within WAIT_SECONDS: 0, or -1 with errno (EWOULDBLOCK: not in time). */
static int lock_for_writing(int fd)
{
    int marked = set_mark(fd, F_RDLCK) == 0; /* where the node takes no record locks: the flock alone */
    struct timespec start, now;
    const struct timespec pause = {0, 2 * 1000 * 1000};
    int result;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        result = flock(fd, LOCK_EX | LOCK_NB);
        if (result == 0 || (errno != EWOULDBLOCK && errno != EINTR))
            break;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec >= WAIT_SECONDS) {
            errno = EWOULDBLOCK;
            break;
        }
        nanosleep(&pause, NULL);
    }
    if (marked) {
        int saved = errno;
        set_mark(fd, F_UNLCK);
        errno = saved;
    }
    return result;
}

int main(int argc, char **argv)
{
    int values[DEVCFG_MAX_INTPARAMS];
    int count = argc - 3;
    int slot = 0;
    if (count < 1 || count > DEVCFG_MAX_INTPARAMS) {
        fprintf(stderr, "usage: devcfg_lock_example SLOT NAME VALUE... (1 to 7 values)\n");
        return 2;
    }
    if (parse_int(argv[1], 0, DEVCFG_SLOT_COUNT - 1, &slot) != 0) {
        fprintf(stderr, "devcfg_lock_example: SLOT must be a number from 0 to %d, not '%s'\n", DEVCFG_SLOT_COUNT - 1, argv[1]);
        return 2;
    }
    if (strlen(argv[2]) > DEVCFG_NAME_LEN) {
        fprintf(stderr, "devcfg_lock_example: NAME must be at most %d bytes (the library would cut it)\n", DEVCFG_NAME_LEN);
        return 2;
    }
    for (int i = 0; i < count; ++i) {
        if (parse_int(argv[3 + i], INT_MIN, INT_MAX, &values[i]) != 0) {
            fprintf(stderr, "devcfg_lock_example: VALUE must be a signed 32-bit integer, not '%s'\n", argv[3 + i]);
            return 2;
        }
    }

    int lock = open(NODE, O_RDWR | O_CLOEXEC);
    if (lock < 0) {
        perror("devcfg_lock_example: opening " NODE);
        return 1;
    }
    if (lock_for_writing(lock) != 0) {
        if (errno == EWOULDBLOCK)
            fprintf(stderr, "devcfg_lock_example: another program holds the lock on " NODE " (waited %d s)\n", WAIT_SECONDS);
        else
            perror("devcfg_lock_example: locking " NODE);
        close(lock);
        return 1;
    }
    int result = write_dev_params(slot, argv[2], count, values);
    close(lock); /* releases the lock */
    return result < 0 ? 1 : 0;
}
