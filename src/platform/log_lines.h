// The library's log tag and the lines of it that devcfg reads back: the transfer's success and
// its two failures and the refusal of a slot's header, which tell the causes of a failed call
// apart, and the name a slot read found, which the tool shows with the values. They are part
// of the interface: vendor tools match them. Named once here, for the library that writes them
// and for the tool, which writes the transfer's lines for its own whole-area transfers and
// reads all five.
#ifndef CFGDEVPARAM_LOG_LINES_H
#define CFGDEVPARAM_LOG_LINES_H

#define DEVCFG_LOG_TAG "devcfg_lib"

#define DEVCFG_LINE_TRANSFER_DONE "Success! --- do_system_data! cmd:%d, ret:%d."
#define DEVCFG_LINE_OPEN_FAILED "Error! --- do_system_data Errored open fd!"
#define DEVCFG_LINE_REQUEST_FAILED "Error! --- do_system_data Errored!"
#define DEVCFG_LINE_HEADER_ERROR "Error! --- Analysis Param Header Error! ret = %d\n"
#define DEVCFG_LINE_INTRODUCTION "Info --- introduction: %s\n"

#endif  // CFGDEVPARAM_LOG_LINES_H
