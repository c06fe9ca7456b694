#include "cfgdevparam.h"
#include "devcfg_block.h"
#include "devcfg_log.h"
#include "slot_args.h"
#include "system_data.h"

#include <cstddef>

extern "C" int write_dev_params(int slot, const char *name, int count, const int *values)
{
    if (!slot_index_valid(slot)) {
        return DEVCFG_ERR_GENERAL;
    }
    if (name == nullptr || (values == nullptr && count > 0)) {
        return refuse_invalid_argument();
    }

    // The whole block is built before the first transfer. Values past the seventh do not fit;
    // each is logged and the call goes on.
    uint8_t block[DEVCFG_BLOCK_SIZE];
    devcfg_block::init_header(block, name, count);
    devcfg_block::EntryWriter entries(block);
    for (int i = 0; i < count; ++i) {
        DEVCFG_LOGD(DEVCFG_LINE_VALUE_WRITTEN, name, i, values[i]);
        const int appended = entries.append(values[i]);
        if (appended < 0) {
            DEVCFG_LOGE(DEVCFG_LINE_VALUE_REFUSED, name, i, values[i],
                        appended);
        }
    }
    block[DEVCFG_CRC_OFFSET] = devcfg_block::crc8(block, DEVCFG_CRC_OFFSET);

    // Read, modify, write the whole area, then fetch it once more. The send places the block
    // into the slot of the image and of the record, which still holds the area just fetched.
    int ret = fetch_area();
    if (ret < 0) {
        return ret;
    }
    ret = send_image_replacing(static_cast<size_t>(DEVCFG_BLOCK_SIZE) * slot, block, sizeof(block));
    if (ret < 0) {
        DEVCFG_LOGE(DEVCFG_LINE_SEND_FAILED, ret);
        return ret;
    }
    ret = fetch_area();
    if (ret < 0) {
        return ret;
    }
    DEVCFG_LOGI(DEVCFG_LINE_WRITE_DONE, ret);
    return ret;
}
