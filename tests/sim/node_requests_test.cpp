// devcfg-node's request path without a kernel: the answers its CUSE callbacks send for the
// opens and ioctls the kernel hands it, with the area in a file of a fresh folder. An ioctl
// comes as the kernel makes an unrestricted one: first without the record (answered with a
// retry that asks for it), then with the record copied in.
#include "area_store.h"
#include "cuse_requests.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {

using cuse_requests::Reply;
using Kind = cuse_requests::Reply::Kind;
using Response = cuse_requests::Result<Reply>;

// Whether `answer` is a reply of kind `kind`.
bool is(const Response &answer, Kind kind) { return answer.ok() && answer->kind == kind; }

// The line of an answer: a reply's, or a failure's message.
std::string line_of(const Response &answer) { return answer.ok() ? answer->line : answer.error().message; }

constexpr const char *kNode = "/dev/test_node";
constexpr uint32_t kUnknownCode = 0x21560785U;
constexpr uint32_t kWrongMagic = 0x534E4553U;
constexpr unsigned kOtherNumber = 0x2A761728U;

rpmb_ctl_request_t record_of(uint32_t code, uint32_t magic, uint8_t fill)
{
    rpmb_ctl_request_t r{code, 0, magic, 0, {}};
    std::memset(r.data, fill, sizeof(r.data));
    return r;
}

class NodeRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/node_requests.XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir_ = folder;
        area_ = dir_ + "/area.bin";
    }
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }

    // A server over the area with the fault plan `faults` ("" for none).
    cuse_requests::Server &server(const std::string &faults = "")
    {
        if (!faults.empty()) {
            const cuse_requests::Result<> parsed = plan_.parse(faults);
            EXPECT_TRUE(parsed.ok()) << parsed.error().message;
        }
        server_.reset(new cuse_requests::Server(area_, kNode, plan_, false));
        return *server_;
    }

    // One ioctl as the kernel makes it: the first call must ask for the record both ways;
    // the second gets `record` and leaves the record to send back in it. `answerable` says
    // whether the answer can reach the caller (none: it can).
    Response ioctl(uint64_t handle, rpmb_ctl_request_t &record, unsigned number = RPMB_CTL_IOCTL,
                 cuse_requests::Server::Answerable answerable = nullptr)
    {
        rpmb_ctl_request_t out;
        const Response first = server_->ioctl(handle, number, nullptr, 0, 0, out);
        if (!first.ok() || first->kind != Kind::retry) {
            return first;
        }
        const rpmb_ctl_request_t in = record;
        const Response second = server_->ioctl(handle, number, &in, sizeof(in), sizeof(in), out, answerable, &record);
        if (second.ok() && second->kind == Kind::replied) {
            record = out;
        }
        return second;
    }

    // Opens the node and makes one ioctl with `record`.
    Response request(rpmb_ctl_request_t &record, unsigned number = RPMB_CTL_IOCTL,
                   cuse_requests::Server::Answerable answerable = nullptr)
    {
        const Response opened = server_->open(1, 0);
        if (!opened.ok()) {
            ADD_FAILURE() << opened.error().message;
            return opened;
        }
        EXPECT_EQ(opened->kind, Kind::opened);
        return ioctl(opened->handle, record, number, answerable);
    }

    std::vector<uint8_t> area_bytes() const
    {
        std::ifstream in(area_, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    std::string dir_;
    std::string area_;
    sim_driver::FaultPlan plan_;
    std::unique_ptr<cuse_requests::Server> server_;
};

TEST_F(NodeRequests, ReadAsksForTheRecordThenFillsIt)
{
    server();
    rpmb_ctl_request_t record = record_of(RPMB_CTL_CODE_READ, RPMB_CTL_MAGIC, 0xEE);
    record.status = 7;
    const Response reply = request(record);
    ASSERT_TRUE(is(reply, Kind::replied)) << line_of(reply);
    EXPECT_EQ(reply->line, "");
    // A never-written area is 2048 zero bytes, and the status is 0.
    EXPECT_EQ(record.status, 0);
    EXPECT_EQ(std::vector<uint8_t>(record.data, record.data + sizeof(record.data)), std::vector<uint8_t>(2048, 0));
    EXPECT_EQ(record.code, RPMB_CTL_CODE_READ);
    EXPECT_EQ(record.magic, RPMB_CTL_MAGIC);
    EXPECT_EQ(area_bytes(), std::vector<uint8_t>(2048, 0));
}

TEST_F(NodeRequests, WriteIsStoredAndReadBack)
{
    server();
    rpmb_ctl_request_t write = record_of(RPMB_CTL_CODE_WRITE, RPMB_CTL_MAGIC, 0x5A);
    write.data[2047] = 0x01;
    ASSERT_TRUE(is(request(write), Kind::replied));
    EXPECT_EQ(write.status, 0);
    std::vector<uint8_t> expected(2048, 0x5A);
    expected[2047] = 0x01;
    EXPECT_EQ(area_bytes(), expected);

    rpmb_ctl_request_t read = record_of(RPMB_CTL_CODE_READ, RPMB_CTL_MAGIC, 0);
    ASSERT_TRUE(is(request(read), Kind::replied));
    EXPECT_EQ(std::vector<uint8_t>(read.data, read.data + sizeof(read.data)), expected);
}

// A write whose answer cannot reach its caller (its record is in read-only memory) is
// refused with that errno and changes nothing; a read, which changes nothing anyway, is
// served (the kernel then fails the caller's copy).
TEST_F(NodeRequests, AWriteThatCannotBeAnsweredIsNotStored)
{
    server();
    const auto read_only = [](void *, const rpmb_ctl_request_t &) { return EFAULT; };
    rpmb_ctl_request_t write = record_of(RPMB_CTL_CODE_WRITE, RPMB_CTL_MAGIC, 0x5A);
    const Response reply = request(write, RPMB_CTL_IOCTL, read_only);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().code, EFAULT);
    EXPECT_EQ(reply.error().message, "request 1: the answer cannot reach the caller (Bad address); the write is not stored");
    EXPECT_EQ(area_bytes(), std::vector<uint8_t>());
    rpmb_ctl_request_t read = record_of(RPMB_CTL_CODE_READ, RPMB_CTL_MAGIC, 0xEE);
    EXPECT_TRUE(is(request(read, RPMB_CTL_IOCTL, read_only), Kind::replied));
    EXPECT_EQ(area_bytes(), std::vector<uint8_t>(2048, 0));
}

