#include "handler_threads.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace sim::winrt {
namespace {

// Workers are added while every one is busy, so that a handler that blocks (a pairing waiting
// for the peer) never holds up the events behind it.
class RuntimeThreads {
  public:
    void post(std::function<void()> job) {
        bool grow;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(job));
            grow = idle_ == 0;
        }
        if (grow) {
            std::thread([this] { run(); }).detach();
        } else {
            ready_.notify_one();
        }
    }

  private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            idle_++;
            ready_.wait(lock, [this] { return !jobs_.empty(); });
            idle_--;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            // What the job holds (an operation's result, a sender) goes as soon as it has run, as
            // on the platform, not whenever this thread next gets the lock.
            job = nullptr;
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    int idle_ = 0;
};

}  // namespace

void postToRuntimeThread(std::function<void()> job) {
    static auto* threads = new RuntimeThreads();
    threads->post(std::move(job));
}

}  // namespace sim::winrt
