// The library's log tag and every line it writes under it. They are part of the interface:
// vendor log readers on existing devices match them byte for byte, misspellings included
// ("Paramters", "Writed", "Errori!"). The library writes them from here; devcfg writes the
// transfer's lines for its own whole-area transfers and reads the others back to tell the
// causes of a failed call apart; the simulated driver, the benchmark and the tests name them
// from here too. The transfer's four lines have no trailing newline; all others end in one.
//
// Priority (3 debug, 4 info, 6 error), then when the line is written.
#ifndef CFGDEVPARAM_LOG_LINES_H
#define CFGDEVPARAM_LOG_LINES_H

#define DEVCFG_LOG_TAG "devcfg_lib"

// The transfer (one line per call).
// 4: a transfer succeeded (cmd 0 fetch, 1 send), after the node is closed.
#define DEVCFG_LINE_TRANSFER_DONE "Success! --- do_system_data! cmd:%d, ret:%d."
// 6: the node could not be opened.
#define DEVCFG_LINE_OPEN_FAILED "Error! --- do_system_data Errored open fd!"
// 6: the driver failed the request (before the node is closed).
#define DEVCFG_LINE_REQUEST_FAILED "Error! --- do_system_data Errored!"
// 6: a transfer direction other than 0 and 1.
#define DEVCFG_LINE_BAD_DIRECTION "Error! --- do_system_data Errored cmd is error cmd: %d"

// What the two slot operations share.
// 6: a slot outside 0..31, refused before any transfer.
#define DEVCFG_LINE_INVALID_SLOT "Error! --- Invalid slot index! slot = %d\n"
// 6: a null record, name or values, refused before any transfer.
#define DEVCFG_LINE_INVALID_ARGUMENT "Error! --- Invalid argument!\n"
// 6: a fetch failed (a read's, or either fetch of a write), after the transfer's own line.
#define DEVCFG_LINE_FETCH_FAILED "Error! --- Read DeviceConfig Paramters Error! ret = %d\n"

// A slot read.
// 6: the CRC-8 does not match; shows the fetch's result.
#define DEVCFG_LINE_CHECKSUM_ERROR "Error! --- Check Sum Error! ret = %d\n"
// 6: a bad signature or tag.
#define DEVCFG_LINE_HEADER_ERROR "Error! --- Analysis Param Header Error! ret = %d\n"
// 4: the block's name.
#define DEVCFG_LINE_INTRODUCTION "Info --- introduction: %s\n"
// 4: one line per entry tried, the failing one included.
#define DEVCFG_LINE_ENTRY_READ "Info! --- ret = %d, i = %d. tmp = %d\n"
// 4: the end of a read.
#define DEVCFG_LINE_READ_DONE "Info! --- ret = %d, nums = %d\n"

// A slot write.
// 3: each value.
#define DEVCFG_LINE_VALUE_WRITTEN "%s data[%d]=%d Writed\n"
// 6: a value that did not fit (-3).
#define DEVCFG_LINE_VALUE_REFUSED "Error! --- %s data[%d]=%d Writed Errori! ret = %d\n"
// 6: the send failed.
#define DEVCFG_LINE_SEND_FAILED "Error! --- Write DeviceConfig Paramters Error! ret = %d\n"
// 4: the end of a write.
#define DEVCFG_LINE_WRITE_DONE "Info! --- Write DeviceConfig Paramters ret = %d\n"

#endif  // CFGDEVPARAM_LOG_LINES_H
