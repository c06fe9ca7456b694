// What every run of devcfg does before it reads its command line.
#ifndef DEVCFG_TOOL_START_RUN_H
#define DEVCFG_TOOL_START_RUN_H

namespace devcfg_tool {

// Opens /dev/null for each of the standard descriptors that is closed (with stderr closed, the
// control node would be opened as descriptor 2 and the library's error lines written into it),
// noting a closed stdout for check_output (an image for it would go nowhere); and lets
// SIGINT, SIGTERM and SIGHUP end the run as they would, after removing the new file of an
// output being written.
void start_run();

}  // namespace devcfg_tool

#endif
