// The version devcfg --version and devcfg-node --version print: the project's version (CMake
// checks that the two agree).
#ifndef DEVCFG_VERSION_H
#define DEVCFG_VERSION_H

#define DEVCFG_VERSION "1.0.0"

#endif
