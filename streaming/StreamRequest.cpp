#include "streaming/StreamRequest.h"

#include "streaming/HlsPlaylist.h"
#include "streaming/NameLookup.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTimer>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

namespace vantuli {

namespace {

void initialiseCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A libcurl failure as a URL error code, as the HLS client describes its own.
int urlErrorOf(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return UrlError::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
        return UrlError::cannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
        return UrlError::timedOut;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        return UrlError::networkConnectionLost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return UrlError::secureConnectionFailed;
    case CURLE_URL_MALFORMAT:
        return UrlError::badURL;
    default:
        return UrlError::unknown;
    }
}

// What every request says it is.
constexpr char userAgentField[] = "User-Agent: Vantuli/1.0";

// Where a redirect's `location` (its first Location) leads: resolved against
// the URL of its hop as libcurl resolves one (dot segments go, a fragment
// stays out of the request), with every byte of it kept as the server wrote
// it but spaces and bytes beyond ASCII, which no request line may carry and
// which are percent-encoded. Empty when it is empty, does not parse or does
// not lead to https.
QByteArray redirectTarget(CURL *easy, const char *location)
{
    char *from = nullptr;
    if (!location || !*location || curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &from) != CURLE_OK || !from)
        return {};
    CURLU *url = curl_url();
    if (!url)
        return {};
    QByteArray target;
    char *scheme = nullptr;
    char *resolved = nullptr;
    if (curl_url_set(url, CURLUPART_URL, from, 0) == CURLUE_OK
        && curl_url_set(url, CURLUPART_URL, location, CURLU_URLENCODE | CURLU_ALLOW_SPACE) == CURLUE_OK
        && curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && qstrcmp(scheme, "https") == 0
        && curl_url_get(url, CURLUPART_URL, &resolved, 0) == CURLUE_OK)
        target = resolved;
    curl_free(scheme);
    curl_free(resolved);
    curl_url_cleanup(url);
    return target;
}

} // namespace

// libcurl's callbacks. They only record what libcurl hands over; the owner
// of a request hears of it once control is back in the event loop.
struct CurlCallbacks {
    static int socket(CURL *, curl_socket_t socket, int what, void *session, void *)
    {
        static_cast<StreamSession *>(session)->watch(socket, what);
        return 0;
    }

    static int timer(CURLM *, long milliseconds, void *session)
    {
        QTimer *timer = static_cast<StreamSession *>(session)->timer_;
        if (milliseconds < 0)
            timer->stop();
        else
            timer->start(int(std::min<long>(milliseconds, INT_MAX)));
        return 0;
    }

    static size_t header(char *data, size_t size, size_t count, void *request)
    {
        return static_cast<StreamRequest *>(request)->headerLine(data, size * count);
    }

    static size_t body(char *data, size_t size, size_t count, void *request)
    {
        return static_cast<StreamRequest *>(request)->body(data, size * count);
    }

    // Trusts the configuration's certificates in addition to the system's.
    static CURLcode sslContext(CURL *, void *context, void *request)
    {
        X509_STORE *store = SSL_CTX_get_cert_store(static_cast<SSL_CTX *>(context));
        for (const QByteArray &der : static_cast<StreamRequest *>(request)->authorities_) {
            const auto *bytes = reinterpret_cast<const unsigned char *>(der.constData());
            if (X509 *certificate = d2i_X509(nullptr, &bytes, long(der.size()))) {
                X509_STORE_add_cert(store, certificate);
                X509_free(certificate);
            }
        }
        return CURLE_OK;
    }
};

// --- Session -------------------------------------------------------------------

StreamSession::StreamSession(QObject *parent, int connectionsPerHost, const StreamSession *sharingNamesWith)
    : QObject(parent),
      names_(sharingNamesWith ? sharingNamesWith->names_ : std::make_shared<LookedUpNames>())
{
    initialiseCurl();
    multi_ = curl_multi_init();
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    // libcurl's time-outs (connecting, the next address) when it asks.
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlCallbacks::socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlCallbacks::timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    if (connectionsPerHost > 0)
        curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, long(connectionsPerHost));
}

StreamSession::~StreamSession()
{
    const std::set<StreamRequest *> requests = requests_;
    for (StreamRequest *request : requests)
        request->cancel();
    timer_->stop();
    curl_multi_cleanup(multi_);
}

void StreamSession::add(StreamRequest *request)
{
    requests_.insert(request);
    curl_multi_add_handle(multi_, request->easy_);
}