// The check devcfg-node makes before it stores a write, on a record of this process that lies
// across the end of a writable page, with the page after it read-only: whatever the number of
// bytes still writable, the answer could not reach the caller, so the write fails (EFAULT) and
// is not stored. A record writable whole is stored.
TEST_F(NodeRequests, AWriteWhoseRecordIsPartlyReadOnlyIsNeverStored)
{
    char byte = 0;
    struct iovec one = {&byte, 1};
    if (process_vm_writev(getpid(), &one, 1, &one, 1, 0) < 0 && errno == ENOSYS) {
        GTEST_SKIP() << "process_vm_writev is not there (an emulator's user mode)";
    }
    server();
    const long page = sysconf(_SC_PAGESIZE);
    void *pages = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    uint8_t *read_only = static_cast<uint8_t *>(pages) + page;
    ASSERT_EQ(mprotect(read_only, page, PROT_READ), 0);
    const auto reaches = [](void *remote, const rpmb_ctl_request_t &record) {
        return cuse_requests::record_reaches_caller(getpid(), remote, record);
    };
    const rpmb_ctl_request_t write = record_of(RPMB_CTL_CODE_WRITE, RPMB_CTL_MAGIC, 0x5A);
    // send WRITABLE: the write, from a record whose first WRITABLE bytes are writable.
    const auto send = [&](size_t writable) {
        const Response opened = server_->open(1, 0);
        EXPECT_TRUE(opened.ok());
        rpmb_ctl_request_t out;
        const Response retry = server_->ioctl(opened->handle, RPMB_CTL_IOCTL, nullptr, 0, 0, out);
        EXPECT_TRUE(is(retry, Kind::retry));
        errno = 0;  // no error of an earlier call to go by
        return server_->ioctl(opened->handle, RPMB_CTL_IOCTL, &write, sizeof(write), sizeof(write), out, reaches,
                              read_only - writable);
    };
    std::vector<size_t> answered;
    for (size_t writable = 0; writable < sizeof(write); ++writable) {
        const Response reply = send(writable);
        if (reply.ok() || reply.error().code != EFAULT) {
            answered.push_back(writable);
        }
    }
    EXPECT_EQ(answered, std::vector<size_t>()) << "writable bytes of the records whose write was not refused";
    EXPECT_EQ(area_bytes(), std::vector<uint8_t>());
    EXPECT_TRUE(is(send(sizeof(write)), Kind::replied));
    EXPECT_EQ(area_bytes(), std::vector<uint8_t>(2048, 0x5A));
    munmap(pages, 2 * page);
}

