// Reads the whole area through the control node, as the library's transfer does, and checks
// each area read: every slot is either 64 zero bytes or a block the codec accepts (a valid
// header and checksum). A read that mixes two areas almost always cuts a block in two, so a
// torn read shows as a slot that is neither.
//
//   vm_area scan COUNT     COUNT reads; exits 1 at the first area that is not whole
#include "cfgdevparam.h"
#include "rpmb_ctl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

bool slot_whole(const uint8_t *block)
{
    static const uint8_t zero[DEVCFG_BLOCK_SIZE] = {};
    return std::memcmp(block, zero, DEVCFG_BLOCK_SIZE) == 0 ||
           (analysis_param_header(block) == 0 && calculate_crc8(block, DEVCFG_CRC_OFFSET) == block[DEVCFG_CRC_OFFSET]);
}

int scan(long count)
{
    for (long i = 0; i < count; ++i) {
        rpmb_ctl_request_t r{RPMB_CTL_CODE_READ, 0, RPMB_CTL_MAGIC, 0, {}};
        const int fd = open(RPMB_CTL_NODE, O_RDWR | O_CLOEXEC);
        if (fd < 0 || ioctl(fd, RPMB_CTL_IOCTL, &r) < 0 || r.status < 0) {
            std::perror("vm_area: read");
            return 1;
        }
        close(fd);
        for (int slot = 0; slot < DEVCFG_SLOT_COUNT; ++slot) {
            if (!slot_whole(r.data + slot * DEVCFG_BLOCK_SIZE)) {
                std::fprintf(stderr, "vm_area: read %ld: slot %d is neither empty nor a valid block\n", i, slot);
                return 1;
            }
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "scan") == 0) {
        return scan(std::atol(argv[2]));
    }
    std::fprintf(stderr, "usage: vm_area scan COUNT\n");
    return 2;
}
