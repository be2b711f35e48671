/*
 * Runs a local HTTPS/1.1 test server on a serial queue's thread, along with three side ports: a
 * plain trap, a mute port and a CONNECT proxy. The constructor builds every listener inside one
 * queue.sync, so all ports are set before it returns. Each accepted TLS socket becomes a
 * Connection. A Connection parses requests one at a time, looks up a handler through State::route
 * and logs each request through State::record. The route table, the request log and the tunnel
 * list sit in State under one mutex, so tests can change routes and read results from any thread
 * while the server thread serves.
 */
#include "support/HttpsTestServer.h"

#include "platform/SerialQueue.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <openssl/crypto.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

namespace vantuli::test {
namespace {

// The CA and the leaf certificate with its key, made once per process.
struct Credentials {
    QSslCertificate ca;
    QSslCertificate leaf;
    QSslKey key;
    QString error;
};

// Returns an empty array when the file cannot be opened, which later makes the matching
// certificate or key null.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Builds the PKI in three openssl steps: a self-signed EC CA, then a leaf key with its CSR, then
// the leaf signed by the CA using the extensions file. Any failure is stored in error and the
// remaining fields stay null.
Credentials makeCredentials()
{
    Credentials c;
    const QDir dir(temporaryFolder());
    const auto file = [&](const char *name) { return dir.filePath(QString::fromLatin1(name)); };
    {
        QFile ext(file("leaf.ext"));
        if (!ext.open(QIODevice::WriteOnly)) {
            c.error = QStringLiteral("cannot write the certificate extensions");
            return c;
        }
        ext.write("basicConstraints=CA:FALSE\n"
                  "keyUsage=critical,digitalSignature,keyEncipherment\n"
                  "extendedKeyUsage=serverAuth\n"
                  "subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:*.slow.test\n");
    }
    // The serial is random in [1, 2^30).
    const QString serial = QString::number(QRandomGenerator::global()->bounded(1, 1 << 30));
    const QList<QStringList> steps = {
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", file("ca.key"), "-out", file("ca.pem"), "-days", "3", "-subj", "/CN=Vantuli Test CA",
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
        {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         file("leaf.key"), "-out", file("leaf.csr"), "-subj", "/CN=127.0.0.1"},
        {"x509", "-req", "-in", file("leaf.csr"), "-CA", file("ca.pem"), "-CAkey", file("ca.key"),
         "-set_serial", serial, "-days", "3", "-extfile", file("leaf.ext"), "-out", file("leaf.pem")},
    };
    for (const QStringList &args : steps) {
        QByteArray output;
        // The step's output is kept so the error message can show why openssl failed.
        if (run(QStringLiteral("openssl"), args, &output) != 0) {
            c.error = QStringLiteral("openssl %1 failed: %2").arg(args.first(), QString::fromLocal8Bit(output));
            return c;
        }
    }
    c.ca = QSslCertificate(readFile(file("ca.pem")), QSsl::Pem);
    c.leaf = QSslCertificate(readFile(file("leaf.pem")), QSsl::Pem);
    c.key = QSslKey(readFile(file("leaf.key")), QSsl::Ec, QSsl::Pem);
    // Even when every openssl step succeeds, a file that does not parse as PEM still counts as a
    // failure.
    if (c.ca.isNull() || c.leaf.isNull() || c.key.isNull())
        c.error = QStringLiteral("the certificates made by openssl could not be read");
    return c;
}

// The function-local static is initialised once, safely across threads. A failure is cached as
// well, so every later server in the process reports the same error.
const Credentials &credentials()
{
    static const Credentials c = makeCredentials();
    return c;
}

// Any status not listed here gets the reason "Status", so 418 goes out as "HTTP/1.1 418 Status".
QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Frames one chunk as a hex size line plus data, so 26 bytes give "1a\r\n" + data + "\r\n".
// Callers never pass empty data, because an empty chunk would read as the end-of-body marker
// "0\r\n\r\n".
QByteArray chunk(const QByteArray &data)
{
    return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}

} // namespace

// An empty contentType adds no Content-Type header at all.
HttpsTestServer::Response HttpsTestServer::Response::ok(QByteArray body, const QByteArray &contentType)
{
    Response r;
    r.body = std::move(body);
    if (!contentType.isEmpty())
        r.header("Content-Type", contentType);
    return r;
}

HttpsTestServer::Response HttpsTestServer::Response::withStatus(int status, QByteArray body)
{
    Response r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

HttpsTestServer::Response HttpsTestServer::Response::redirect(const QUrl &location, int status)
{
    Response r;
    r.status = status;
    r.header("Location", location.toEncoded());
    return r;
}

// Starts from ok() with an empty body, so only the stream supplies content. respond() frames it as
// chunked unless framed is turned off.
HttpsTestServer::Response HttpsTestServer::Response::streamed(const QByteArray &contentType,
                                                              std::function<QByteArray(qint64)> next,
                                                              int intervalMs)
{
    Response r = ok({}, contentType);
    r.stream = std::move(next);
    r.intervalMs = intervalMs;
    return r;
}

// Headers are appended in order and duplicates are kept, so calling header twice with one name
// sends that name twice.
HttpsTestServer::Response &HttpsTestServer::Response::header(const QByteArray &name, const QByteArray &value)
{
    headers.append({name, value});
    return *this;
}

// Shared between the test thread and the server thread. The port fields are written only inside
// the constructor's sync, so they are stable before any other thread reads them.
struct HttpsTestServer::State {
    SerialQueue queue{QStringLiteral("test.https")};
    QString error;
    quint16 port = 0;
    quint16 trapPort = 0;
    quint16 mutePort = 0;
    quint16 proxyPort = 0;
    // Incremented only by the trap's accept handler and read by plainConnections() from the test
    // thread.
    std::atomic<int> trapConnections{0};
    // Pre-incremented per accepted TLS socket, so the first connection gets number 1.
    std::atomic<int> connections{0};
    // On the queue's thread.
    int openLimit = 0;
    // The count of live TLS sockets, raised on accept and lowered when the socket is destroyed.
    int open = 0;

    // Touched from any thread, under the lock.
    mutable std::mutex lock;
    std::map<QByteArray, Handler> routes;
    std::vector<Request> log;
    QList<QByteArray> tunnels;

    // Live on the queue's thread.
    QSslServer *server = nullptr;
    QTcpServer *trap = nullptr;
    QTcpServer *mute = nullptr;
    QTcpServer *proxy = nullptr;

    // Returns a copy of the handler, so the handler runs after the lock is released and may itself
    // call serve() or remove() without deadlocking. An unknown path yields an empty Handler.
    Handler route(const QByteArray &path)
    {
        std::lock_guard guard(lock);
        const auto it = routes.find(path);
        return it == routes.end() ? Handler() : it->second;
    }

    void record(const Request &request)
    {
        std::lock_guard guard(lock);
        log.push_back(request);
    }

    void tunnelled(const QByteArray &target)
    {
        std::lock_guard guard(lock);
        tunnels.append(target);
    }

    // Accepts connections while fewer than openLimit are open. On the queue's thread.
    void admit()
    {
        // An openLimit of 0 means no limit. With openLimit 1 and one socket open, accepting pauses
        // until that socket is destroyed.
        if (openLimit > 0 && open >= openLimit)
            server->pauseAccepting();
        else
            server->resumeAccepting();
    }
};

namespace {

// One client connection on the server thread: reads requests one at a time
// and writes their responses.
class Connection : public QObject {
public:
    using Route = std::function<HttpsTestServer::Handler(const QByteArray &)>;
    using Record = std::function<void(const HttpsTestServer::Request &)>;

    // The Connection takes ownership of the socket by parenting it. When the peer disconnects, the
    // Connection deletes itself and the socket with it.
    Connection(QTcpSocket *socket, int number, Route route, Record record)
        : socket_(socket), number_(number), route_(std::move(route)), record_(std::move(record))
    {
        socket_->setParent(this);
        connect(socket_, &QTcpSocket::readyRead, this, [this] { pump(); });
        connect(socket_, &QTcpSocket::disconnected, this, [this] {
            gone_ = true;
            deleteLater();
        });
        // Reads right away, because bytes can already be buffered before readyRead was connected.
        pump();
    }

private:
    // While a response is in progress (busy_), new bytes only collect in buffer_. Pipelined
    // requests are therefore answered strictly in order.
    void pump()
    {
        if (gone_)
            return;
        buffer_ += socket_->readAll();
        while (!busy_ && !gone_) {
            // Nothing is parsed until the blank line ending the head has arrived.
            const qsizetype headerEnd = buffer_.indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            // Splitting on '\n' leaves '\r' on each line; the trims below remove it.
            const QList<QByteArray> lines = buffer_.left(headerEnd).split('\n');
            HttpsTestServer::Request request;
            request.connection = number_;
            request.receivedAt =
                std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
            // For "GET /a?b=1 HTTP/1.1", method is "GET", target is "/a?b=1" and path is "/a".
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.target = first.value(1);
            const qsizetype query = request.target.indexOf('?');
            request.path = query < 0 ? request.target : request.target.left(query);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                // Lines with no colon or with an empty name are skipped. A repeated header name
                // keeps its last value, because QMap::insert replaces.
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                           lines[i].mid(colon + 1).trimmed());
            }
            // A missing or unparsable Content-Length gives 0. Body bytes are consumed but never
            // stored in the Request.
            const qsizetype bodyLength = request.headers.value("content-length").toLongLong();
            // The request is handled only once its whole body is buffered; otherwise the next
            // readyRead resumes parsing.
            if (buffer_.size() < headerEnd + 4 + bodyLength)
                return;
            buffer_.remove(0, headerEnd + 4 + bodyLength);

            record_(request);
            // Routes match the raw path exactly, without the query and without percent-decoding.
            const HttpsTestServer::Handler handler = route_(request.path);
            HttpsTestServer::Response response = handler ? handler(request)
                                                         : HttpsTestServer::Response::withStatus(404, "not found");
            // Set before dispatch, so the loop stops and later pumps only buffer until done()
            // clears it.
            busy_ = true;
            // holdUntil takes precedence; delayMs then acts only as its upper bound inside hold().
            if (response.holdUntil) {
                hold(std::move(response));
            } else if (response.delayMs > 0) {
                QTimer::singleShot(response.delayMs, this,
                                   [this, response = std::move(response)]() mutable { respond(std::move(response)); });
            } else {
                respond(std::move(response));
            }
        }
    }

    // Sends the response once its condition holds, or its delay is over.
    void hold(HttpsTestServer::Response response)
    {
        // Shared ownership lets the copyable timer lambda hold a response that is moved out
        // exactly once.
        auto held = std::make_shared<HttpsTestServer::Response>(std::move(response));
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(held->delayMs);
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, timer, held, until] {
            // If the client disconnects, the response is released too; respond() then returns at
            // once because gone_ is set.
            const bool waited = held->delayMs > 0 && std::chrono::steady_clock::now() >= until;
            if (!gone_ && !waited && !held->holdUntil())
                return;
            timer->stop();
            timer->deleteLater();
            respond(std::move(*held));
        });
        // Polls every 5 ms. With delayMs 100 and a condition that never holds, the response goes
        // out after about 100 ms.
        timer->start(5);
    }

    void respond(HttpsTestServer::Response response)
    {
        if (gone_)
            return;
        // A stream forces chunked framing unless framed is false. In that case no framing header
        // is added at all.
        const bool chunked = response.framed && (response.chunked || static_cast<bool>(response.stream));
        QByteArray head = response.statusLine.isEmpty()
                              ? "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n"
                              : response.statusLine + "\r\n";
        // Caller headers come first, followed by the framing and Connection headers added here.
        for (const auto &[name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        if (chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else if (response.framed)
            head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        if (response.close && !response.quietClose)
            head += "Connection: close\r\n";
        // The head is written without its closing blank line, and the same text is then poured
        // forever. Because that text is never empty, done() is never reached and the connection
        // stays busy.
        if (!response.endlessHead.isEmpty()) {
            socket_->write(head);
            pour([text = response.endlessHead](qint64) { return text; }, false, true, false);
            return;
        }
        head += "\r\n";
        socket_->write(head);
        // An empty body writes nothing, which also keeps a zero-size chunk from ending a chunked
        // body early.
        if (!response.body.isEmpty())
            socket_->write(chunked ? chunk(response.body) : response.body);
        if (response.hold)
            return; // busy for good: the connection serves nothing more
        if (!response.stream) {
            if (chunked)
                socket_->write("0\r\n\r\n");
            // The chunked terminator, when needed, is written before done(), so a closing
            // connection still ends the body properly.
            done(response.close);
            return;
        }
        // A streamed body: one piece per interval until the source ends.
        pour(std::move(response.stream), response.close, response.asFastAsTaken, true, response.intervalMs);
    }

    // Writes what `next` gives, one piece per interval or as fast as the
    // socket takes it, as chunks of the body or as they stand.
    void pour(std::function<QByteArray(qint64)> next, bool close, bool flood, bool chunked, int intervalMs = 1)
    {
        // The timer is a child of this Connection, so it is deleted with the Connection if the
        // client leaves mid-stream.
        auto *timer = new QTimer(this);
        // Flood mode ticks every 1 ms. Otherwise negative intervals become 0, meaning the timer
        // fires whenever the event loop is idle.
        timer->setInterval(flood ? 1 : std::max(0, intervalMs));
        // Shared so the copyable lambda can advance one counter across ticks: the first call gets
        // 0, the next 1, and so on.
        auto index = std::make_shared<qint64>(0);
        connect(timer, &QTimer::timeout, this, [this, timer, next, close, index, flood, chunked] {
            if (gone_) {
                timer->stop();
                return;
            }
            // In flood mode, writing stops once 256 KiB are pending in both the plain and
            // encrypted send buffers. The next tick resumes when the client has read some, which
            // keeps server memory bounded.
            constexpr qint64 unsent = 256 * 1024;
            do {
                const auto *ssl = qobject_cast<QSslSocket *>(socket_);
                if (flood && socket_->bytesToWrite() + (ssl ? ssl->encryptedBytesToWrite() : 0) >= unsent)
                    return;
                // The index counts pieces requested, including the final empty one that ends the
                // stream.
                const QByteArray data = next((*index)++);
                if (data.isEmpty()) {
                    timer->stop();
                    timer->deleteLater();
                    if (chunked)
                        socket_->write("0\r\n\r\n");
                    done(close);
                    return;
                }
                socket_->write(chunked ? chunk(data) : data);
            } while (flood);
        });
        timer->start();
    }

    // Clears busy_ so pump() will parse again. With close set, the socket's disconnected signal
    // then deletes this Connection.
    void done(bool close)
    {
        busy_ = false;
        if (close) {
            socket_->disconnectFromHost();
            return;
        }
        // Bytes that arrived during the response were only moved into buffer_, so nothing else
        // would parse them. The pump is queued rather than called, so the current timer or pump
        // call finishes first.
        if (!buffer_.isEmpty() || socket_->bytesAvailable() > 0)
            QTimer::singleShot(0, this, [this] { pump(); });
    }

    QTcpSocket *socket_;
    const int number_;
    Route route_;
    Record record_;
    QByteArray buffer_;
    bool busy_ = false;
    bool gone_ = false;
};

// One tunnel of the proxy: reads the client's CONNECT head, opens the
// connection it names and relays bytes both ways until either side closes.
class Tunnel : public QObject {
public:
    using Record = std::function<void(const QByteArray &)>;

    Tunnel(QTcpSocket *client, Record record) : client_(client), record_(std::move(record))
    {
        client_->setParent(this);
        connect(client_, &QTcpSocket::readyRead, this, [this] { fromClient(); });
        connect(client_, &QTcpSocket::disconnected, this, [this] { close(); });
        fromClient();
    }

private:
    // Until upstream_ exists, client bytes go into head_. While the upstream socket is still
    // connecting, client bytes stay in the socket; the connected handler forwards them.
    void fromClient()
    {
        if (upstream_) {
            if (upstream_->state() == QAbstractSocket::ConnectedState)
                upstream_->write(client_->readAll());
            return;
        }
        head_ += client_->readAll();
        const qsizetype end = head_.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // Only the first line is read. The target is expected as "host:port".
        const QList<QByteArray> first = head_.left(head_.indexOf("\r\n")).split(' ');
        const QByteArray target = first.value(1);
        // lastIndexOf keeps IPv6 working: "[::1]:443" splits into "[::1]" and port 443, and the
        // brackets are stripped below.
        const qsizetype colon = target.lastIndexOf(':');
        // A target without a colon, or with nothing before it, is refused the same way as a method
        // other than CONNECT.
        if (first.value(0) != "CONNECT" || colon <= 0) {
            client_->write("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
            close();
            return;
        }
        QByteArray host = target.left(colon);
        if (host.startsWith('[') && host.endsWith(']'))
            host = host.mid(1, host.size() - 2);
        if (host == "login.example" || host.endsWith(".login.example")) {
            client_->write("HTTP/1.1 407 Proxy Authentication Required\r\n"
                           "Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n\r\n");
            client_->flush();
            close();
            return;
        }
        if (host != "127.0.0.1" && host != "::1" && host != "localhost") {
            client_->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
            client_->flush(); // the socket goes with the tunnel
            close();
            return;
        }
        // Only tunnels actually attempted are recorded; refused requests (405, 407, 403) are not.
        record_(target);
        // Bytes the client sent after the CONNECT head, such as an early TLS ClientHello, are kept
        // and forwarded once the upstream connects.
        const QByteArray early = head_.mid(end + 4);
        upstream_ = new QTcpSocket(this);
        connect(upstream_, &QTcpSocket::connected, this, [this, early] {
            client_->write("HTTP/1.1 200 Connection established\r\n\r\n");
            upstream_->write(early + client_->readAll());
        });
        connect(upstream_, &QTcpSocket::readyRead, this, [this] { client_->write(upstream_->readAll()); });
        connect(upstream_, &QTcpSocket::disconnected, this, [this] { close(); });
        // A failed upstream connect closes the client without any CONNECT reply.
        connect(upstream_, &QTcpSocket::errorOccurred, this, [this] { close(); });
        upstream_->connectToHost(QString::fromLatin1(host), target.mid(colon + 1).toUShort());
    }

    // Both sockets' disconnected signals and errorOccurred can all reach this, so closed_ makes it
    // run once. deleteLater then frees both sockets as children.
    void close()
    {
        if (closed_)
            return;
        closed_ = true;
        client_->disconnectFromHost();
        if (upstream_)
            upstream_->disconnectFromHost();
        deleteLater();
    }

    QTcpSocket *client_;
    QTcpSocket *upstream_ = nullptr;
    Record record_;
    QByteArray head_;
    bool closed_ = false;
};

} // namespace

// If the credentials failed, no listener is created and every port stays 0, so isListening()
// returns false.
HttpsTestServer::HttpsTestServer() : d(std::make_unique<State>())
{
    const Credentials &c = credentials();
    if (!c.error.isEmpty()) {
        d->error = c.error;
        return;
    }
    State *s = d.get();
    // sync blocks until the lambda finishes on the queue's thread. All listeners are created there
    // and belong to that thread's event loop.
    s->queue.sync([s, &c] {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setLocalCertificateChain({c.leaf, c.ca});
        ssl.setPrivateKey(c.key);
        // Clients are not asked for certificates; only the server authenticates.
        ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
        ssl.setProtocol(QSsl::TlsV1_2OrLater);

        s->server = new QSslServer(s->queue.context());
        s->server->setSslConfiguration(ssl);
        // For QSslServer, a connection becomes pending only after its handshake, so sockets arrive
        // here ready for HTTP.
        QObject::connect(s->server, &QTcpServer::pendingConnectionAvailable, s->server, [s] {
            while (QTcpSocket *socket = s->server->nextPendingConnection()) {
                const int number = ++s->connections;
                ++s->open;
                // Tied to the socket rather than the Connection; both go together when the
                // Connection deletes itself.
                QObject::connect(socket, &QObject::destroyed, s->server, [s] {
                    --s->open;
                    s->admit();
                });
                auto *connection = new Connection(
                    socket, number, [s](const QByteArray &path) { return s->route(path); },
                    [s](const Request &r) { s->record(r); });
                // Parenting to the server means deleting the server in the destructor also deletes
                // any live Connections.
                connection->setParent(s->server);
            }
            // Taking a connection lets the server accept again.
            s->admit();
        });
        // Port 0 asks the OS for a free port. The first failing listener stops setup, so later
        // ports stay 0.
        if (!s->server->listen(QHostAddress::LocalHost, 0)) {
            s->error = s->server->errorString();
            return;
        }
        s->port = s->server->serverPort();

        s->trap = new QTcpServer(s->queue.context());
        QObject::connect(s->trap, &QTcpServer::newConnection, s->trap, [s] {
            while (QTcpSocket *socket = s->trap->nextPendingConnection()) {
                s->trapConnections++;
                // abort() resets at once and sends nothing, so the only evidence of a plain-text
                // attempt is this counter.
                socket->abort();
                socket->deleteLater();
            }
        });
        if (!s->trap->listen(QHostAddress::LocalHost, 0)) {
            s->error = s->trap->errorString();
            return;
        }
        s->trapPort = s->trap->serverPort();

        // No handler takes connections from mute's pending queue, so clients complete TCP but
        // never hear back.
        s->mute = new QTcpServer(s->queue.context());
        if (!s->mute->listen(QHostAddress::LocalHost, 0)) {
            s->error = s->mute->errorString();
            return;
        }
        s->mutePort = s->mute->serverPort();

        s->proxy = new QTcpServer(s->queue.context());
        QObject::connect(s->proxy, &QTcpServer::newConnection, s->proxy, [s] {
            while (QTcpSocket *socket = s->proxy->nextPendingConnection()) {
                // The Tunnel is parented to the proxy, so it is deleted with the proxy if still
                // open.
                auto *tunnel = new Tunnel(socket, [s](const QByteArray &target) { s->tunnelled(target); });
                tunnel->setParent(s->proxy);
            }
        });
        if (!s->proxy->listen(QHostAddress::LocalHost, 0)) {
            s->error = s->proxy->errorString();
            return;
        }
        s->proxyPort = s->proxy->serverPort();
    });
}

HttpsTestServer::~HttpsTestServer()
{
    State *s = d.get();
    // Connections and their timers are children of the server.
    s->queue.sync([s] {
        delete s->server;
        delete s->trap;
        delete s->mute;
        delete s->proxy;
        s->server = nullptr;
        s->trap = nullptr;
        s->mute = nullptr;
        s->proxy = nullptr;
        // This thread's OpenSSL state (its random generators) goes now: left
        // to the thread's end, it would go after the queue's wait() returns,
        // racing with the leak check at exit.
        OPENSSL_thread_stop();
    });
}

bool HttpsTestServer::isListening() const
{
    // Every one of the four ports must be open. Checking error alone would miss a server whose
    // setup never ran.
    return d->error.isEmpty() && d->port != 0 && d->trapPort != 0 && d->mutePort != 0 && d->proxyPort != 0;
}

QString HttpsTestServer::error() const
{
    return d->error;
}

quint16 HttpsTestServer::port() const
{
    return d->port;
}

QUrl HttpsTestServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(d->port).arg(path));
}

