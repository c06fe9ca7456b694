// devcfg-node's lines on stderr: one at a time, with the program's name before it; while a
// session runs, through a queue of their own (StderrLines).
#ifndef DEVCFG_NODE_STDERR_LINES_H
#define DEVCFG_NODE_STDERR_LINES_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace devcfg_node {

constexpr const char *kProgram = "devcfg-node";

// One line on stderr, cut at 1023 bytes (a line may echo a long option value).
void say(const std::string &line);

// The lines of a running session go to stderr from a thread of their own, so that a stderr
// nobody reads (a full pipe) holds that thread and never the serving of requests. At most
// kQueued lines wait; the ones beyond are counted, and the count is said once stderr takes
// lines again.
class StderrLines {
public:
    static constexpr size_t kQueued = 256;

    void start();
    void put(const std::string &line);

    // Waits until every line is written, or at most a second (stderr may never be read).
    void drain();

private:
    void write_lines();

    std::mutex mutex_;
    std::condition_variable wake_, drained_;
    std::deque<std::string> queue_;
    unsigned long lost_ = 0;
    bool writing_ = false;
};

}  // namespace devcfg_node

#endif
