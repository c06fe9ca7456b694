/* Runs a program in the guest of scripts/vm, as root or as another user, and tells a failure to
 * start it apart from the program's own exit status.
 *
 *   vm_exec UID FAILURE_FILE PROGRAM [ARG...]
 *
 * UID "-" keeps the caller's identity; a number drops to that user and group with no
 * supplementary groups. When PROGRAM cannot be started, the reason goes to FAILURE_FILE
 * (which the program never sees) and the exit status is 125; otherwise PROGRAM replaces this
 * process and its exit status is the run's. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int failure_fd = -1;

static int fail(const char *what, const char *program)
{
    char line[512];
    const int n = snprintf(line, sizeof line, "%s %s: %s\n", what, program, strerror(errno));
    if (n > 0 && write(failure_fd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1) < 0) {
        perror("vm_exec");
    }
    return 125;
}

static int parse_id(const char *text, unsigned long *id)
{
    char *end = NULL;
    errno = 0;
    *id = strtoul(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && *id < 65536 && text[0] != '-';
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: vm_exec UID FAILURE_FILE PROGRAM [ARG...]\n");
        return 125;
    }
    failure_fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (failure_fd < 0) {
        perror(argv[2]);
        return 125;
    }
    if (strcmp(argv[1], "-") != 0) {
        unsigned long id;
        if (!parse_id(argv[1], &id)) {
            errno = EINVAL;
            return fail("bad user id for", argv[3]);
        }
        if (setgroups(0, NULL) != 0 || setgid((gid_t)id) != 0 || setuid((uid_t)id) != 0) {
            return fail("cannot switch to the user to run", argv[3]);
        }
    }
    execvp(argv[3], argv + 3);
    return fail("cannot run", argv[3]);
}
