// The shared test double of the device: a fake control driver that stands in for open, ioctl
// and close on the control node, and a capture of every log line, both recorded in one
// ordered trace. Every test uses this one double.
//
// Storage is static and of fixed size, so recording allocates nothing on the heap.
#ifndef DEVCFG_TEST_DEVICE_DOUBLE_H
#define DEVCFG_TEST_DEVICE_DOUBLE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace devcfg_test {

constexpr size_t kRequestSize = 2064;
constexpr size_t kAreaSize = 2048;

enum class EventKind { open, ioctl, close, log };

struct Event {
    EventKind kind;
    // open: the path and flags asked for and the descriptor handed out (-1 for a failed open).
    // ioctl and close: the descriptor.
    char path[64];
    int flags;
    int fd;
    // close: the descriptor had already been closed (a second close of the same number would,
    // on a device, close whatever descriptor another thread has been given since).
    bool repeated;
    // ioctl: the request number and the request record as the library sent it (`sent` is
    // written for an ioctl only; in other events it holds whatever it held).
    unsigned long request;
    uint8_t sent[kRequestSize];
    // log: priority, tag and the formatted line.
    int priority;
    char tag[32];
    char text[1024];
};

// How the fake driver answers one transfer.
struct Response {
    bool open_fails = false;
    int ioctl_result = 0;
    int32_t status = 0;
    int fd = 901;  // the descriptor the open hands out
    // A value the driver leaves in the record's `reserved` word after the request (0: the driver
    // does not touch the word).
    uint32_t reserved = 0;
};

// Clears the trace, zeroes the stored area, queues no responses and makes the fake answer every
// transfer with Response{}. The log capture is always in place and records every priority.
void reset();

// Answers for the next transfers, in order; once they are used up, the default applies.
void queue_response(const Response &response);
void set_default_response(const Response &response);

// The driver's stored area: a read copies it into the request (also when the read is then
// failed through the result or the status, as a driver may do); a successful write replaces it.
uint8_t *area();

size_t event_count();
const Event &event(size_t index);
// True when the trace or the response queue ran full since reset().
bool trace_overflowed();

// Forgets the recorded events and nothing else: the area and the responses stay. For loops
// that call the library many times.
void clear_trace();

// Descriptors of the control node that are open right now.
int open_node_count();

// Closes, since reset(), of a node descriptor that was already closed.
int repeated_close_count();

// The trace in short form, one string per event: "open", "ioctl", "close" ("close of a closed
// node" for a repeated close), or "<priority> <line>" for a log line, for comparing whole
// sequences.
std::vector<std::string> trace();

// Only the log lines, as "<priority> <line>".
std::vector<std::string> log_lines();

// A line as trace() and log_lines() show it, from the library's format (a DEVCFG_LINE_* name of
// log_lines.h) and its arguments, written at debug (3), info (4) or error (6) priority. Tests
// name the library's lines through these; only log_lines_test spells their bytes.
std::string debug_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string info_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string error_line(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The request records sent, in order.
std::vector<const uint8_t *> sent_requests();

}  // namespace devcfg_test

#endif  // DEVCFG_TEST_DEVICE_DOUBLE_H
