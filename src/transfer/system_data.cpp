#include "system_data.h"

#include "devcfg_log.h"

#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

uint8_t devcfg_image[DEVCFG_IMAGE_SIZE];
rpmb_ctl_request_t rpmb_ctl_request;

namespace {

// Owns the descriptor of the control node for one transfer and closes it when it goes out of
// scope, or earlier through close_now() where the log line must follow the close.
class ControlNode {
public:
    ControlNode() : fd_(open(RPMB_CTL_NODE, O_RDWR | O_CLOEXEC)) {}
    ~ControlNode() { close_now(); }
    ControlNode(const ControlNode &) = delete;
    ControlNode &operator=(const ControlNode &) = delete;

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    void close_now()
    {
        if (fd_ >= 0) {
            close(fd_);  // nothing to do about a failed close
            fd_ = -1;
        }
    }

private:
    int fd_;
};

// True while `data` of the request record holds the image byte for byte: from a successful
// read, which copies the one into the other, until the next transfer begins. A send in that time
// need not copy the whole image in again.
bool g_data_holds_image = false;

// The header of a request: `code`, and the magic; `status` and `reserved` 0.
void set_header(uint32_t code)
{
    rpmb_ctl_request.code = code;
    rpmb_ctl_request.status = 0;
    rpmb_ctl_request.magic = RPMB_CTL_MAGIC;
    rpmb_ctl_request.reserved = 0;
}

// A built request to the driver: open the node, make the one request, close the node, and write
// the transfer's one line. A read that succeeds replaces the image.
int exchange(int cmd)
{
    ControlNode node;
    if (!node.is_open()) {
        DEVCFG_LOGE(DEVCFG_LINE_OPEN_FAILED);
        return DEVCFG_ERR_GENERAL;
    }

    const int ret = ioctl(node.fd(), RPMB_CTL_IOCTL, &rpmb_ctl_request);
    const int32_t status = rpmb_ctl_request.status;
    if ((ret | status) < 0) {
        DEVCFG_LOGE(DEVCFG_LINE_REQUEST_FAILED);
        return DEVCFG_ERR_GENERAL;  // the node closes after the line
    }

    if (cmd == SYSTEM_DATA_READ) {
        std::memcpy(devcfg_image, rpmb_ctl_request.data, sizeof(devcfg_image));
        g_data_holds_image = true;
    }
    node.close_now();
    DEVCFG_LOGI(DEVCFG_LINE_TRANSFER_DONE, cmd, ret);
    return ret;
}

}  // namespace

int do_system_data(int cmd)
{
    // The record is rebuilt from zero for every call, a refused one too. A write's data is the
    // image, copied over it whole, so only the header is cleared first.
    g_data_holds_image = false;
    switch (cmd) {
    case SYSTEM_DATA_READ:
        std::memset(&rpmb_ctl_request, 0, sizeof(rpmb_ctl_request));
        set_header(RPMB_CTL_CODE_READ);
        break;
    case SYSTEM_DATA_WRITE:
        set_header(RPMB_CTL_CODE_WRITE);
        std::memcpy(rpmb_ctl_request.data, devcfg_image, sizeof(devcfg_image));
        break;
    default:
        std::memset(&rpmb_ctl_request, 0, sizeof(rpmb_ctl_request));
        DEVCFG_LOGE(DEVCFG_LINE_BAD_DIRECTION, cmd);
        return DEVCFG_ERR_GENERAL;
    }
    return exchange(cmd);
}

int send_image_replacing(size_t offset, const uint8_t *bytes, size_t length)
{
    std::memcpy(devcfg_image + offset, bytes, length);
    if (!g_data_holds_image) {
        return do_system_data(SYSTEM_DATA_WRITE);
    }
    // The record holds the image as the read fetched it: the replaced bytes and a write header
    // make it the request that do_system_data(SYSTEM_DATA_WRITE) would build.
    g_data_holds_image = false;
    set_header(RPMB_CTL_CODE_WRITE);
    std::memcpy(rpmb_ctl_request.data + offset, bytes, length);
    return exchange(SYSTEM_DATA_WRITE);
}