// The node's lock as a host writer takes it (lock_node): an exclusive flock on the node file,
// which a holder of the node (a descriptor of that file) then cannot take, and which the
// store's requests beside it do not need.
TEST_F(NodeRequests, AHostWriterHoldsTheNodesLock)
{
    const cuse_requests::Result<devcfg_base::unique_fd> held = sim_driver::area_store::lock_node(area_);
    ASSERT_TRUE(held.ok()) << held.error().message;
    const cuse_requests::Result<devcfg_base::unique_fd> node = sim_driver::area_store::open_node(area_, O_RDWR);
    ASSERT_TRUE(node.ok()) << node.error().message;
    EXPECT_EQ(flock(node->get(), LOCK_SH | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    server();
    rpmb_ctl_request_t write = record_of(RPMB_CTL_CODE_WRITE, RPMB_CTL_MAGIC, 0x5A);
    EXPECT_TRUE(is(request(write), Kind::replied));
}

// Requests the driver refuses: an errno, one line, and the area untouched (here: never made).
struct Refusal {
    uint32_t code;
    uint32_t magic;
    unsigned number;
    int error;
    const char *line;
};

void PrintTo(const Refusal &r, std::ostream *os) { *os << r.line; }

class NodeRefusals : public NodeRequests, public ::testing::WithParamInterface<Refusal> {};

TEST_P(NodeRefusals, FailWithTheDriversErrno)
{
    const Refusal &r = GetParam();
    server();
    rpmb_ctl_request_t record = record_of(r.code, r.magic, 0x11);
    const Response reply = request(record, r.number);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().code, r.error);
    EXPECT_EQ(reply.error().message, r.line);
    struct stat st;
    EXPECT_NE(lstat(area_.c_str(), &st), 0) << "the area file was made";
}

INSTANTIATE_TEST_SUITE_P(
    Requests, NodeRefusals,
    ::testing::Values(Refusal{kUnknownCode, RPMB_CTL_MAGIC, RPMB_CTL_IOCTL, EINVAL,
                              "request refused: unknown code 0x21560785"},
                      Refusal{RPMB_CTL_CODE_WRITE, kWrongMagic, RPMB_CTL_IOCTL, EINVAL,
                              "request refused: magic 0x534e4553, expected 0x53454e53"},
                      Refusal{RPMB_CTL_CODE_READ, kWrongMagic, RPMB_CTL_IOCTL, EINVAL,
                              "request refused: magic 0x534e4553, expected 0x53454e53"},
                      // Another request number is refused at once, without asking for a record.
                      Refusal{RPMB_CTL_CODE_READ, RPMB_CTL_MAGIC, kOtherNumber, ENOTTY,
                              "unknown request number 0x2a761728 on /dev/test_node"}));

TEST_F(NodeRequests, AnotherRequestNumberNeverAsksForARecord)
{
    server();
    const Response opened = server_->open(1, 0);
    ASSERT_TRUE(is(opened, Kind::opened));
    rpmb_ctl_request_t out;
    const Response reply = server_->ioctl(opened->handle, kOtherNumber, nullptr, 0, 0, out);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().code, ENOTTY);
}

TEST_F(NodeRequests, ARecordOfTheWrongSizeIsRefused)
{
    server();
    const Response opened = server_->open(1, 0);
    ASSERT_TRUE(is(opened, Kind::opened));
    rpmb_ctl_request_t in = record_of(RPMB_CTL_CODE_READ, RPMB_CTL_MAGIC, 0), out;
    const Response reply = server_->ioctl(opened->handle, RPMB_CTL_IOCTL, &in, 16, 16, out);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().code, EIO);
    EXPECT_EQ(reply.error().message, "request 1: the kernel passed 16 bytes in and 16 out, not the record of 2064");
}

// The fault plan, counted by open from 1 over the life of the server: each kind fails the
// request it names as the preload simulator fails it, and only that request.
struct Planned {
    const char *faults;
    uint32_t code;
    int error;  // of the faulted request's failure (its open's for an open fault, else its ioctl's), or 0: replied
    int32_t status;
    bool stored;  // whether a write reaches the area
    const char *line;
};

