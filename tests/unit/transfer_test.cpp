// The control transfer: the request record it sends, how it reads the driver's answer, its one
// log line and where that line falls relative to the close, and what it does to the image.
#include "device_test.h"
#include "log_lines.h"
#include "system_data.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace devcfg_test {
namespace {

using Trace = std::vector<std::string>;

// The two sides start out different: byte i of the driver's area is 0x10 + 7i and of the image
// 0x80 + 7i, both modulo 256, so they differ by 0x70 at every index. A transfer that goes the
// wrong way or copies nothing therefore shows in a memcmp.
class TransferTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        fill(area(), 0x10);
        fill(devcfg_image, 0x80);
        std::memcpy(image_before, devcfg_image, sizeof(image_before));
    }

    static void fill(uint8_t *bytes, int seed)
    {
        for (size_t i = 0; i < kAreaSize; ++i) {
            bytes[i] = static_cast<uint8_t>(seed + i * 7);
        }
    }

    bool image_unchanged() const { return std::memcmp(devcfg_image, image_before, kAreaSize) == 0; }

    uint8_t image_before[kAreaSize];
};

// Reads in host byte order through memcpy, so the record needs no alignment. The offsets used
// below are code 0, status 4, magic 8, reserved 12, and the data from 16 on.
uint32_t word(const uint8_t *record, size_t offset)
{
    uint32_t w;
    std::memcpy(&w, record + offset, sizeof(w));
    return w;
}

