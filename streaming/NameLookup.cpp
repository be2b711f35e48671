#include "streaming/NameLookup.h"

#include "platform/Handoff.h"
#include "streaming/StreamConfiguration.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace vantuli {

namespace {
struct Pending;
}

// One wish, as the lookup sees it.
struct NameLookup::Ticket {
    QObject *receiver = nullptr;
    Answer answer;
    bool dropped = false;      // on the receiver's thread
    Pending *pending = nullptr; // under the registry's lock; null once answered or let go
};

namespace {

// One name being looked up, or waiting for a thread to look it up.
struct Pending {
    QByteArray host;
    std::vector<std::shared_ptr<NameLookup::Ticket>> waiters;
    bool running = false;
};

struct Registry {
    std::mutex lock;
    std::map<QByteArray, std::shared_ptr<Pending>> names; // looked up now or waiting their turn
    std::deque<std::shared_ptr<Pending>> queue;            // waiting their turn, in order
    int threads = 0;
};

// Kept to the end of the process: a thread that still hangs in the resolver
// at exit may come back to it.
Registry &registry()
{
    static auto *shared = new Registry;
    return *shared;
}

// The addresses of a host name, in the resolver's order, as libcurl takes
// them in CURLOPT_RESOLVE; empty when the name was not found.
QList<QByteArray> addressesOf(const QByteArray &host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    QList<QByteArray> addresses;
    if (::getaddrinfo(host.constData(), nullptr, &hints, &found) != 0)
        return addresses;
    for (const addrinfo *at = found; at; at = at->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        QByteArray address;
        if (at->ai_family == AF_INET
            && ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(at->ai_addr)->sin_addr, text, sizeof text))
            address = text;
        else if (at->ai_family == AF_INET6
                 && ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(at->ai_addr)->sin6_addr, text,
                                sizeof text))
            address = '[' + QByteArray(text) + ']';
        if (!address.isEmpty() && !addresses.contains(address))
            addresses.append(address);
    }
    ::freeaddrinfo(found);
    return addresses;
}

// A lookup thread: looks its name up, hands the answer to whoever still
// wishes for it, and goes on with the next name that waits its turn.
void lookUpNames(std::shared_ptr<Pending> pending)
{
    Registry &shared = registry();
    while (pending) {
        const QList<QByteArray> addresses = addressesOf(pending->host);
        std::lock_guard guard(shared.lock);
        shared.names.erase(pending->host);
        for (const std::shared_ptr<NameLookup::Ticket> &ticket : pending->waiters) {
            ticket->pending = nullptr;
            Handoff::post(ticket->receiver, [ticket, addresses] {
                if (!ticket->dropped)
                    ticket->answer(addresses);
            });
        }
        pending.reset();
        if (shared.queue.empty()) {
            --shared.threads;
        } else {
            pending = std::move(shared.queue.front());
            shared.queue.pop_front();
            pending->running = true;
        }
    }
}

bool startThread(const std::shared_ptr<Pending> &pending)
{
    try {
        std::thread(lookUpNames, pending).detach();
        return true;
    } catch (const std::system_error &) {
        return false;
    }
}

std::optional<QByteArray> environment(const char *name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qgetenv(name);
}

// Whether libcurl's no_proxy list exempts a host name: "*", or an entry that
// is the name or one of its parent domains (leading and trailing dots of an
// entry, and a trailing dot of the name, left out); entries separated by
// commas and blanks.
bool exempted(const QByteArray &list, QByteArray host)
{
    if (list == "*")
        return true;
    if (host.endsWith('.'))
        host.chop(1);
    QByteArray entries = list;
    entries.replace(' ', ',').replace('\t', ',');
    for (QByteArray entry : entries.split(',')) {
        if (entry.endsWith('.'))
            entry.chop(1);
        if (entry.startsWith('.'))
            entry.remove(0, 1);
        if (entry.isEmpty())
            continue;
        entry = entry.toLower();
        if (host == entry || (host.size() > entry.size() && host.endsWith('.' + entry)))
            return true;
    }
    return false;
}

} // namespace

