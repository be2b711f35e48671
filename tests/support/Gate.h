#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vantuli::test {

// A gate that threads of a test wait at while it is closed: a recogniser held
// inside a window, a stream's end held as a voice detection on its queue
// would hold it, a rescue that waits to be called off.
class Gate {
public:
    explicit Gate(bool open = true) : open_(open) {}

    void close()
    {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open()
    {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // Waits until the gate is open.
    void pass()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
    }
    // Waits at most `limit` for the gate to be open; whether it is.
    bool pass(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_;
};

} // namespace vantuli::test