void PrintTo(const Planned &p, std::ostream *os)
{
    *os << p.faults << " on a " << (p.code == RPMB_CTL_CODE_READ ? "read" : "write");
}

class NodeFaults : public NodeRequests, public ::testing::WithParamInterface<Planned> {};

TEST_P(NodeFaults, FailTheRequestTheyName)
{
    const Planned &p = GetParam();
    server(p.faults);
    // Request 1 is served as usual.
    rpmb_ctl_request_t first = record_of(RPMB_CTL_CODE_WRITE, RPMB_CTL_MAGIC, 0x01);
    ASSERT_TRUE(is(request(first), Kind::replied));

    Response reply = server_->open(1, 0);
    rpmb_ctl_request_t record = record_of(p.code, RPMB_CTL_MAGIC, 0x02);
    if (is(reply, Kind::opened)) {
        reply = ioctl(reply->handle, record);
    }
    EXPECT_EQ(reply.ok() ? 0 : reply.error().code, p.error);
    EXPECT_EQ(line_of(reply), p.line);
    if (p.error == 0) {
        EXPECT_TRUE(is(reply, Kind::replied));
        EXPECT_EQ(record.status, p.status);
    }
    EXPECT_EQ(area_bytes(), std::vector<uint8_t>(2048, p.stored ? 0x02 : 0x01));

    // Request 3 is served as usual again.
    rpmb_ctl_request_t third = record_of(RPMB_CTL_CODE_READ, RPMB_CTL_MAGIC, 0);
    EXPECT_TRUE(is(request(third), Kind::replied));
}

INSTANTIATE_TEST_SUITE_P(
    Plans, NodeFaults,
    ::testing::Values(
        Planned{"2:open", RPMB_CTL_CODE_WRITE, EIO, 0, false, "request 2: injected open failure"},
        Planned{"2:ioctl", RPMB_CTL_CODE_WRITE, EIO, 0, false, "request 2: injected ioctl failure"},
        Planned{"2:status", RPMB_CTL_CODE_WRITE, 0, -5, false,
                "request 2: injected failure status -5"},
        Planned{"2:drop", RPMB_CTL_CODE_WRITE, 0, 0, false,
                "request 2: injected lost write (reported as stored)"},
        Planned{"2:drop", RPMB_CTL_CODE_READ, 0, 0, false, ""},
        Planned{"2:open,4:ioctl", RPMB_CTL_CODE_WRITE, EIO, 0, false,
                "request 2: injected open failure"},
        Planned{"5:open", RPMB_CTL_CODE_WRITE, 0, 0, true, ""}));

TEST_F(NodeRequests, AnAreaThatCannotBeUsedFailsTheRequestAndSaysWhy)
{
    server();
    ASSERT_EQ(mkdir(area_.c_str(), 0700), 0);
    rpmb_ctl_request_t record = record_of(RPMB_CTL_CODE_READ, RPMB_CTL_MAGIC, 0);
    const Response reply = request(record);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().code, EIO);
    EXPECT_EQ(reply.error().message, "area file " + area_ + " is a directory, not a regular file; refusing it");
}

// A new area, and the lock beside it, are the server's alone whatever the umask: a user kept
// out of the node must not read the slots from the file.
TEST_F(NodeRequests, ANewAreaAndItsLockAreTheServersAlone)
{
    server();
    const mode_t mask = umask(0);
    rpmb_ctl_request_t record = record_of(RPMB_CTL_CODE_READ, RPMB_CTL_MAGIC, 0);
    const Response reply = request(record);
    umask(mask);
    ASSERT_TRUE(is(reply, Kind::replied)) << line_of(reply);
    for (const std::string &file : {area_, area_ + ".lock"}) {
        struct stat st;
        ASSERT_EQ(lstat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 07777, 0600U) << file;
    }
}