void StreamSession::remove(StreamRequest *request)
{
    if (requests_.erase(request) > 0)
        curl_multi_remove_handle(multi_, request->easy_);
}

void StreamSession::watch(int socket, int what)
{
    if (what == CURL_POLL_REMOVE) {
        const auto it = watches_.find(socket);
        if (it == watches_.end())
            return;
        // The notifier may be the one whose signal is running: it goes once
        // control is back in the event loop, and libcurl closes the socket.
        for (QSocketNotifier *notifier : {it->second.read, it->second.write}) {
            if (notifier) {
                notifier->setEnabled(false);
                notifier->deleteLater();
            }
        }
        watches_.erase(it);
        return;
    }
    Watch &watch = watches_[socket];
    watchFor(watch.read, socket, what & CURL_POLL_IN, false);
    watchFor(watch.write, socket, what & CURL_POLL_OUT, true);
}

void StreamSession::watchFor(QSocketNotifier *&notifier, int socket, bool wanted, bool write)
{
    if (!wanted) {
        if (notifier)
            notifier->setEnabled(false);
        return;
    }
    if (!notifier) {
        notifier = new QSocketNotifier(socket, write ? QSocketNotifier::Write : QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this,
                [this, socket, write] { act(socket, write ? CURL_CSELECT_OUT : CURL_CSELECT_IN); });
    }
    notifier->setEnabled(true);
}

void StreamSession::act(int socket, int events)
{
    int running = 0;
    curl_multi_socket_action(multi_, socket, events, &running);
    if (connecting()) {
        // When an attempt on one of a host's addresses fails or runs out of
        // time, libcurl (7.88) prepares the next address but opens its
        // socket only when the transfer runs again, and asks for no event
        // that would make it run: nothing would happen until the whole
        // connect time-out is over. Running every transfer once more starts
        // that attempt now. (socket_all is the one call that runs them all
        // and tells which sockets to watch.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        curl_multi_socket_all(multi_, &running);
#pragma GCC diagnostic pop
    }
    collect();
}

bool StreamSession::connecting() const
{
    for (StreamRequest *request : requests_) {
        // One whose body flows is long connected (and this runs for every
        // packet it gets).
        if (request->bodyStarted_)
            continue;
        curl_off_t connected = 0;
        if (curl_easy_getinfo(request->easy_, CURLINFO_CONNECT_TIME_T, &connected) == CURLE_OK && connected == 0)
            return true;
    }
    return false;
}

void StreamSession::collect()
{
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        const CURLcode result = message->data.result;
        char *owner = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
        if (auto *request = reinterpret_cast<StreamRequest *>(owner))
            request->transferred(result);
    }
    // A redirect whose body ended with its head completed above, and its
    // connection serves the next hop where the server keeps it. Any other
    // is left now rather than read to its end: its body is never used, and
    // a server may hold it open for good.
    if (redirectHeads_) {
        redirectHeads_ = false;
        const std::set<StreamRequest *> requests = requests_;
        for (StreamRequest *request : requests) {
            if (request->redirected_ && requests_.count(request) > 0)
                request->leaveRedirect();
        }
    }
}

// --- Request -------------------------------------------------------------------

StreamRequest::StreamRequest(const StreamConfiguration &configuration, int idleTimeoutMs, Handlers handlers,
                             QObject *parent, StreamSession *session, qint64 bodyLimit)
    : QObject(parent), configuration_(configuration), idleTimeoutMs_(idleTimeoutMs),
      handlers_(std::move(handlers)), bodyLimit_(bodyLimit), session_(session)
{
    if (!session_)
        session_ = new StreamSession(this);
    for (const QSslCertificate &certificate : configuration_.caCertificates)
        authorities_.append(certificate.toDer());
    idle_ = new QTimer(this);
    idle_->setSingleShot(true);
    idle_->setTimerType(Qt::PreciseTimer);
    connect(idle_, &QTimer::timeout, this, [this] { fail(Failure::transport, UrlError::timedOut); });
}

StreamRequest::~StreamRequest()
{
    cancel();
    if (easy_)
        curl_easy_cleanup(easy_);
    curl_slist_free_all(static_cast<curl_slist *>(headerList_));
    curl_slist_free_all(static_cast<curl_slist *>(aliasList_));
    curl_slist_free_all(static_cast<curl_slist *>(resolveList_));
}