bool all_zero(const uint8_t *bytes, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

TEST_F(TransferTest, ReadFillsTheImage)
{
    EXPECT_EQ(do_system_data(SYSTEM_DATA_READ), 0);
    EXPECT_EQ(std::memcmp(devcfg_image, area(), kAreaSize), 0);
    // The log line follows the close, so events 0, 1 and 2 are the open, the ioctl and the close.
    // The line's two numbers are the command and the ioctl result.
    EXPECT_EQ(trace(), (Trace{"open", "ioctl", "close", info_line(DEVCFG_LINE_TRANSFER_DONE, 0, 0)}));

    const Event &open_event = event(0);
    EXPECT_STREQ(open_event.path, "/dev/qv_rpmb_ctl");
    EXPECT_EQ(open_event.flags, O_RDWR | O_CLOEXEC);
    EXPECT_EQ(event(1).fd, open_event.fd);
    EXPECT_EQ(event(1).request, 0x2A761729UL);
    EXPECT_EQ(event(2).fd, open_event.fd);
}

TEST_F(TransferTest, RequestRecordAsSent)
{
    // A write first leaves the image in the record; the read after it must send zeros.
    ASSERT_EQ(do_system_data(SYSTEM_DATA_WRITE), 0);
    ASSERT_EQ(do_system_data(SYSTEM_DATA_READ), 0);
    const std::vector<const uint8_t *> sent = sent_requests();
    ASSERT_EQ(sent.size(), 2u);

    const uint8_t *write = sent[0];
    EXPECT_EQ(word(write, 0), 0x21560786U);
    EXPECT_EQ(word(write, 4), 0U);
    EXPECT_EQ(word(write, 8), 0x53454E53U);
    // On a little-endian host the low byte comes first, so 0x53454E53 lies in memory as 53 4E 45
    // 53, the letters SNES. The word check above does not pin that byte order.
    EXPECT_EQ(std::memcmp(write + 8, "SNES", 4), 0);
    EXPECT_EQ(word(write, 12), 0U);
    EXPECT_EQ(std::memcmp(write + 16, image_before, kAreaSize), 0);

    const uint8_t *read = sent[1];
    EXPECT_EQ(word(read, 0), 0x21560787U);
    EXPECT_EQ(word(read, 4), 0U);
    EXPECT_EQ(word(read, 8), 0x53454E53U);
    EXPECT_EQ(word(read, 12), 0U);
    EXPECT_TRUE(all_zero(read + 16, kAreaSize));
}

TEST_F(TransferTest, WriteSendsTheImageAndLeavesIt)
{
    // The ioctl returns 4 with status 0. A positive result is a success and must reach both the
    // return value and the log line, not be flattened to 0.
    set_default_response(Response{false, 4, 0});
    EXPECT_EQ(do_system_data(SYSTEM_DATA_WRITE), 4);
    EXPECT_TRUE(image_unchanged());
    EXPECT_EQ(std::memcmp(area(), image_before, kAreaSize), 0);
    EXPECT_EQ(trace(), (Trace{"open", "ioctl", "close", info_line(DEVCFG_LINE_TRANSFER_DONE, 1, 4)}));
}

// A send that replaces some bytes of the image: the driver receives the image as it stands with
// those bytes in place, whether or not the record still held the area of a read, and the image
// keeps them.
TEST_F(TransferTest, SendReplacingBytes)
{
    struct Case {
        const char *before;
        void (*run)();
        bool image_changed_after;  // the image is written over after `run`, as devcfg does
    };
    const Case cases[] = {
        {"right after a successful read", [] { do_system_data(SYSTEM_DATA_READ); }, false},
        {"after a read the driver failed, its data filled",
         [] {
             // The queued answer serves this one read. Status -3 fails it, so the record's data
             // holds the area's 0x10 pattern while the image keeps its 0x80 pattern; a send built
             // on the record's data would store the wrong bytes.
             queue_response(Response{false, 0, -3});
             do_system_data(SYSTEM_DATA_READ);
         },
         false},
        {"after a successful read and a refused command",
         [] {
             do_system_data(SYSTEM_DATA_READ);
             // The refused command clears the record, so the area the read left there is gone
             // although the image still matches it.
             do_system_data(7);
         },
         false},
        {"after a send replacing bytes, the image then written over",
         [] {
             do_system_data(SYSTEM_DATA_READ);
             // These bytes go to offset 0, far from the block sent below. Once the image is
             // written over they must not come back: byte 0 of the next send is 0x33, not 1.
             const uint8_t other[3] = {1, 2, 3};
             send_image_replacing(0, other, sizeof(other));
         },
         true},
        {"after a plain write, the image then written over", [] { do_system_data(SYSTEM_DATA_WRITE); }, true},
    };
    uint8_t bytes[DEVCFG_BLOCK_SIZE];
    for (size_t i = 0; i < sizeof(bytes); ++i) {
        bytes[i] = static_cast<uint8_t>(0xA5 ^ i);
    }
    // 64 * 31 = 1984, the last block of the 2048-byte area, so the replacement ends exactly at the
    // area's end.
    const size_t offset = DEVCFG_BLOCK_SIZE * 31;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before);
        // One fixture serves all the cases, so each puts the driver, the area and the image back
        // by hand before its run.
        reset();
        fill(area(), 0x10);
        std::memcpy(devcfg_image, image_before, kAreaSize);
        c.run();
        if (c.image_changed_after) {
            fill(devcfg_image, 0x33);
        }
        // The expected area comes from the image as it stands after the run, and is taken before
        // the send, which changes the image itself.
        uint8_t want[kAreaSize];
        std::memcpy(want, devcfg_image, kAreaSize);
        std::memcpy(want + offset, bytes, sizeof(bytes));
        // Drops what the run traced and sent; otherwise the exact trace and the count of one
        // request below would include it.
        clear_trace();

        EXPECT_EQ(send_image_replacing(offset, bytes, sizeof(bytes)), 0);
        EXPECT_EQ(trace(), (Trace{"open", "ioctl", "close", info_line(DEVCFG_LINE_TRANSFER_DONE, 1, 0)}));
        const std::vector<const uint8_t *> sent = sent_requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(word(sent[0], 0), 0x21560786U);
        EXPECT_EQ(word(sent[0], 4), 0U);
        EXPECT_EQ(word(sent[0], 8), 0x53454E53U);
        EXPECT_EQ(word(sent[0], 12), 0U);
        EXPECT_EQ(std::memcmp(sent[0] + 16, want, kAreaSize), 0) << "the area sent";
        EXPECT_EQ(std::memcmp(devcfg_image, want, kAreaSize), 0) << "the image after the send";
        EXPECT_EQ(std::memcmp(area(), want, kAreaSize), 0) << "the area stored";
    }
}

