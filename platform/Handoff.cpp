#include "platform/Handoff.h"

#include <QMetaObject>

#include <cstring>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define VANTULI_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VANTULI_THREAD_SANITIZER 1
#endif
#endif

#ifdef VANTULI_THREAD_SANITIZER
extern "C" {
void __tsan_acquire(void *address);
void __tsan_release(void *address);
void __tsan_ignore_thread_begin();
void __tsan_ignore_thread_end();
}

namespace {

// The work in a box of its own: what the poster wrote is released on the box,
// and whoever runs or drops the work acquires it first.
class Boxed {
public:
    explicit Boxed(std::function<void()> work) : box_(new std::function<void()>(std::move(work)))
    {
        __tsan_release(box_);
    }
    Boxed(Boxed &&other) noexcept : box_(std::exchange(other.box_, nullptr)) {}
    Boxed(const Boxed &) = delete;
    Boxed &operator=(const Boxed &) = delete;
    Boxed &operator=(Boxed &&) = delete;
    ~Boxed()
    {
        if (box_) {
            __tsan_acquire(box_);
            delete box_;
        }
    }
    void operator()()
    {
        __tsan_acquire(box_);
        (*box_)();
    }

private:
    std::function<void()> *box_;
};

} // namespace

#endif

namespace vantuli::Handoff {

void post(QObject *receiver, std::function<void()> work)
{
#ifdef VANTULI_THREAD_SANITIZER
    // The closure Qt queues carries only the box's address. Its memory, like
    // Qt's event around it, is written here out of the sanitizer's view, so
    // the receiver's reading and freeing it has no history to race with.
    Boxed boxed(std::move(work));
    __tsan_ignore_thread_begin();
    QMetaObject::invokeMethod(receiver, std::move(boxed), Qt::QueuedConnection);
    __tsan_ignore_thread_end();
#else
    QMetaObject::invokeMethod(receiver, std::move(work), Qt::QueuedConnection);
#endif
}

void release(const void *tag)
{
#ifdef VANTULI_THREAD_SANITIZER
    __tsan_release(const_cast<void *>(tag));
#else
    Q_UNUSED(tag);
#endif
}

void acquire(const void *tag)
{
#ifdef VANTULI_THREAD_SANITIZER
    __tsan_acquire(const_cast<void *>(tag));
#else
    Q_UNUSED(tag);
#endif
}

void copyHandedOver(void *to, const void *from, std::size_t size)
{
#ifdef VANTULI_THREAD_SANITIZER
    __tsan_ignore_thread_begin();
    std::memcpy(to, from, size);
    __tsan_ignore_thread_end();
#else
    std::memcpy(to, from, size);
#endif
}

} // namespace vantuli::Handoff