void StreamRequest::get(const QUrl &url, const QList<QPair<QByteArray, QByteArray>> &headers)
{
    static_assert(sizeof(errorText_) >= CURL_ERROR_SIZE);
    if (started_ || cancelled_ || !session_)
        return;
    started_ = true;
    easy_ = curl_easy_init();
    if (!easy_) {
        fail(Failure::transport, UrlError::unknown);
        return;
    }
    CURL *easy = easy_;
    curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText_);
    // Ending the transfer never waits for a name lookup that still runs
    // (libcurl would join its resolver thread): the lookup is left to finish
    // on its own, so neither the owner's thread nor whoever waits for it is
    // held by a resolver that hangs.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    // Each address of a host gets its share of this (libcurl splits it), so
    // one that never answers does not keep the next from being tried.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     long(StreamConfiguration::milliseconds(configuration_.timeoutFor(connectTimeout))));
    // Nothing is ever sent in plain text (redirects are checked in follow()).
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    // HTTP/1.1: a paused transfer leaves the server's bytes in the socket,
    // and TCP holds the server back (HTTP/2 would let a whole stream window
    // arrive first).
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    // The head callback sees the server's responses, not a proxy's.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    curl_slist *aliases = curl_slist_append(nullptr, "ICY 200");
    aliasList_ = aliases;
    curl_easy_setopt(easy, CURLOPT_HTTP200ALIASES, aliases);
    curl_slist *fields = curl_slist_append(nullptr, userAgentField);
    for (const auto &[name, value] : headers)
        fields = curl_slist_append(fields, QByteArray(name + ": " + value).constData());
    headerList_ = fields;
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, fields);

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlCallbacks::header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlCallbacks::body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    // (The body limit is checked on the final head, never on a redirect's.)
    // The system store as its hashed directory, where OpenSSL looks up the
    // one issuer it needs, rather than the whole bundle parsed again for
    // every connection (some 20 ms before each station's first byte).
    char *directory = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CAPATH, &directory) == CURLE_OK && directory && *directory)
        curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    if (!authorities_.isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &CurlCallbacks::sslContext);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this);
        // The certificates go into the context's own store, never into one
        // that libcurl keeps for later connections.
        curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    }
    if (!configuration_.hostAddresses.isEmpty()) {
        curl_slist *resolve = nullptr;
        for (const QByteArray &entry : configuration_.hostAddresses)
            resolve = curl_slist_append(resolve, entry.constData());
        resolveList_ = resolve;
        curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve);
    }

    send(url.toEncoded());
}

// Redirects are followed here, hop by hop, each hop a transfer of a handle
// of its own: it uses the connection of the hop before where that one ended
// complete and the server kept it open, and a new one otherwise. (libcurl
// retries a reused connection that turns out closed only a few times in a
// handle's life, so a redirector that drops each connection without saying
// so would cut a chain short that one handle follows.)
void StreamRequest::send(const QByteArray &url)
{
    headBytes_ = 0;
    redirected_ = false;
    location_.clear();
    if (hop_ > 0) {
        CURL *next = curl_easy_duphandle(easy_); // the options, and none of the state
        if (!next) {
            fail(Failure::transport, UrlError::unknown);
            return;
        }
        curl_easy_cleanup(easy_);
        easy_ = next;
    }
    curl_easy_setopt(easy_, CURLOPT_URL, url.constData());
    running_ = true;
    restartIdle();
    if (!lookUp(QUrl::fromEncoded(url)))
        session_->add(this);
}

// Starts looking up the station's name, unless libcurl can answer it
// without asking: an address, a name the configuration answers, one this
// run looked up before (whose addresses it is handed, and which is looked up
// again beside the request once it is old), or a proxy's business. Whether
// the request waits for the lookup.
bool StreamRequest::lookUp(const QUrl &url)
{
    const QByteArray host = url.host(QUrl::FullyEncoded).toLower().toLatin1();
    const QByteArray key = host + ':' + QByteArray::number(url.port(443));
    if (host.isEmpty() || !QHostAddress(QString::fromLatin1(host)).isNull() || NameLookup::throughProxy(host))
        return false;
    for (const QByteArray &entry : configuration_.hostAddresses) {
        if (entry.toLower().startsWith(key + ':'))
            return false;
    }
    // A connection still open to the host serves the request without any
    // address; one that has to be made goes to the addresses known.
    if (const QList<QByteArray> known = session_->names_->addresses(key, host); !known.isEmpty()) {
        if (!resolveTo(key, known))
            fail(Failure::transport, UrlError::unknown);
        return ended_;
    }
    lookup_ = NameLookup::start(host, this,
                                [this, key](const QList<QByteArray> &addresses) { lookedUp(key, addresses); });
    return lookup_ != nullptr; // with no thread to spare, libcurl looks the name up itself
}

