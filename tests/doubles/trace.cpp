// The trace of the shared double: every open, ioctl and close that reaches the fake driver and
// every log line the library writes, in one ordered list of fixed size.
#include "device_double.h"
#include "trace_internal.h"

#include <android/log.h>

#include <cstring>

namespace devcfg_test {
namespace {

constexpr size_t kCapacity = 1024;

Event g_events[kCapacity];
size_t g_count;
bool g_overflow;

void capture_log(const struct __android_logger_data *data, const char *message)
{
    Event *e = next_event(EventKind::log);
    if (e == nullptr) {
        return;
    }
    e->priority = data->priority;
    copy_text(e->tag, data->tag);
    copy_text(e->text, message);
}

}  // namespace

Event *next_event(EventKind kind)
{
    if (g_count == kCapacity) {
        g_overflow = true;
        return nullptr;
    }
    // Only the small fields are cleared: the record copy `sent` is written by the ioctl that
    // records it, and clearing all of an event would cost more than most of the calls it records.
    Event *e = &g_events[g_count++];
    e->kind = kind;
    e->path[0] = '\0';
    e->flags = 0;
    e->fd = 0;
    e->repeated = false;
    e->request = 0;
    e->priority = 0;
    e->tag[0] = '\0';
    e->text[0] = '\0';
    return e;
}

void mark_overflow() { g_overflow = true; }

void reset_trace()
{
    clear_trace();
    __android_log_set_logger(capture_log);
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
}

void clear_trace()
{
    g_count = 0;
    g_overflow = false;
}

size_t event_count() { return g_count; }
const Event &event(size_t index) { return g_events[index]; }
bool trace_overflowed() { return g_overflow; }

std::vector<std::string> trace()
{
    std::vector<std::string> out;
    for (size_t i = 0; i < g_count; ++i) {
        const Event &e = g_events[i];
        switch (e.kind) {
        case EventKind::open: out.push_back("open"); break;
        case EventKind::ioctl: out.push_back("ioctl"); break;
        case EventKind::close: out.push_back(e.repeated ? "close of a closed node" : "close"); break;
        case EventKind::log: out.push_back(std::to_string(e.priority) + " " + e.text); break;
        }
    }
    return out;
}

std::vector<std::string> log_lines()
{
    std::vector<std::string> out;
    for (size_t i = 0; i < g_count; ++i) {
        if (g_events[i].kind == EventKind::log) {
            out.push_back(std::to_string(g_events[i].priority) + " " + g_events[i].text);
        }
    }
    return out;
}

std::vector<const uint8_t *> sent_requests()
{
    std::vector<const uint8_t *> out;
    for (size_t i = 0; i < g_count; ++i) {
        if (g_events[i].kind == EventKind::ioctl) {
            out.push_back(g_events[i].sent);
        }
    }
    return out;
}

}  // namespace devcfg_test