// Descriptor 0 is a descriptor like any other: a server whose standard input is closed gets
// it for the lock file of a request, whether the request creates the lock file (with a new
// area) or opens the one already there, and must lock with it and close it at the end.
TEST_F(NodeRequests, ALockFileOnDescriptorZeroIsHeldThenClosed)
{
    server();
    const int input = dup(STDIN_FILENO);
    ASSERT_GE(input, 0);
    ASSERT_EQ(close(STDIN_FILENO), 0);
    struct Answer {
        Response reply;
        int32_t status;
        bool closed;
    };
    std::vector<Answer> answers;
    for (uint32_t code : {RPMB_CTL_CODE_WRITE, RPMB_CTL_CODE_READ, RPMB_CTL_CODE_WRITE}) {
        rpmb_ctl_request_t record = record_of(code, RPMB_CTL_MAGIC, 0x5A);
        errno = ENOENT;  // as an earlier call may leave it: an open that succeeds does not set it
        const Response reply = request(record);
        answers.push_back({reply, record.status, fcntl(STDIN_FILENO, F_GETFD) == -1});
        close(STDIN_FILENO);  // should the request have left it open
    }
    ASSERT_EQ(dup2(input, STDIN_FILENO), STDIN_FILENO);
    close(input);
    for (size_t i = 0; i < answers.size(); ++i) {
        EXPECT_TRUE(is(answers[i].reply, Kind::replied)) << "request " << i + 1 << ": " << line_of(answers[i].reply);
        EXPECT_EQ(answers[i].status, 0) << "request " << i + 1;
        EXPECT_TRUE(answers[i].closed) << "request " << i + 1 << " left descriptor 0 open";
    }
    EXPECT_EQ(area_bytes(), std::vector<uint8_t>(2048, 0x5A));
}

// The lines of refused requests: at most a burst in each window, then one line that counts
// the ones held back.
TEST(LineLimit, HoldsBackABurstAndCountsIt)
{
    cuse_requests::LineLimit limit;
    using L = cuse_requests::LineLimit;
    std::string note;
    for (unsigned i = 0; i < L::kBurst; ++i) {
        EXPECT_TRUE(limit.admit(100, note)) << i;
        EXPECT_EQ(note, "");
    }
    for (long now : {100L, 100L, 101L, 100 + L::kWindowSeconds - 1}) {
        EXPECT_FALSE(limit.admit(now, note)) << now;
    }
    EXPECT_TRUE(limit.admit(100 + L::kWindowSeconds, note));
    EXPECT_EQ(note, "4 more line(s) of refused requests not shown (at most 10 every 5 s)");
    EXPECT_TRUE(limit.admit(100 + L::kWindowSeconds, note));
    EXPECT_EQ(note, "");
}

// Lines held back are counted in a line once their window has ended, or at the end (the
// server stops), even when no later line comes; each count is said once.
TEST(LineLimit, CountsTheLinesHeldBackWithoutALaterLine)
{
    using L = cuse_requests::LineLimit;
    L limit;
    std::string note;
    for (unsigned i = 0; i < L::kBurst + 3; ++i) {
        limit.admit(100, note);
    }
    EXPECT_TRUE(limit.holding());
    EXPECT_EQ(limit.held_back(100 + L::kWindowSeconds - 1, false), "");
    EXPECT_EQ(limit.held_back(100 + L::kWindowSeconds, false),
              "3 more line(s) of refused requests not shown (at most 10 every 5 s)");
    EXPECT_FALSE(limit.holding());
    EXPECT_EQ(limit.held_back(100 + L::kWindowSeconds, true), "");
    for (unsigned i = 0; i < L::kBurst + 2; ++i) {
        limit.admit(200, note);
    }
    EXPECT_EQ(limit.held_back(200, true), "2 more line(s) of refused requests not shown (at most 10 every 5 s)");
    EXPECT_EQ(limit.held_back(200, true), "");
}

// A client that sends refused requests without end gets each refused, but the server's log
// gets no more than the burst of lines.
TEST_F(NodeRequests, AFloodOfRefusedRequestsPrintsABurstOfLines)
{
    server();
    unsigned lines = 0;
    for (int i = 0; i < 5000; ++i) {
        rpmb_ctl_request_t record = record_of(RPMB_CTL_CODE_READ, kWrongMagic + i, 0);
        const Response reply = request(record);
        ASSERT_FALSE(reply.ok());
        ASSERT_EQ(reply.error().code, EINVAL);
        lines += !reply.error().message.empty();
        lines += !server_->take_note().empty();
    }
    // The run may cross a window once.
    EXPECT_LE(lines, 2 * cuse_requests::LineLimit::kBurst + 1);
}

}  // namespace