void StreamRequest::lookedUp(const QByteArray &key, const QList<QByteArray> &addresses)
{
    if (!lookup_ || ended_)
        return;
    lookup_.reset();
    // A session that went while the name was looked up took its requests
    // with it, as it does those already under way.
    if (!session_) {
        cancel();
        return;
    }
    if (addresses.isEmpty()) {
        fail(Failure::transport, UrlError::cannotFindHost);
        return;
    }
    if (!resolveTo(key, addresses)) {
        fail(Failure::transport, UrlError::unknown);
        return;
    }
    restartIdle(); // connecting gets the whole idle time-out
    session_->names_->remember(key, addresses, configuration_.lookupLifetime);
    session_->add(this);
}

bool StreamRequest::resolveTo(const QByteArray &key, const QList<QByteArray> &addresses)
{
    const QByteArray entry = key + ':' + addresses.join(',');
    curl_slist *resolve = curl_slist_append(static_cast<curl_slist *>(resolveList_), entry.constData());
    if (!resolve)
        return false;
    resolveList_ = resolve;
    curl_easy_setopt(easy_, CURLOPT_RESOLVE, resolve);
    return true;
}

void StreamRequest::follow()
{
    if (hop_ >= redirectLimit) {
        fail(Failure::tooManyRedirects);
        return;
    }
    if (location_.isEmpty() || !session_) {
        fail(Failure::refused);
        return;
    }
    ++hop_;
    const QByteArray next = std::move(location_);
    send(next);
}

// Ends a redirect's transfer before its body ended: libcurl closes a
// connection left in the middle of a response.
void StreamRequest::leaveRedirect()
{
    detach();
    if (!ended_)
        follow();
}

size_t StreamRequest::headerLine(const char *data, size_t size)
{
    if (redirected_)
        return size; // the trailers of a redirect's body, which is nobody's
    headBytes_ += qint64(size);
    if (headBytes_ > headLimit) {
        aborted_ = Failure::refused;
        return 0;
    }
    connected_ = true;
    restartIdle();

    // The final head is the owner's as soon as its header block ends: a
    // refusal is judged on its head, whether or not a body follows. Interim
    // heads are skipped, and so are those of redirects, which are followed.
    const bool blank = size > 0 && size <= 2 && (data[0] == '\r' || data[0] == '\n');
    if (!blank || headKnown_ || bodyStarted_)
        return size;
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status <= 199)
        return size;
    curl_header *location = nullptr;
    if (status >= 300 && status <= 399
        && curl_easy_header(easy_, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK) {
        // Followed once libcurl has handed over what it holds of this
        // response (see StreamSession::collect).
        redirected_ = true;
        location_ = redirectTarget(easy_, location->value);
        if (session_)
            session_->redirectHeads_ = true;
        return size;
    }
    headKnown_ = true;
    notify();
    curl_off_t length = -1;
    if (bodyLimit_ > 0 && curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK
        && length > bodyLimit_) {
        // Refused on its whole head: the owner hears of the response first.
        aborted_ = Failure::tooLarge;
        return 0;
    }
    return size;
}

size_t StreamRequest::body(const char *data, size_t size)
{
    if (redirected_)
        return size; // a redirect's body is nobody's
    if (bodyLimit_ > 0 && received_ + qint64(size) > bodyLimit_) {
        aborted_ = Failure::tooLarge;
        return 0;
    }
    if (buffer_.size() - offset_ >= bufferLimit) {
        paused_ = true;
        return CURL_WRITEFUNC_PAUSE; // handed over again once read() made room
    }
    if (offset_ > 0 && offset_ >= buffer_.size() / 2) {
        buffer_.remove(0, offset_);
        offset_ = 0;
    }
    buffer_.append(data, qsizetype(size));
    received_ += qint64(size);
    bodyStarted_ = true;
    restartIdle();
    notify();
    return size;
}

QByteArray StreamRequest::read(qint64 maximum)
{
    const qint64 count = std::min<qint64>(maximum, buffer_.size() - offset_);
    if (count <= 0)
        return {};
    QByteArray out;
    if (offset_ == 0 && count == buffer_.size()) {
        out = std::move(buffer_);
        buffer_ = QByteArray();
    } else {
        out = buffer_.mid(offset_, count);
        offset_ += count;
        if (offset_ == buffer_.size()) {
            buffer_.resize(0);
            offset_ = 0;
        }
    }
    restartIdle();
    if (paused_ && running_ && buffer_.size() - offset_ <= bufferLimit / 2) {
        // May hand over what libcurl held back, at once.
        paused_ = false;
        curl_easy_pause(easy_, CURLPAUSE_CONT);
    }
    return out;
}

