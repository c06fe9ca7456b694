// The layout of an area image: slot k is the DEVCFG_BLOCK_SIZE bytes at byte DEVCFG_BLOCK_SIZE * k.
// The library's slot operations and devcfg's whole-area commands find a slot's block here.
#ifndef CFGDEVPARAM_AREA_LAYOUT_H
#define CFGDEVPARAM_AREA_LAYOUT_H

#include "cfgdevparam.h"

#include <cstdint>

inline const uint8_t *slot_block(const uint8_t *area, int slot) { return area + DEVCFG_BLOCK_SIZE * slot; }
inline uint8_t *slot_block(uint8_t *area, int slot) { return area + DEVCFG_BLOCK_SIZE * slot; }

#endif  // CFGDEVPARAM_AREA_LAYOUT_H
