// Every message of the library goes to the Android platform log under one tag, one
// __android_log_print call per line.
#ifndef CFGDEVPARAM_DEVCFG_LOG_H
#define CFGDEVPARAM_DEVCFG_LOG_H

#include "log_lines.h"

#include <android/log.h>

#define DEVCFG_LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, DEVCFG_LOG_TAG, __VA_ARGS__)
#define DEVCFG_LOGI(...) __android_log_print(ANDROID_LOG_INFO, DEVCFG_LOG_TAG, __VA_ARGS__)
#define DEVCFG_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, DEVCFG_LOG_TAG, __VA_ARGS__)

#endif  // CFGDEVPARAM_DEVCFG_LOG_H
