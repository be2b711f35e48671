#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>

#include <functional>
#include <map>
#include <memory>

namespace vantuli {

// One wish for the addresses of a host name, looked up with the system's
// resolver on a thread that nobody waits for: a lookup that hangs holds that
// thread only, and whoever wished for the answer may go at any time.
//
// A name that is being looked up is not looked up again: a wish for it joins
// the lookup under way. At most concurrentLookups names are looked up at a
// time; the others wait their turn, in order, and one that nobody wishes for
// any more by then is never looked up. So station after station against a
// resolver that hangs leaves a few threads behind, not one for each.
class NameLookup {
public:
    static constexpr int concurrentLookups = 4;

    // The addresses in the resolver's order, each as libcurl takes them in
    // CURLOPT_RESOLVE (IPv6 ones in brackets); empty when the name was not
    // found.
    using Answer = std::function<void(const QList<QByteArray> &addresses)>;

    // Starts looking `host` up, or joins its lookup. `answer` is called once,
    // on the thread of `receiver`, unless the wish went first. Nothing when
    // no thread could be had for the lookup.
    static std::unique_ptr<NameLookup> start(const QByteArray &host, QObject *receiver, Answer answer);

    // Lets go of the wish: its answer is never called afterwards. On the
    // receiver's thread, before the receiver goes.
    ~NameLookup();
    NameLookup(const NameLookup &) = delete;
    NameLookup &operator=(const NameLookup &) = delete;

    // Whether libcurl sends a request for `host` through a proxy that the
    // environment names for https (one that no_proxy does not exempt the
    // host from), as libcurl reads those variables. The proxy then looks the
    // name up, not this machine.
    static bool throughProxy(const QByteArray &host);

    struct Ticket;

private:
    explicit NameLookup(std::shared_ptr<Ticket> ticket);
    std::shared_ptr<Ticket> ticket_;
};

// The host names that the requests of a listening run looked up, shared by
// the run's sessions (so a second connection of the run needs no lookup of
// its own): for each "host:port", the addresses of the latest answer. An
// answer older than its lifetime still serves the requests that ask for it,
// and the name is looked up again beside them (once at a time); the new
// addresses serve once they arrive. A new lookup that finds nothing leaves
// the old addresses in place for another lifetime: a run that plays is not
// ended by a resolver that went away.
//
// Lives on the thread of the sessions that share it.
class LookedUpNames : public QObject {
public:
    LookedUpNames() = default;
    ~LookedUpNames() override;

    // The addresses known for `key` ("host:port"), empty when none are.
    // Where they are older than their lifetime, `host` is looked up again.
    QList<QByteArray> addresses(const QByteArray &key, const QByteArray &host);
    // Keeps an answer for `lifetime` seconds.
    void remember(const QByteArray &key, const QList<QByteArray> &addresses, double lifetime);

private:
    struct Entry {
        QList<QByteArray> addresses;
        double lifetime = 0;
        QDeadlineTimer fresh;
        std::unique_ptr<NameLookup> refresh; // while it is looked up again
    };
    void refreshed(const QByteArray &key, const QList<QByteArray> &addresses);

    std::map<QByteArray, Entry> entries_;
};

} // namespace vantuli