// The driver may leave anything in the record's reserved word. Whatever transfer comes next
// builds its request anew and sends 0 there: a read, a write, and a send replacing bytes, the
// last also right after a read, when the record still holds the area that read fetched.
TEST_F(TransferTest, ReservedWordLeftByTheDriverIsNotSentAgain)
{
    struct Transfer {
        const char *name;
        int (*run)();
    };
    const Transfer transfers[] = {
        {"read", [] { return do_system_data(SYSTEM_DATA_READ); }},
        {"write", [] { return do_system_data(SYSTEM_DATA_WRITE); }},
        {"send replacing bytes",
         [] {
             const uint8_t bytes[2] = {9, 8};
             return send_image_replacing(DEVCFG_BLOCK_SIZE, bytes, sizeof(bytes));
         }},
    };
    Response leaves_reserved;
    leaves_reserved.reserved = 0xA5C3F00DU;
    for (const Transfer &first : transfers) {
        for (const Transfer &next : transfers) {
            SCOPED_TRACE(std::string(first.name) + ", then " + next.name);
            reset();
            queue_response(leaves_reserved);
            ASSERT_EQ(first.run(), 0);
            // Proves the set-up: the shared record really holds 0xA5C3F00D before the second
            // transfer. Without this, the zero check below could pass because the driver had left
            // nothing.
            ASSERT_EQ(rpmb_ctl_request.reserved, leaves_reserved.reserved);
            EXPECT_EQ(next.run(), 0);
            const std::vector<const uint8_t *> sent = sent_requests();
            ASSERT_EQ(sent.size(), 2u);
            EXPECT_EQ(word(sent[1], 12), 0U);
        }
    }
}

struct DriverAnswer {
    int ioctl_result;
    int32_t status;
    int result;  // of the transfer
};

class DriverAnswerTest : public TransferTest, public ::testing::WithParamInterface<DriverAnswer> {};

// The sign of the ioctl result and of the status decide; a success passes the result on.
TEST_P(DriverAnswerTest, ReadAndWrite)
{
    const DriverAnswer a = GetParam();
    for (int cmd : {SYSTEM_DATA_READ, SYSTEM_DATA_WRITE}) {
        SCOPED_TRACE("cmd " + std::to_string(cmd));
        reset();
        fill(area(), 0x10);
        std::memcpy(devcfg_image, image_before, kAreaSize);
        // Taken before the transfer, because a successful write replaces the area. A read must
        // bring these bytes into the image, and a failed write must leave them in place.
        uint8_t area_before[kAreaSize];
        std::memcpy(area_before, area(), kAreaSize);
        set_default_response(Response{false, a.ioctl_result, a.status});

        EXPECT_EQ(do_system_data(cmd), a.result);
        if (a.result >= 0) {
            // The line carries the ioctl result. A positive status, such as the 5 in {0, 5, 0}, is
            // neither logged nor returned.
            const std::string line = info_line(DEVCFG_LINE_TRANSFER_DONE, cmd, a.ioctl_result);
            EXPECT_EQ(trace(), (Trace{"open", "ioctl", "close", line}));
            const uint8_t *want_image = cmd == SYSTEM_DATA_READ ? area_before : image_before;
            EXPECT_EQ(std::memcmp(devcfg_image, want_image, kAreaSize), 0);
        } else {
            // The error line comes before the close; the image is left alone even though the
            // driver filled the read's data.
            EXPECT_EQ(trace(), (Trace{"open", "ioctl", error_line(DEVCFG_LINE_REQUEST_FAILED), "close"}));
            EXPECT_TRUE(image_unchanged());
            EXPECT_EQ(std::memcmp(area(), area_before, kAreaSize), 0) << "a failed write was stored";
        }
    }
}