QUrl HttpsTestServer::plainUrl(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(d->trapPort).arg(path));
}

QUrl HttpsTestServer::muteUrl(const QString &path) const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(d->mutePort).arg(path));
}

int HttpsTestServer::plainConnections() const
{
    return d->trapConnections.load();
}

int HttpsTestServer::connections() const
{
    return d->connections.load();
}

void HttpsTestServer::limitConnections(int open)
{
    State *s = d.get();
    // Runs synchronously, so the new limit applies to the accept state before this returns. A
    // limit of 0 resumes accepting.
    s->queue.sync([s, open] {
        s->openLimit = open;
        s->admit();
    });
}

QUrl HttpsTestServer::proxyUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(d->proxyPort));
}

QList<QByteArray> HttpsTestServer::tunnels() const
{
    std::lock_guard guard(d->lock);
    return d->tunnels;
}

// Static, and reads the per-process credentials, so it works before any server exists. It returns
// a null certificate if their creation failed.
QSslCertificate HttpsTestServer::caCertificate()
{
    return credentials().ca;
}

void HttpsTestServer::serve(const QString &path, Response response)
{
    // Every request gets a copy of the stored response. A stateful stream function therefore
    // starts each request from the stored callable's state.
    serve(path, Handler([response = std::move(response)](const Request &) { return response; }));
}

void HttpsTestServer::serve(const QString &path, Handler handler)
{
    std::lock_guard guard(d->lock);
    // Serving a path again replaces its previous response or handler.
    d->routes[path.toUtf8()] = std::move(handler);
}

void HttpsTestServer::remove(const QString &path)
{
    std::lock_guard guard(d->lock);
    // Removing a path that was never served does nothing. Later requests to a removed path get
    // 404.
    d->routes.erase(path.toUtf8());
}

std::vector<HttpsTestServer::Request> HttpsTestServer::requests() const
{
    std::lock_guard guard(d->lock);
    // Returns a snapshot copy; requests logged afterwards do not appear in it.
    return d->log;
}

int HttpsTestServer::count(const QString &path) const
{
    const QByteArray p = path.toUtf8();
    std::lock_guard guard(d->lock);
    // Counts exact path matches only, so "/a?x=1" counts toward "/a".
    return static_cast<int>(std::count_if(d->log.begin(), d->log.end(),
                                          [&](const Request &r) { return r.path == p; }));
}

void HttpsTestServer::clearRequests()
{
    std::lock_guard guard(d->lock);
    // Clears only the request log. The connection counters and the tunnel list are left as they
    // are.
    d->log.clear();
}

} // namespace vantuli::test
