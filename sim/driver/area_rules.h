// What the area store asks of the files it works with, shared by the lock (area_lock.cpp) and
// the reads and writes (area_store.cpp): the rules for an area file and for root's trust in a
// file beside it, and the shape of the store's failures. Internal to the simulated driver.
#ifndef DEVCFG_AREA_RULES_H
#define DEVCFG_AREA_RULES_H

#include "area_store.h"
#include "file_io.h"
#include "result.h"

#include <string>
#include <sys/stat.h>

namespace sim_driver::area_store {

using devcfg_base::Error;
using devcfg_base::Result;

enum class Use { read, write };

// The new file of a write: the area's path, ".tmp." and twelve hexadecimal digits.
constexpr file_io::TempName kTempName = {".tmp.", true};
static_assert(sizeof(".tmp.") - 1 + file_io::kTempDigits == kTempSuffixLength, "the temporary suffix");

// A failure of a request: the formatted line (cut at 1023 bytes), answered with EIO.
__attribute__((format(printf, 1, 2))) Error failure(const char *format, ...);

// The reason for a failed open: with O_NOFOLLOW, ELOOP means the name is a symbolic link.
const char *open_error(int error);

// Whether root may trust the file `path` (`what`: "area file", "lock file"), by what fstat or
// lstat found; any other user is always answered yes.
Result<> trusted(const char *what, const std::string &path, const struct stat &st);

// The rules for an area file, applied to what lstat finds at the path before anything is
// created beside it, and again to what fstat finds on the descriptor that was opened.
Result<> area_is_usable(const std::string &path, const struct stat &st, Use use);
// Whether a write may replace the area file of status `st` (the caller holds the store's lock).
Result<> area_may_be_replaced(const std::string &path, const struct stat &st);

}  // namespace sim_driver::area_store

#endif
