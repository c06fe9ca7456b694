// The tool's input and output files. Inputs are bounded and never block on a FIFO or a device;
// outputs replace their file in one step.
#ifndef DEVCFG_TOOL_FILES_H
#define DEVCFG_TOOL_FILES_H

#include "result.h"

#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>
#include <string>

namespace devcfg_tool {

using devcfg_base::Result;

// The bytes of PATH ("-": standard input): at most `limit` bytes, and one byte more to tell a
// longer input, which is an error ("more than LIMIT bytes, " and `limit_rule`). PATH must be a
// regular file (a FIFO or a device could block or never end; they go through "-").
Result<std::string> read_input(const std::string &path, size_t limit, const char *limit_rule);
// As read_input, but a longer input is no error here: its first `limit` + 1 bytes are returned,
// for a parser that says where the bound was passed.
Result<std::string> read_input_head(const std::string &path, size_t limit);

// Fails for what makes PATH unfit for write_output, found before anything is fetched or
// created: standard output ("-") that was closed, or that is a terminal when the output is
// `binary` (an area image), or a name or a path too long for the folder once the temporary file's name is
// beside it, or a PATH that write_output would not replace (checked there again). `what` names
// the output in the message ("the area image").
Result<> check_output(const std::string &path, const char *what = "the area image", bool binary = true);

// Says that standard output was closed when the program started (open_standard_descriptors()
// made it /dev/null): check_output() then refuses "-", where the bytes would go nowhere.
void standard_output_was_closed();
bool standard_output_was_closed_at_start();

// Writes `size` bytes to PATH ("-": standard output). A file is written to a new, uniquely
// named temporary file in the same folder (".devcfg-" and twelve hexadecimal digits; created
// exclusively, never through a symbolic link), synced and renamed over PATH, so PATH holds the
// old content or the new, never a part; a file it replaces keeps its mode and group (and, for
// root, its owner). PATH itself must be a regular file that
// the caller may write, or not exist. A failure leaves no temporary file behind. A new file
// gets 0666 less the umask and less `withheld`.
Result<> write_output(const std::string &path, const void *bytes, size_t size, mode_t withheld = 0);

// What a new file holding an area (dump, encode -o) never gets, whatever the umask: it is a
// copy of what the node (0660 on a device) gives no other user.
constexpr mode_t kAreaFileWithheld = S_IRWXO;

}  // namespace devcfg_tool

#endif
