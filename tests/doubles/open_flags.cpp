/*
 * Sorts open() flags into those that carry a mode and those that don't.
 */
#include "open_flags.h"

#include <fcntl.h>

namespace devcfg_test {

bool open_needs_mode(int flags)
{
#ifdef O_TMPFILE
    // O_TMPFILE includes O_DIRECTORY's bit, so a plain nonzero test would also match directory
    // opens.
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        return true;
    }
#endif
    return (flags & O_CREAT) != 0;
}

}  // namespace devcfg_test
