#include "stderr_lines.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace devcfg_node {

void say(const std::string &line) { std::fprintf(stderr, "%s: %.1023s\n", kProgram, line.c_str()); }

void StderrLines::start() { std::thread([this] { write_lines(); }).detach(); }

void StderrLines::put(const std::string &line)
{
    std::lock_guard<std::mutex> hold(mutex_);
    if (queue_.size() >= kQueued) {
        ++lost_;
        return;
    }
    queue_.push_back(line);
    wake_.notify_one();
}

void StderrLines::drain()
{
    std::unique_lock<std::mutex> hold(mutex_);
    drained_.wait_for(hold, std::chrono::seconds(1), [this] { return queue_.empty() && !writing_; });
}

void StderrLines::write_lines()
{
    std::unique_lock<std::mutex> hold(mutex_);
    while (true) {
        wake_.wait(hold, [this] { return !queue_.empty(); });
        std::string line = queue_.front();
        queue_.pop_front();
        if (lost_ != 0 && queue_.size() < kQueued / 2) {
            queue_.push_front(std::to_string(lost_) + " line(s) lost: stderr was not being read");
            lost_ = 0;
        }
        writing_ = true;
        hold.unlock();
        say(line);
        hold.lock();
        writing_ = false;
        if (queue_.empty()) {
            drained_.notify_all();
        }
    }
}

}  // namespace devcfg_node
