// The trace of the shared double: every open, ioctl and close that reaches the fake driver and
// every log line the library writes, in one ordered list of fixed size.
//
// The log capture stands in for liblog's __android_log_print, the one call through which the
// library logs, as the fake driver stands in for open and ioctl: a program that links the
// double gets this definition instead of liblog's. It uses nothing of liblog's logger API,
// whose shape differs between liblog versions (Debian 12's passes the message apart from the
// record, Android 11 and later in it), so one capture serves every liblog header.
#include "device_double.h"
#include "trace_internal.h"

#include <android/log.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace devcfg_test {
namespace {

constexpr size_t kCapacity = 1024;

Event g_events[kCapacity];
size_t g_count;
bool g_overflow;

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

namespace {

// A log line in the short form of the trace.
std::string shown(int priority, const char *text) { return std::to_string(priority) + " " + text; }

// `format` with `args`, cut to an event's text as the capture cuts it.
std::string formatted(int priority, const char *format, va_list args)
{
    char text[sizeof(Event::text)];
    std::vsnprintf(text, sizeof(text), format, args);
    return shown(priority, text);
}

}  // namespace

std::string debug_line(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string line = formatted(ANDROID_LOG_DEBUG, format, args);
    va_end(args);
    return line;
}

std::string info_line(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string line = formatted(ANDROID_LOG_INFO, format, args);
    va_end(args);
    return line;
}

std::string error_line(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string line = formatted(ANDROID_LOG_ERROR, format, args);
    va_end(args);
    return line;
}

void reset_trace() { clear_trace(); }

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
        case EventKind::log: out.push_back(shown(e.priority, e.text)); break;
        }
    }
    return out;
}

std::vector<std::string> log_lines()
{
    std::vector<std::string> out;
    for (size_t i = 0; i < g_count; ++i) {
        if (g_events[i].kind == EventKind::log) {
            out.push_back(shown(g_events[i].priority, g_events[i].text));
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

// Every line at every priority, formatted as liblog would format it (cut to the event's text,
// as liblog cuts a line to its own buffer). liblog keeps errno, which callers read after a
// failed open or ioctl has been logged, and so does the capture.
int __android_log_print(int priority, const char *tag, const char *format, ...)
{
    const int saved_errno = errno;
    devcfg_test::Event *e = devcfg_test::next_event(devcfg_test::EventKind::log);
    if (e != nullptr) {
        e->priority = priority;
        devcfg_test::copy_text(e->tag, tag);
        va_list args;
        va_start(args, format);
        std::vsnprintf(e->text, sizeof(e->text), format, args);
        va_end(args);
    }
    errno = saved_errno;
    return 1;
}
