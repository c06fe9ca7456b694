// How a command of devcfg fails: one line on stderr through say(), and the exit status.
#ifndef DEVCFG_TOOL_FAILURES_H
#define DEVCFG_TOOL_FAILURES_H

#include <string>

namespace devcfg_tool {

constexpr int kExitFailed = 1;    // the operation failed
constexpr int kExitBadInput = 2;  // bad command line or input file
constexpr int kExitIncomplete = 3;  // export: some listed slots could not be exported

// Say `message`; return kExitFailed or kExitBadInput.
int failed(const std::string &message);
int bad_input(const std::string &message);

}  // namespace devcfg_tool

#endif
