#pragma once

#include "platform/MainThread.h"
#include "support/Gate.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace vantuli::test {

// Asks the main thread for an answer every few milliseconds from another
// thread and counts the asks it left waiting past a generous bound.
class Responsiveness {
public:
    explicit Responsiveness(std::chrono::milliseconds bound = std::chrono::seconds(2))
    {
        thread_ = std::thread([this, bound] {
            while (!done_) {
                auto answered = std::make_shared<std::promise<void>>();
                std::future<void> answer = answered->get_future();
                MainThread::post([answered] { answered->set_value(); });
                if (answer.wait_for(bound) != std::future_status::ready)
                    ++late_;
                answer.wait();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ended_ = true;
        });
    }
    // The asks answered late.
    int finish()
    {
        done_ = true;
        while (!ended_) // the last ask is answered by this loop
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        thread_.join();
        return late_;
    }

private:
    std::atomic<bool> done_{false};
    std::atomic<bool> ended_{false};
    std::atomic<int> late_{0};
    std::thread thread_;
};

// Lets go of what a test holds after a generous while, unless the test did
// first (cancel): a main thread that waits on the held thing then gets going
// again, and the test fails on the order of events instead of hanging.
class Rescue {
public:
    explicit Rescue(std::function<void()> release, std::chrono::seconds after = std::chrono::seconds(20))
        : thread_([this, release = std::move(release), after] {
              if (!cancelled_.pass(after))
                  release();
          })
    {
    }
    ~Rescue() { cancel(); }
    void cancel()
    {
        cancelled_.open();
        if (thread_.joinable())
            thread_.join();
    }

private:
    Gate cancelled_{false}; // opens when the test lets go first
    std::thread thread_;
};

// What happened, in the order it was noted, from whatever thread.
class Order {
public:
    void note(const char *what)
    {
        std::lock_guard lock(mutex_);
        notes_.append(QString::fromLatin1(what));
    }
    QStringList notes() const
    {
        std::lock_guard lock(mutex_);
        return notes_;
    }

private:
    mutable std::mutex mutex_;
    QStringList notes_;
};

} // namespace vantuli::test
