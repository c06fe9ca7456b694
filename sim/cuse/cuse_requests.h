// The requests of devcfg-node's CUSE session, apart from the kernel: what each callback
// answers, for the libfuse glue (devcfg_node.cpp) to send, and for a test to check without a
// kernel. The answers are the simulated driver's (sim_driver); this layer adds what CUSE
// needs: the request of each open descriptor travels in its file handle, and an ioctl whose
// record the server does not have yet is answered with a retry that asks the kernel for the
// caller's record, in and out, so the ioctl comes again with the record.
#ifndef DEVCFG_CUSE_REQUESTS_H
#define DEVCFG_CUSE_REQUESTS_H

#include "result.h"
#include "sim_driver.h"

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace cuse_requests {

using devcfg_base::Error;
using devcfg_base::Result;

// What a callback answers, when the request does not fail:
//   opened:  fuse_reply_open with `handle` as the file handle
//   retry:   fuse_reply_ioctl_retry, asking for sizeof(rpmb_ctl_request_t) bytes at the
//            caller's argument, both in and out
//   replied: fuse_reply_ioctl with result 0 and the record
// `line`, when not empty, is printed on stderr. A request that fails is answered with
// fuse_reply_err with the Error's code; its message, when not empty, is printed on stderr
// (it is empty when the refusal lines are held back, see LineLimit).
struct Reply {
    enum class Kind { opened, retry, replied };
    Kind kind;
    uint64_t handle;
    std::string line;
};

// The lines of refused requests, limited as kernel drivers limit theirs: at most kBurst in
// any kWindowSeconds; the others are counted, and the count is said in one line before the
// next line let through, or once their window has ended, or at the end. A client that makes
// requests fail cannot fill the server's log.
class LineLimit {
public:
    static constexpr unsigned kBurst = 10;
    static constexpr long kWindowSeconds = 5;

    // Whether a line at time `now` (seconds, any steady clock) is printed. When it is and
    // lines were held back before it, `note` is set to the line that counts them.
    bool admit(long now, std::string &note);

    // The line that counts the lines held back, once their window has ended at `now`, or
    // whenever `at_end`; "" when there is none to say yet. Said once.
    std::string held_back(long now, bool at_end);

    // Whether lines are held back, not yet counted in a line.
    bool holding() const { return suppressed_ != 0; }

private:
    long window_start_ = 0;
    unsigned in_window_ = 0;
    unsigned long suppressed_ = 0;
};

// The number (counted from 1) of the request whose open answered with file handle `handle`.
unsigned long request_number(uint64_t handle);

// Whether the answer to a request can reach its caller, process (or thread) `pid`, whose record
// is at `remote` in its memory: `record`, as the caller sent it, is written back there whole,
// which fails where any byte of it is read-only or unmapped. 0 when every byte was written;
// EFAULT when only some or none could be; ESRCH when the caller is gone; 0 when this server may
// not write there (it cannot tell).
int record_reaches_caller(pid_t pid, void *remote, const rpmb_ctl_request_t &record);

class Server {
public:
    // `area`: the area file; `node`: the node's path; `verbose`: also a line for each open
    // and each request served.
    Server(std::string area, std::string node, sim_driver::FaultPlan &plan, bool verbose);

    // An open of the node by process `pid` of user `uid`.
    Result<Reply> open(pid_t pid, uid_t uid);

    // Whether the record of a request can go back to its caller: 0, or the errno that says
    // why not (EFAULT: the caller's record is in memory it may not write). A front end that
    // cannot tell answers 0.
    using Answerable = int (*)(void *context, const rpmb_ctl_request_t &record);

    // A refused open or ioctl's line goes through a LineLimit (see take_note).
    // An ioctl on the descriptor opened with `handle`: request number `number`; `in` holds
    // `in_size` bytes of the caller's data (none on the first call of a request). The record
    // to send back is put in `record`. A write is stored only when `answerable` (if given)
    // says the answer can reach the caller: a request that cannot be answered changes nothing.
    Result<Reply> ioctl(uint64_t handle, unsigned int number, const void *in, size_t in_size, size_t out_size,
                        rpmb_ctl_request_t &record, Answerable answerable = nullptr, void *context = nullptr);

    // The line that counts the refusal lines held back before the line of the request that
    // just failed, which the limit let through: printed before that line, and said once. ""
    // when there is none.
    std::string take_note();

    // The line that counts the refusal lines held back (see LineLimit::held_back).
    std::string held_back(bool at_end);
    bool holding_lines() const { return refusals_.holding(); }

private:
    std::string area_;
    std::string node_;
    sim_driver::FaultPlan &plan_;
    bool verbose_;
    LineLimit refusals_;
    std::string note_;

    Error failed(int error, std::string line);
};

}  // namespace cuse_requests

#endif