NameLookup::NameLookup(std::shared_ptr<Ticket> ticket) : ticket_(std::move(ticket)) {}

std::unique_ptr<NameLookup> NameLookup::start(const QByteArray &host, QObject *receiver, Answer answer)
{
    auto ticket = std::make_shared<Ticket>();
    ticket->receiver = receiver;
    ticket->answer = std::move(answer);
    Registry &shared = registry();
    std::lock_guard guard(shared.lock);
    std::shared_ptr<Pending> &pending = shared.names[host];
    if (!pending) {
        pending = std::make_shared<Pending>();
        pending->host = host;
        if (shared.threads < concurrentLookups && startThread(pending)) {
            pending->running = true;
            ++shared.threads;
        } else if (shared.threads > 0) {
            shared.queue.push_back(pending); // a lookup thread takes it up once it is free
        } else {
            shared.names.erase(host); // no thread at all to be had
            return nullptr;
        }
    }
    ticket->pending = pending.get();
    pending->waiters.push_back(ticket);
    return std::unique_ptr<NameLookup>(new NameLookup(std::move(ticket)));
}

NameLookup::~NameLookup()
{
    Registry &shared = registry();
    std::lock_guard guard(shared.lock);
    ticket_->dropped = true;
    Pending *pending = std::exchange(ticket_->pending, nullptr);
    if (!pending)
        return;
    std::erase(pending->waiters, ticket_);
    if (!pending->waiters.empty() || pending->running)
        return;
    // Nobody wishes for a name that waits its turn: it is not looked up.
    std::erase_if(shared.queue, [pending](const std::shared_ptr<Pending> &queued) { return queued.get() == pending; });
    const QByteArray host = pending->host;
    shared.names.erase(host);
}

bool NameLookup::throughProxy(const QByteArray &host)
{
    // The scheme's own variable in lower case, else in upper case, else
    // all_proxy, ALL_PROXY: the first one set is the proxy (none when empty).
    std::optional<QByteArray> proxy = environment("https_proxy");
    if (!proxy)
        proxy = environment("HTTPS_PROXY");
    if (!proxy)
        proxy = environment("all_proxy");
    if (!proxy)
        proxy = environment("ALL_PROXY");
    if (!proxy || proxy->isEmpty())
        return false;
    std::optional<QByteArray> exemptions = environment("no_proxy");
    if (!exemptions)
        exemptions = environment("NO_PROXY");
    return !exemptions || !exempted(*exemptions, host.toLower());
}

// --- The names of a run ---------------------------------------------------------

LookedUpNames::~LookedUpNames() = default;

QList<QByteArray> LookedUpNames::addresses(const QByteArray &key, const QByteArray &host)
{
    const auto found = entries_.find(key);
    if (found == entries_.end())
        return {};
    Entry &entry = found->second;
    if (entry.fresh.hasExpired() && !entry.refresh) {
        entry.refresh = NameLookup::start(host, this, [this, key](const QList<QByteArray> &addresses) {
            refreshed(key, addresses);
        });
    }
    return entry.addresses;
}

void LookedUpNames::remember(const QByteArray &key, const QList<QByteArray> &addresses, double lifetime)
{
    Entry &entry = entries_[key];
    entry.addresses = addresses;
    entry.lifetime = lifetime;
    entry.fresh = QDeadlineTimer(StreamConfiguration::milliseconds(lifetime));
    entry.refresh.reset();
}

void LookedUpNames::refreshed(const QByteArray &key, const QList<QByteArray> &addresses)
{
    const auto found = entries_.find(key);
    if (found == entries_.end())
        return;
    Entry &entry = found->second;
    if (!addresses.isEmpty())
        entry.addresses = addresses;
    entry.fresh = QDeadlineTimer(StreamConfiguration::milliseconds(entry.lifetime));
    entry.refresh.reset(); // its answer is running now, and goes once it returned
}

} // namespace vantuli
