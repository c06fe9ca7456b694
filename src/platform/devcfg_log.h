// Every message of the library goes to the Android platform log under one tag, one
// __android_log_print call per line.
#ifndef CFGDEVPARAM_DEVCFG_LOG_H
#define CFGDEVPARAM_DEVCFG_LOG_H

#include <android/log.h>

#define DEVCFG_LOG_TAG "devcfg_lib"

#define DEVCFG_LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, DEVCFG_LOG_TAG, __VA_ARGS__)
#define DEVCFG_LOGI(...) __android_log_print(ANDROID_LOG_INFO, DEVCFG_LOG_TAG, __VA_ARGS__)
#define DEVCFG_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, DEVCFG_LOG_TAG, __VA_ARGS__)

// The lines that devcfg reads back, to tell the causes of a failed call apart: the transfer's
// success and its two failures, and the refusal of a slot's header. Defined once here, for the
// code that writes them and for the tool that reads them.
#define DEVCFG_LINE_TRANSFER_DONE "Success! --- do_system_data! cmd:%d, ret:%d."
#define DEVCFG_LINE_OPEN_FAILED "Error! --- do_system_data Errored open fd!"
#define DEVCFG_LINE_REQUEST_FAILED "Error! --- do_system_data Errored!"
#define DEVCFG_LINE_HEADER_ERROR "Error! --- Analysis Param Header Error! ret = %d\n"

#endif  // CFGDEVPARAM_DEVCFG_LOG_H
