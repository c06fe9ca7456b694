// Kept apart from the hooks, which must not include <fcntl.h>.
#include "node_hooks.h"

#include <fcntl.h>

bool node_hooks::open_needs_mode(int flags)
{
#ifdef O_TMPFILE
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        return true;
    }
#endif
    return (flags & O_CREAT) != 0;
}