// A failure always comes out as -1, whatever the driver's number. In {INT_MAX, INT_MIN, -1} the
// negative status outweighs even the largest ioctl result and is not itself returned, while {0, 5,
// 0} shows that a positive status is no failure.
INSTANTIATE_TEST_SUITE_P(Answers, DriverAnswerTest,
                         ::testing::Values(DriverAnswer{0, 0, 0}, DriverAnswer{3, 0, 3},
                                           DriverAnswer{0, 5, 0}, DriverAnswer{0, -1, -1},
                                           DriverAnswer{-1, 0, -1}, DriverAnswer{-1, -1, -1},
                                           DriverAnswer{INT_MAX, INT_MIN, -1}));

// With no descriptor, neither an ioctl nor a close may follow. The record is built before the
// open, so it can be checked although nothing was sent.
TEST_F(TransferTest, OpenFailure)
{
    for (int cmd : {SYSTEM_DATA_READ, SYSTEM_DATA_WRITE}) {
        SCOPED_TRACE("cmd " + std::to_string(cmd));
        reset();
        set_default_response(Response{true});
        EXPECT_EQ(do_system_data(cmd), -1);
        EXPECT_EQ(trace(), (Trace{"open", error_line(DEVCFG_LINE_OPEN_FAILED)}));
        EXPECT_TRUE(image_unchanged());
        // The request stays as built.
        EXPECT_EQ(rpmb_ctl_request.code, cmd == SYSTEM_DATA_READ ? 0x21560787U : 0x21560786U);
        EXPECT_EQ(rpmb_ctl_request.magic, 0x53454E53U);
        const uint8_t *want_data = cmd == SYSTEM_DATA_WRITE ? image_before : nullptr;
        if (want_data != nullptr) {
            EXPECT_EQ(std::memcmp(rpmb_ctl_request.data, want_data, kAreaSize), 0);
        } else {
            EXPECT_TRUE(all_zero(rpmb_ctl_request.data, kAreaSize));
        }
    }
}

// open returns 0 when standard input is closed. Code that took fd <= 0 as a failure would log an
// open error here and leave the node open.
TEST_F(TransferTest, DescriptorZeroIsValid)
{
    set_default_response(Response{false, 0, 0, 0});
    EXPECT_EQ(do_system_data(SYSTEM_DATA_READ), 0);
    EXPECT_EQ(trace(), (Trace{"open", "ioctl", "close", info_line(DEVCFG_LINE_TRANSFER_DONE, 0, 0)}));
    EXPECT_EQ(event(2).fd, 0);
}

TEST_F(TransferTest, UnknownCommandIsRefused)
{
    // 2 is the first value past the write command (1); -1 and INT_MIN lie below the read command
    // (0). The trace holds the error line alone, so the refusal comes before the open.
    for (int cmd : {2, -1, INT_MIN}) {
        SCOPED_TRACE("cmd " + std::to_string(cmd));
        reset();
        // A non-zero fill, so that zeros afterwards show the refusal itself clears the whole
        // record, not that it was clear already.
        std::memset(&rpmb_ctl_request, 0x5A, sizeof(rpmb_ctl_request));
        EXPECT_EQ(do_system_data(cmd), -1);
        EXPECT_EQ(trace(), (Trace{error_line(DEVCFG_LINE_BAD_DIRECTION, cmd)}));
        EXPECT_TRUE(image_unchanged());
        EXPECT_TRUE(all_zero(reinterpret_cast<const uint8_t *>(&rpmb_ctl_request), sizeof(rpmb_ctl_request)));
    }
}

// The whole trace is compared, so a descriptor kept from the first read would show as a missing
// close and open.
TEST_F(TransferTest, EachTransferOpensAndClosesTheNode)
{
    EXPECT_EQ(do_system_data(SYSTEM_DATA_READ), 0);
    EXPECT_EQ(do_system_data(SYSTEM_DATA_READ), 0);
    EXPECT_EQ(trace(), (Trace{"open", "ioctl", "close", info_line(DEVCFG_LINE_TRANSFER_DONE, 0, 0),
                              "open", "ioctl", "close", info_line(DEVCFG_LINE_TRANSFER_DONE, 0, 0)}));
}

}  // namespace
}  // namespace devcfg_test
