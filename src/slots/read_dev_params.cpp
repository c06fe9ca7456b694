#include "cfgdevparam.h"
#include "devcfg_block.h"
#include "devcfg_log.h"
#include "slot_args.h"
#include "system_data.h"

#include <cstring>

extern "C" int read_dev_params(int slot, devcfg_intparams *params)
{
    if (!slot_index_valid(slot)) {
        return DEVCFG_ERR_GENERAL;
    }
    if (params == nullptr) {
        return refuse_invalid_argument();
    }

    int ret = fetch_area();
    if (ret < 0) {
        return ret;
    }

    // The block is examined in place: the checksum first, then the header.
    const uint8_t *block = slot_block(devcfg_image, slot);
    if (devcfg_block::crc8(block, DEVCFG_CRC_OFFSET) != block[DEVCFG_CRC_OFFSET]) {
        DEVCFG_LOGE(DEVCFG_LINE_CHECKSUM_ERROR, ret);
        return DEVCFG_ERR_CHECKSUM;
    }
    ret = devcfg_block::check_header(block);
    if (ret < 0) {
        DEVCFG_LOGE(DEVCFG_LINE_HEADER_ERROR, ret);
        return ret;
    }

    // A full name field has no terminator; the log shows at most its 14 bytes.
    char name[DEVCFG_NAME_LEN + 1] = {};
    std::memcpy(name, block + DEVCFG_NAME_OFFSET, DEVCFG_NAME_LEN);
    DEVCFG_LOGI(DEVCFG_LINE_INTRODUCTION, name);

    // Entries 0 to 6 are read in one walk, until the first one the block does not hold; the
    // count byte is not consulted. `tmp` keeps the last value read, and the line of a missing
    // entry shows it.
    devcfg_block::EntryReader entries(block);
    int nums = 0;
    int tmp = 0;
    for (int i = 0; i < DEVCFG_MAX_INTPARAMS; ++i) {
        ret = entries.next(&tmp);
        DEVCFG_LOGI(DEVCFG_LINE_ENTRY_READ, ret, i, tmp);
        if (ret < 0) {
            break;
        }
        params->values[i] = tmp;
        nums = i + 1;
    }
    DEVCFG_LOGI(DEVCFG_LINE_READ_DONE, ret, nums);
    return nums > 0 ? nums : ret;
}