bool StreamRequest::connected() const
{
    if (!connected_ && easy_) {
        curl_off_t handshake = 0;
        if (curl_easy_getinfo(easy_, CURLINFO_APPCONNECT_TIME_T, &handshake) == CURLE_OK && handshake > 0)
            connected_ = true;
    }
    return connected_;
}

void StreamRequest::transferred(int code)
{
    detach();
    if (ended_)
        return;
    // A redirect's body is nobody's: however it ended, the Location is next.
    if (redirected_) {
        follow();
        return;
    }
    if (code == CURLE_OK) {
        end(std::nullopt);
        return;
    }
    if (aborted_) {
        fail(*aborted_);
        return;
    }
    // A proxy that answered the tunnel's CONNECT with anything but 2xx did
    // not accept the connection; with 407 it asks for credentials it was not
    // given.
    long tunnel = 0;
    if (curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &tunnel) == CURLE_OK && tunnel != 0
        && (tunnel < 200 || tunnel > 299)) {
        fail(tunnel == 407 ? Failure::proxyCredentials : Failure::proxyRefused);
        return;
    }
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL: // not https, or not an HTTP response
        fail(Failure::refused);
        return;
    case CURLE_OUT_OF_MEMORY:
#if LIBCURL_VERSION_NUM >= 0x080600
    case CURLE_TOO_LARGE:
#endif
        // How libcurl refuses a header line over its own limit (100 KiB),
        // one that never ends included.
        if (!bodyStarted_) {
            fail(Failure::refused);
            return;
        }
        fail(Failure::transport, UrlError::unknown);
        return;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
        fail(Failure::badResponse);
        return;
    case CURLE_RECV_ERROR:
        // Broken chunk framing reads as a receive error; only its message
        // tells it from a connection that broke.
        if (std::strstr(errorText_, "in chunked-encoding")) {
            fail(Failure::badResponse);
            return;
        }
        [[fallthrough]];
    default:
        fail(Failure::transport, urlErrorOf(CURLcode(code)));
        return;
    }
}

void StreamRequest::restartIdle()
{
    if (running_)
        idle_->start(idleTimeoutMs_);
}

void StreamRequest::fail(Failure failure, int transportError)
{
    if (ended_)
        return;
    transportError_ = transportError;
    end(failure);
}

void StreamRequest::end(std::optional<Failure> failure)
{
    if (ended_)
        return;
    ended_ = true;
    failure_ = failure;
    idle_->stop();
    detach();
    notify();
}

void StreamRequest::detach()
{
    lookup_.reset(); // its answer, should it come, goes nowhere
    if (!running_)
        return;
    running_ = false;
    if (session_)
        session_->remove(this);
}

void StreamRequest::notify()
{
    if (notifying_ || cancelled_)
        return;
    notifying_ = true;
    QMetaObject::invokeMethod(this, [this] { deliver(); }, Qt::QueuedConnection);
}

// Tells the owner what happened since the last time, in order: the final
// head, body bytes, the end. The final head is known once its header block
// ended, with the first body bytes, or once the transfer completed or was
// refused on its head.
void StreamRequest::deliver()
{
    notifying_ = false;
    if (cancelled_)
        return;
    if (!responded_ && (bodyStarted_ || headKnown_ || (ended_ && !failure_))) {
        responded_ = true;
        long status = 0;
        char *url = nullptr;
        char *type = nullptr;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url);
        curl_easy_getinfo(easy_, CURLINFO_CONTENT_TYPE, &type);
        if (handlers_.responded)
            handlers_.responded(int(status), QUrl::fromEncoded(QByteArray(url ? url : "")), QByteArray(type ? type : ""));
        if (cancelled_)
            return;
    }
    if (responded_ && hasBody() && handlers_.readable) {
        handlers_.readable();
        if (cancelled_)
            return;
    }
    if (ended_ && !finished_) {
        finished_ = true;
        if (handlers_.finished)
            handlers_.finished(failure_);
    }
}

void StreamRequest::cancel()
{
    cancelled_ = true;
    ended_ = true;
    idle_->stop();
    detach();
}

} // namespace vantuli
