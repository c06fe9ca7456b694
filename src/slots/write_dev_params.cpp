#include "cfgdevparam.h"
#include "devcfg_log.h"
#include "slot_args.h"
#include "system_data.h"

#include <cstring>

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
    init_devcfg_header(block, name, count);
    for (int i = 0; i < count; ++i) {
        DEVCFG_LOGD("%s data[%d]=%d Writed\n", name, i, values[i]);
        const int appended = write_devcfg_intparam(block, values[i]);
        if (appended < 0) {
            DEVCFG_LOGE("Error! --- %s data[%d]=%d Writed Errori! ret = %d\n", name, i, values[i],
                        appended);
        }
    }
    block[DEVCFG_CRC_OFFSET] = calculate_crc8(block, DEVCFG_CRC_OFFSET);

    // Read, modify, write the whole area, then fetch it once more.
    int ret = do_system_data(SYSTEM_DATA_READ);
    if (ret < 0) {
        DEVCFG_LOGE("Error! --- Read DeviceConfig Paramters Error! ret = %d\n", ret);
        return ret;
    }
    std::memcpy(slot_block(devcfg_image, slot), block, sizeof(block));
    ret = do_system_data(SYSTEM_DATA_WRITE);
    if (ret < 0) {
        DEVCFG_LOGE("Error! --- Write DeviceConfig Paramters Error! ret = %d\n", ret);
        return ret;
    }
    ret = do_system_data(SYSTEM_DATA_READ);
    if (ret < 0) {
        DEVCFG_LOGE("Error! --- Read DeviceConfig Paramters Error! ret = %d\n", ret);
        return ret;
    }
    DEVCFG_LOGI("Info! --- Write DeviceConfig Paramters ret = %d\n", ret);
    return ret;
}
