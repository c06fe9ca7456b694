// libFuzzer target for read_dev_params on whatever the device returns. The input, in order:
//   9 bytes   the driver's answer to the fetch (open failure, descriptor, ioctl result, status)
//   4 bytes   the slot index, any int
//   1 byte    bit 0: store the right CRC-8 in the slot's byte 63 (for an index in range), so
//             that more runs get past the checksum to the header and the entries
//   28 bytes  what the caller's record holds before the call
//   2048      the stored area
// (missing bytes read as 0). Checked against the model of the format (tests/doubles/
// block_model.h), which shares no code with the library: the result is 7, 1 to 6, -1 or -2,
// the one the model gives for the fetched slot (-1 when the fetch failed or the index is out
// of range); the record is written only in the elements below the result, with the values of
// the slot's entries; the image is replaced by a successful fetch only; the node is always
// closed. Where the format leaves a block's entries open (an entry that reaches past the
// block), the result is judged only as far as the entries before it go.
#include "block_model.h"
#include "cfgdevparam.h"
#include "device_double.h"
#include "fuzz_support.h"
#include "system_data.h"

#include <cstring>

namespace {

using devcfg_fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    devcfg_fuzz::Input in(data, size);
    const devcfg_test::Response answer = devcfg_fuzz::driver_answer(in);
    const int slot = in.i32();
    const bool seal = (in.byte() & 1) != 0;
    devcfg_intparams before;
    for (int &v : before.values) {
        v = in.i32();
    }

    devcfg_test::reset();
    devcfg_test::set_default_response(answer);
    uint8_t *area = devcfg_test::area();
    in.bytes(area, devcfg_test::kAreaSize);
    const bool in_range = slot >= 0 && slot < DEVCFG_SLOT_COUNT;
    if (seal && in_range) {
        uint8_t *block = area + DEVCFG_BLOCK_SIZE * slot;
        block[DEVCFG_CRC_OFFSET] = devcfg_test::reference_crc8(block, DEVCFG_CRC_OFFSET);
    }
    uint8_t image_before[DEVCFG_IMAGE_SIZE];
    devcfg_fuzz::fill_image_unlike(area, image_before);

    devcfg_intparams record = before;
    const int result = read_dev_params(slot, &record);

    require(result == 7 || (result >= 1 && result <= 6) || result == DEVCFG_ERR_GENERAL ||
                result == DEVCFG_ERR_CHECKSUM,
            "a slot read returns 7, 1 to 6, -1 or -2");
    const bool fetched = in_range && devcfg_fuzz::transfer_result(answer) >= 0;
    if (fetched) {
        const devcfg_test::ModelSlotRead model = devcfg_test::model_slot_read(area + DEVCFG_BLOCK_SIZE * slot);
        require(devcfg_test::model_allows_result(model, result), "a slot read returns what the fetched slot holds");
        const int written = result > 0 ? result : 0;
        for (int i = 0; i < DEVCFG_MAX_INTPARAMS; ++i) {
            if (i < written && i < model.entries.count) {
                require(record.values[i] == model.entries.values[i], "the record gets the values of the slot's entries");
            } else if (i >= written) {
                require(record.values[i] == before.values[i], "the record is written only below the result");
            }
        }
    } else {
        require(result == DEVCFG_ERR_GENERAL, "a read without a fetched area returns -1");
        require(std::memcmp(&record, &before, sizeof(record)) == 0, "a read without a fetched area leaves the record");
    }
    require(std::memcmp(devcfg_image, fetched ? area : image_before, sizeof(devcfg_image)) == 0,
            "only a successful fetch replaces the image");
    require(devcfg_fuzz::count_events(devcfg_test::EventKind::ioctl) == (in_range && !answer.open_fails ? 1U : 0U),
            "a read of a slot in range makes one request on an opened node");
    devcfg_fuzz::require_device_left_clean();
    return 0;
}
