#ifndef DEVCFG_TEST_OPEN_FLAGS_H
#define DEVCFG_TEST_OPEN_FLAGS_H

namespace devcfg_test {

// True when open() takes a mode argument with these flags (O_CREAT or O_TMPFILE). Kept apart
// from the fake driver, which must not include <fcntl.h>.
bool open_needs_mode(int flags);

}  // namespace devcfg_test

#endif
