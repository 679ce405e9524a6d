/*
 * A TLS client layer built on OpenSSL over an already connected non-blocking socket, whose reads
 * and writes go straight to the descriptor through a BIO defined here. contextFor builds or reuses
 * a context kept for the whole process, keyed by the accept-untrusted flag plus the SHA-256
 * digests of the extra anchors. Each context keeps one resumable session per "name:port", filled
 * by the new-session callback through the SessionKey that begin stores in the connection's ex-data
 * slot. The calls run in order begin, handshake until Done, then write and read, then shutdown.
 * Each failed OpenSSL call passes through outcome, which turns it into a Progress and fills in the
 * failure text, the certificate flag and the Winsock error.
 */
#include "mail/mailtls.h"

#include "mail/mailcodes.h"
#include "net/networkcauses.h"

#include <QCryptographicHash>
#include <QHash>
#include <QHostAddress>
#include <QSslError>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/socket.h>

namespace
{

// A socket BIO of our own: OpenSSL's writes with write(2), which raises
// SIGPIPE when the server has gone; this one sends with MSG_NOSIGNAL.
int bioWrite(BIO *bio, const char *data, int n)
{
    // Retry flags left over from an earlier call are cleared first, so that SSL_get_error judges
    // only this send.
    BIO_clear_retry_flags(bio);
    // The descriptor travels as the BIO's data pointer, stored there by begin.
    const int fd = int(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    const ssize_t r = ::send(fd, data, size_t(n), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r < 0) {
        // Only a would-block or an interruption is marked as retryable, which SSL_get_error then
        // reports as WANT_WRITE. For any other failure errno is left as it is, for outcome's
        // SSL_ERROR_SYSCALL branch to read.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            BIO_set_retry_write(bio);
        return -1;
    }
    // A short count is passed back unchanged; the context enables partial writes, so SSL_write_ex
    // can report the shorter amount to the caller.
    return int(r);
}

int bioRead(BIO *bio, char *data, int n)
{
    BIO_clear_retry_flags(bio);
    const int fd = int(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    // MSG_DONTWAIT makes this single call return at once, whatever mode the descriptor is in.
    const ssize_t r = ::recv(fd, data, size_t(n), MSG_DONTWAIT);
    if (r < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            BIO_set_retry_read(bio);
        return -1;
    }
    // A result of 0 (the peer closed) is passed through as end of stream. Because the context sets
    // SSL_OP_IGNORE_UNEXPECTED_EOF, that is treated like a close-notify and not as an error.
    return int(r);
}

long bioCtrl(BIO *, int cmd, long, void *)
{
    // Flush succeeds because bioWrite has nothing buffered. Every other control answers 0, so the
    // BIO claims no other features. No destroy callback is set, so freeing the BIO leaves the
    // descriptor open for its owner to close.
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int bioCreate(BIO *bio)
{
    // The BIO is usable from creation on; begin attaches the descriptor before any I/O happens.
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD *socketMethod()
{
    // Built once, on first use, and never freed; every connection's BIO shares it.
    // BIO_TYPE_SOURCE_SINK marks the BIO as an end point of the chain.
    static BIO_METHOD *method = [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "sentrova mail socket");
        BIO_meth_set_write(m, bioWrite);
        BIO_meth_set_read(m, bioRead);
        BIO_meth_set_ctrl(m, bioCtrl);
        BIO_meth_set_create(m, bioCreate);
        return m;
    }();
    return method;
}

// The certificate check's finding in the words of the rest of the program.
QSslError::SslError sslError(long verifyResult)
{
    // All three name-mismatch codes (host, IP, e-mail) become HostNameMismatch; any code not
    // listed becomes UnspecifiedError.
    switch (verifyResult) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        return QSslError::UnableToGetIssuerCertificate;
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        return QSslError::UnableToDecryptCertificateSignature;
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
        return QSslError::UnableToDecodeIssuerPublicKey;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        return QSslError::CertificateSignatureFailed;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return QSslError::CertificateNotYetValid;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return QSslError::CertificateExpired;
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        return QSslError::InvalidNotBeforeField;
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return QSslError::InvalidNotAfterField;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return QSslError::SelfSignedCertificate;
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return QSslError::SelfSignedCertificateInChain;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        return QSslError::UnableToGetLocalIssuerCertificate;
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return QSslError::UnableToVerifyFirstCertificate;
    case X509_V_ERR_CERT_REVOKED:
        return QSslError::CertificateRevoked;
    case X509_V_ERR_INVALID_CA:
        return QSslError::InvalidCaCertificate;
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        return QSslError::PathLengthExceeded;
    case X509_V_ERR_INVALID_PURPOSE:
        return QSslError::InvalidPurpose;
    case X509_V_ERR_CERT_UNTRUSTED:
        return QSslError::CertificateUntrusted;
    case X509_V_ERR_CERT_REJECTED:
        return QSslError::CertificateRejected;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
    case X509_V_ERR_EMAIL_MISMATCH:
        return QSslError::HostNameMismatch;
    default:
        return QSslError::UnspecifiedError;
    }
}

// One context per set of rules, with the session kept per server. They live
// as long as the process, like the library's own state.
struct Context {
    // Created in contextFor and never freed.
    SSL_CTX *ctx = nullptr;
    // Each value is one session reference owned by this map. It is freed when it is replaced,
    // forgotten or cleared.
    QHash<QByteArray, SSL_SESSION *> sessions;

    void keep(const QByteArray &key, SSL_SESSION *session)
    {
        // When 64 servers are already kept and a new one arrives, every kept session is dropped at
        // once rather than one of them. A 65th key therefore starts a map that holds only itself.
        if (sessions.size() >= 64 && !sessions.contains(key)) {
            for (SSL_SESSION *s : std::as_const(sessions))
                SSL_SESSION_free(s);
            sessions.clear();
        }
        // Replacing a server's session releases the reference held for the old one.
        if (SSL_SESSION *old = sessions.take(key))
            SSL_SESSION_free(old);
        sessions.insert(key, session);
    }
    void forget(const QByteArray &key)
    {
        if (SSL_SESSION *old = sessions.take(key))
            SSL_SESSION_free(old);
    }
};

// The key of the server's kept session, held by each connection.
struct SessionKey {
    // Points into the process-lived context map, so it stays valid for as long as the connection
    // lives.
    Context *context;
    QByteArray key;
};

int sessionKeyIndex()
{
    // One ex-data slot for the whole process, allocated on first use.
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// A new session from the server (after the handshake, or a ticket later):
// the one the next connection to the same server offers.
int newSession(SSL *ssl, SSL_SESSION *session)
{
    // Returning 0 for a session that cannot be resumed leaves its reference with OpenSSL, so
    // nothing is kept for it.
    auto *k = static_cast<SessionKey *>(SSL_get_ex_data(ssl, sessionKeyIndex()));
    if (!k || !SSL_SESSION_is_resumable(session))
        return 0;
    k->context->keep(k->key, session);
    // Returning 1 hands the reference to keep, which stores it or frees it later.
    return 1; // the reference is ours now
}

// Whether a folder holds certificates under their hash names (as
// c_rehash and update-ca-certificates leave them), so that OpenSSL can look
// each one up when a chain needs it.
bool hashedFolder(const char *path)
{
    // A null path (no default folder) or a folder that cannot be opened counts as not hashed.
    DIR *dir = path ? ::opendir(path) : nullptr;
    if (!dir)
        return false;
    bool found = false;
    while (const dirent *e = ::readdir(dir)) {
        const size_t n = std::strlen(e->d_name);
        // Any name ten characters long ending in ".0", such as "5ad8a5d6.0", is enough; the eight
        // characters before the dot are not checked for hex digits.
        if (n == 10 && e->d_name[8] == '.' && e->d_name[9] == '0') {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// The system's trust anchors. A hashed folder is read one certificate at a
// time as chains need them; only without one is the whole bundle file
// decoded (some hundred certificates, tens of milliseconds).
void loadSystemAnchors(SSL_CTX *ctx)
{
    // The environment variables override the library's defaults. When the file variable is set,
    // the default paths are loaded even if the folder is hashed, so that the file named there is
    // still read.
    const char *dirEnv = std::getenv(X509_get_default_cert_dir_env());
    const char *fileEnv = std::getenv(X509_get_default_cert_file_env());
    const char *dir = dirEnv ? dirEnv : X509_get_default_cert_dir();
    if (!fileEnv && hashedFolder(dir)) {
        SSL_CTX_load_verify_dir(ctx, dir);
        return;
    }
    SSL_CTX_set_default_verify_paths(ctx);
}

Context *contextFor(const TlsChannel::Options &o, QString *why)
{
    // Never destroyed: OpenSSL's own clean-up at exit comes after ours.
    static auto &contexts = *new QHash<QByteArray, Context *>;
    // For example, "trusted|<hex digest>|<hex digest>". The order of the anchors is part of the
    // key, so the same anchors given in another order build a second context.
    QByteArray rules = o.acceptUntrusted ? "any" : "trusted";
    for (const QSslCertificate &c : o.extraAnchors)
        rules += '|' + c.digest(QCryptographicHash::Sha256).toHex();
    if (Context *c = contexts.value(rules))
        return c;

    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    // A failure is not cached, so the next call tries to build the context again.
    if (!ctx) {
        *why = QStringLiteral("TLS cannot be set up here");
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // A server that ends the connection without a close-notify ends it all
    // the same: SMTP has its own end.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_COMPRESSION);
    // Partial writes let SSL_write_ex return after taking part of the buffer. A moving write
    // buffer allows a retry after WANT_WRITE to pass a different pointer, because the transport's
    // output buffer can be reallocated between tries.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    loadSystemAnchors(ctx);
    X509_STORE *store = SSL_CTX_get_cert_store(ctx);
    for (const QSslCertificate &c : o.extraAnchors) {
        const QByteArray der = c.toDer();
        const unsigned char *p = reinterpret_cast<const unsigned char *>(der.constData());
        // An extra anchor that fails to decode is skipped without a word. The store takes a
        // reference of its own, so the local copy is freed.
        if (X509 *x = d2i_X509(nullptr, &p, long(der.size()))) {
            X509_STORE_add_cert(store, x);
            X509_free(x);
        }
    }
    // With SSL_VERIFY_NONE, a failed chain check or name check set up in begin does not end the
    // handshake.
    SSL_CTX_set_verify(ctx, o.acceptUntrusted ? SSL_VERIFY_NONE : SSL_VERIFY_PEER, nullptr);
    // Client sessions are kept only through newSession in Context::sessions, not in OpenSSL's
    // internal cache.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, newSession);
    auto *c = new Context;
    c->ctx = ctx;
    contexts.insert(rules, c);
    return c;
}

// Lower-cases the first character so that a system message fits inside a sentence; "Connection
// reset by peer" becomes "connection reset by peer".
QString lowerFirst(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

} // namespace

struct TlsChannel::Private {
    // Owns the BIO once SSL_set_bio has run; SSL_free releases both.
    SSL *ssl = nullptr;
    // Its address is registered as ex-data for newSession. Private is heap-held through
    // unique_ptr, so the address stays fixed while the SSL object lives.
    SessionKey key{nullptr, {}};
    // Set only when the handshake succeeds; shutdown does nothing until then.
    bool handshakeDone = false;
};

TlsChannel::TlsChannel() : d(std::make_unique<Private>()) {}

TlsChannel::~TlsChannel()
{
    if (d->ssl)
        SSL_free(d->ssl);
}

bool TlsChannel::supported()
{
    // Initialises the library; true when that succeeds.
    return OPENSSL_init_ssl(0, nullptr) == 1;
}

bool TlsChannel::begin(int fd, const Options &o)
{
    // On failure, contextFor has already put the reason in m_failure.
    Context *context = contextFor(o, &m_failure);
    if (!context)
        return false;
    SSL *ssl = SSL_new(context->ctx);
    BIO *bio = BIO_new(socketMethod());
    if (!ssl || !bio) {
        if (ssl)
            SSL_free(ssl);
        if (bio)
            BIO_free(bio);
        m_failure = QStringLiteral("TLS cannot be set up here");
        return false;
    }
    BIO_set_data(bio, reinterpret_cast<void *>(intptr_t(fd)));
    // One BIO serves both directions, and the SSL object takes ownership of it.
    SSL_set_bio(ssl, bio, bio);
    d->ssl = ssl;

    QString name = o.peerName;
    // "[2001:db8::1]" becomes "2001:db8::1", so that QHostAddress can parse it.
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    const QByteArray ascii = name.toLatin1();
    const QHostAddress literal(name);
    // An address literal is checked against the certificate's IP entries and is sent without SNI.
    // A host name is both sent as SNI and required to match the certificate.
    if (!literal.isNull()) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), ascii.constData());
    } else {
        SSL_set_tlsext_host_name(ssl, ascii.constData());
        SSL_set1_host(ssl, ascii.constData());
    }
    // For example "smtp.example.org:465". The name and the port together pick the kept session,
    // under this context's rules only.
    d->key = SessionKey{context, ascii + ':' + QByteArray::number(o.port)};
    SSL_set_ex_data(ssl, sessionKeyIndex(), &d->key);
    // SSL_set_session takes its own reference, so the kept one stays owned by the context.
    if (SSL_SESSION *kept = context->sessions.value(d->key.key))
        SSL_set_session(ssl, kept);
    SSL_set_connect_state(ssl);
    return true;
}

TlsChannel::Progress TlsChannel::outcome(int result, const char *doing)
{
    // Saved before SSL_get_error, which may change errno.
    const int savedErrno = errno;
    const int e = SSL_get_error(d->ssl, result);
    switch (e) {
    case SSL_ERROR_WANT_READ:
        return Progress::WantRead;
    case SSL_ERROR_WANT_WRITE:
        return Progress::WantWrite;
    case SSL_ERROR_ZERO_RETURN:
        m_failure = QStringLiteral("the server closed the connection");
        return Progress::Closed;
    case SSL_ERROR_SYSCALL:
        // A system-call failure with errno still at the 0 that the callers set means the stream
        // ended without a socket error, so it is reported as Closed.
        if (savedErrno == 0) {
            m_failure = QStringLiteral("the server closed the connection");
            return Progress::Closed;
        }
        // For example ECONNRESET becomes 10054; flush and readSome pass this number on.
        m_socketError = Winsock::fromErrno(savedErrno);
        m_failure = lowerFirst(QString::fromLocal8Bit(std::strerror(savedErrno)));
        return Progress::Failed;
    default: {
        // Peeks at the first queued error without removing it; 0 when the queue is empty.
        const unsigned long err = ERR_peek_error();
        if (ERR_GET_REASON(err) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            m_failure = QStringLiteral("the server closed the connection");
            return Progress::Closed;
        }
        const long verify = SSL_get_verify_result(d->ssl);
        // A verify failure counts as a refused certificate only when the verify result holds a
        // specific reason; that reason is put into words by NetworkCauses.
        if (ERR_GET_REASON(err) == SSL_R_CERTIFICATE_VERIFY_FAILED && verify != X509_V_OK) {
            m_certificateRefused = true;
            m_failure = NetworkCauses::certificateError(QSslError(sslError(verify)));
            return Progress::Failed;
        }
        const char *reason = err ? ERR_reason_error_string(err) : nullptr;
        // Otherwise the library's reason string is used, or, without one, for example "the
        // handshake failed".
        m_failure = reason ? QString::fromLatin1(reason) : QString::fromLatin1(doing) + QStringLiteral(" failed");
        return Progress::Failed;
    }
    }
}

TlsChannel::Progress TlsChannel::handshake()
{
    // The error queue and errno are reset so that outcome judges only this call.
    ERR_clear_error();
    errno = 0;
    const int r = SSL_do_handshake(d->ssl);
    if (r == 1) {
        d->handshakeDone = true;
        return Progress::Done;
    }
    const Progress p = outcome(r, "the handshake");
    // WantRead and WantWrite keep the session; only a handshake that ended badly drops it.
    if (p == Progress::Closed || p == Progress::Failed)
        d->key.context->forget(d->key.key); // never offer that session again
    return p;
}

TlsChannel::Progress TlsChannel::write(const char *data, qint64 n, qint64 *written)
{
    *written = 0;
    ERR_clear_error();
    errno = 0;
    size_t taken = 0;
    // At most 1 GiB is offered per call; the *written count tells the caller where to continue.
    const int r = SSL_write_ex(d->ssl, data, size_t(qMin<qint64>(n, 1 << 30)), &taken);
    if (r == 1) {
        *written = qint64(taken);
        return Progress::Done;
    }
    return outcome(r, "writing");
}

TlsChannel::Progress TlsChannel::read(char *data, qint64 n, qint64 *got)
{
    *got = 0;
    ERR_clear_error();
    errno = 0;
    size_t read = 0;
    const int r = SSL_read_ex(d->ssl, data, size_t(qMin<qint64>(n, 1 << 30)), &read);
    if (r == 1) {
        *got = qint64(read);
        return Progress::Done;
    }
    return outcome(r, "reading");
}

bool TlsChannel::hasPending() const
{
    // Counts text already decrypted into OpenSSL's buffer, which no socket notification will
    // announce.
    return d->ssl && SSL_pending(d->ssl) > 0;
}

void TlsChannel::shutdown()
{
    // Without a finished handshake there is no close-notify to send.
    if (!d->ssl || !d->handshakeDone)
        return;
    ERR_clear_error();
    // One try: the close-notify goes out if the socket takes it; the kept
    // session stays good for the next connection either way.
    if (SSL_shutdown(d->ssl) < 0)
        SSL_set_shutdown(d->ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    // Errors from the shutdown attempt are cleared so they do not show up in a later call's error
    // queue.
    ERR_clear_error();
}

bool TlsChannel::resumed() const
{
    // Meaningful once the handshake has finished.
    return d->ssl && SSL_session_reused(d->ssl) == 1;
}
