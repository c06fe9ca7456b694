// The version devcfg --version prints: the project's version (CMake checks that the two agree).
#ifndef DEVCFG_TOOL_VERSION_H
#define DEVCFG_TOOL_VERSION_H

#define DEVCFG_TOOL_VERSION "1.0.0"

#endif
