// Refusals shared by the two slot operations: both take a slot index and a pointer from the
// caller, and both turn them away before any transfer.
#ifndef CFGDEVPARAM_SLOT_ARGS_H
#define CFGDEVPARAM_SLOT_ARGS_H

#include "cfgdevparam.h"
#include "devcfg_log.h"

// True when `slot` names one of the slots; otherwise logs the refusal.
inline bool slot_index_valid(int slot)
{
    if (slot < 0 || slot >= DEVCFG_SLOT_COUNT) {
        DEVCFG_LOGE("Error! --- Invalid slot index! slot = %d\n", slot);
        return false;
    }
    return true;
}

// Logs the refusal of a null argument; returns the slot operations' general failure.
inline int refuse_invalid_argument()
{
    DEVCFG_LOGE("Error! --- Invalid argument!\n");
    return DEVCFG_ERR_GENERAL;
}

// The slot's block inside the image.
inline uint8_t *slot_block(uint8_t *image, int slot)
{
    return image + DEVCFG_BLOCK_SIZE * slot;
}

#endif  // CFGDEVPARAM_SLOT_ARGS_H
