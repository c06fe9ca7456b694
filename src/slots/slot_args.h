// What the two slot operations share: the refusals of a slot index or a pointer from the
// caller, before any transfer; the slot's place in the image (area_layout.h); the fetch that
// begins each.
#ifndef CFGDEVPARAM_SLOT_ARGS_H
#define CFGDEVPARAM_SLOT_ARGS_H

#include "area_layout.h"
#include "cfgdevparam.h"
#include "devcfg_log.h"
#include "system_data.h"

// True when `slot` names one of the slots; otherwise logs the refusal.
inline bool slot_index_valid(int slot)
{
    if (slot < 0 || slot >= DEVCFG_SLOT_COUNT) {
        DEVCFG_LOGE(DEVCFG_LINE_INVALID_SLOT, slot);
        return false;
    }
    return true;
}

// Logs the refusal of a null argument; returns the slot operations' general failure.
inline int refuse_invalid_argument()
{
    DEVCFG_LOGE(DEVCFG_LINE_INVALID_ARGUMENT);
    return DEVCFG_ERR_GENERAL;
}

// Fetches the area into devcfg_image. A failed fetch gets the slot operations' line after the
// transfer's own; the result is the transfer's.
inline int fetch_area()
{
    const int ret = do_system_data(SYSTEM_DATA_READ);
    if (ret < 0) {
        DEVCFG_LOGE(DEVCFG_LINE_FETCH_FAILED, ret);
    }
    return ret;
}

#endif  // CFGDEVPARAM_SLOT_ARGS_H
