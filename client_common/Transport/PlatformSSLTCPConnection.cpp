#include "PlatformSSLTCPConnection.h"

#include <arpa/inet.h>
#include <errno.h>
#include <glib.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "Assert.h"
#include "ConnectionSettings.h"
#include "DaemonHome.h"
#include "QXMEvent.h"
#include "RefPtr.h"
#include "StringPtr.h"

namespace {

// The server's end of the connection: its close_notify, or its socket
// closed without one, as when the server's process ends or a front drops
// the connection. Either is the server closing, not a fault of the TLS
// stream, so the pipe can take it as the gateway's close. To be called
// before the error queue is cleared.
bool PeerEnded(int error)
{
    if (error == SSL_ERROR_ZERO_RETURN)
        return true;
    const unsigned long queued = ERR_peek_error();
    return error == SSL_ERROR_SSL && ERR_GET_LIB(queued) == ERR_LIB_SSL &&
           ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

const char kFile[] = "client_common/Transport/PlatformSSLTCPConnection";

// Largest certificate file taken as a trust anchor.
constexpr size_t kMaxCertificateFile = 256 * 1024;

// The library once per process. A peer that goes away in the middle of a
// TLS write must give an error, not end the process: OpenSSL writes to the
// socket itself, so the signal is ignored before the first TLS write.
void InitializeOpenSSL()
{
    static std::once_flag once;
    std::call_once(once, [] {
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        signal(SIGPIPE, SIG_IGN);
    });
}

// The configured anchor, DER as the device keeps it, or PEM. In the daemon
// home it is read through the home's handle; anywhere it is read only as a
// regular file, never waiting on a FIFO or device put in its place. Null
// with why, naming the file and what stood in the way, when there is none.
X509* ReadCertificate(const char* path, std::string& why)
{
    std::string content;
    errno = 0;
    if (!DaemonHome::ReadRegularFile(path, kMaxCertificateFile, content)) {
        const int error = errno;
        why = std::string("certificate file ") + path;
        if (error == EINVAL) {
            why += " is not a regular file";
        } else if (error == EFBIG) {
            why += " is larger than " + std::to_string(kMaxCertificateFile) + " bytes";
        } else {
            // The daemon reads with its own user and group alone (-u drops
            // every other group): a file readable only through another
            // group cannot be read, however it looks to the operator.
            why += " cannot be read as user " + std::to_string(geteuid()) + ", group " +
                   std::to_string(getegid()) + ": " + strerror(error);
            struct stat info;
            if (stat(path, &info) == 0) {
                char mode[8];
                snprintf(mode, sizeof mode, "%04o", static_cast<unsigned int>(info.st_mode & 07777));
                why += std::string(" (the file is user ") + std::to_string(info.st_uid) + ", group " +
                       std::to_string(info.st_gid) + ", mode " + mode + ")";
            }
        }
        return nullptr;
    }
    X509* cert = nullptr;
    if (!content.empty()) {
        const unsigned char* der = reinterpret_cast<const unsigned char*>(content.data());
        cert = d2i_X509(nullptr, &der, static_cast<long>(content.size()));
    }
    if (cert == nullptr && !content.empty()) {
        if (BIO* bio = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()))) {
            cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
            BIO_free(bio);
        }
    }
    ERR_clear_error();
    if (cert == nullptr)
        why = std::string("no certificate in ") + path + " (" + std::to_string(content.size()) +
              " bytes, neither a DER nor a PEM certificate)";
    return cert;
}

}  // namespace

CPlatformSSLTCPConnection::CPlatformSSLTCPConnection()
    : m_SSLContext(nullptr), m_SSL(nullptr), m_WriteErr(0), m_ReadErr(0)
{
    m_SuppressConnected = true;
    m_ReportsBytesWritten = false;
}

CPlatformSSLTCPConnection::~CPlatformSSLTCPConnection()
{
    FreeSSL();
}

void CPlatformSSLTCPConnection::FreeSSL()
{
    if (m_SSL) {
        SSL_free(m_SSL);
        m_SSL = nullptr;
    }
    if (m_SSLContext) {
        SSL_CTX_free(m_SSLContext);
        m_SSLContext = nullptr;
    }
}

DSRESULT CPlatformSSLTCPConnection::Connect(CConnectionSettings& settings)
{
    if (settings.ConnectsInBackground())
        return StartTLSInBackground(settings);
    DSRESULT reason = 0;
    if (!SSLConnect(settings, reason))
        return DSReport(kFile, __LINE__, "reason", reason);
    NotifyConnected();
    return 0;
}

DSRESULT CPlatformSSLTCPConnection::MakeContext(CConnectionSettings& settings)
{
    m_SSLContext = SSL_CTX_new(TLS_client_method());
    if (m_SSLContext == nullptr)
        return DSREPORT(kFile, __LINE__, TLS_HANDSHAKEERROR);
    SSL_CTX_set_min_proto_version(m_SSLContext, TLS1_2_VERSION);
    SSL_CTX_set_verify(m_SSLContext, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(m_SSLContext) != 1)
        g_debug("SSL: no system trust store");
    CMGString<char>* path = nullptr;
    if (settings.GetCertificatePath(path) == 0 && path != nullptr && !path->IsEmpty()) {
        CMGStringPtr<char> file(*path);
        std::string why;
        if (X509* cert = ReadCertificate(file.GetPointer(), why)) {
            X509_STORE_add_cert(SSL_CTX_get_cert_store(m_SSLContext), cert);
            X509_free(cert);
        } else {
            g_debug("SSL: %s", why.c_str());
        }
    }
    delete path;
    ERR_clear_error();
    return 0;
}

DSRESULT CPlatformSSLTCPConnection::SetExpectedHost(CConnectionSettings& settings)
{
    CMGString<char> host;
    DSRESULT result = settings.GetServerHost(host);
    if (result != 0)
        return result;
    CMGStringPtr<char> text(host);
    const char* name = text.GetPointer();
    unsigned char address[16];
    bool literal = inet_pton(AF_INET, name, address) == 1 || inet_pton(AF_INET6, name, address) == 1;
    int ok = 0;
    if (literal) {
        ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_SSL), name);
    } else {
        // The name goes out as SNI too, so a server with several names
        // picks the matching certificate.
        ok = SSL_set1_host(m_SSL, name) == 1 && SSL_set_tlsext_host_name(m_SSL, name) == 1;
    }
    return ok ? 0 : DSREPORT(kFile, __LINE__, TLS_HANDSHAKEERROR);
}

DSRESULT CPlatformSSLTCPConnection::PrepareSession(CConnectionSettings& settings)
{
    CORVANE_ASSERT(m_SSLContext == 0, kFile, __LINE__);
    CORVANE_ASSERT(m_SSL == 0, kFile, __LINE__);
    InitializeOpenSSL();
    DSRESULT result = MakeContext(settings);
    if (result != 0)
        return result;
    m_SSL = SSL_new(m_SSLContext);
    if (m_SSL == nullptr)
        return DSREPORT(kFile, __LINE__, TLS_HANDSHAKEERROR);
    // A write takes what TLS can send now and is retried later from the
    // waiting buffer, which may have moved as it grew.
    SSL_set_mode(m_SSL, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return SetExpectedHost(settings);
}

void CPlatformSSLTCPConnection::LogHandshakeFailure(int error, int systemError)
{
    long verify = SSL_get_verify_result(m_SSL);
    if (verify != X509_V_OK)
        g_debug("SSL: certificate refused: %s", X509_verify_cert_error_string(verify));
    LogCode("SSL connect error", error, 0);
    if (verify != X509_V_OK) {
        NoteHandshakeFailure(0, X509_verify_cert_error_string(verify));
    } else if (error == SSL_ERROR_SYSCALL) {
        NoteHandshakeFailure(systemError,
                             systemError != 0 ? strerror(systemError) : "the server closed the connection");
    } else {
        const char* reason = ERR_reason_error_string(ERR_peek_last_error());
        NoteHandshakeFailure(0, reason != nullptr ? reason : "TLS protocol error");
    }
}

bool CPlatformSSLTCPConnection::SSLConnect(CConnectionSettings& settings, DSRESULT& reason)
{
    // The failure's disconnect notice, or whatever the loop runs while the
    // handshake waits, may let go of the last reference to this connection.
    CRefPtr<CConnection> keep(this);
    DSRESULT result = PrepareSession(settings);
    if (result == 0)
        result = CPlatformTCPConnection::Connect(settings);
    if (result == 0) {
        BIO* bio = BIO_new_socket(m_Socket, BIO_NOCLOSE);
        if (bio == nullptr)
            result = DSREPORT(kFile, __LINE__, TLS_HANDSHAKEERROR);
        else
            SSL_set_bio(m_SSL, bio, bio);
    }
    int64_t start = Now();
    while (result == 0) {
        ERR_clear_error();
        errno = 0;
        int done = SSL_connect(m_SSL);
        int systemError = errno;
        if (done == 1) {
            reason = 0;
            return true;
        }
        int error = SSL_get_error(m_SSL, done);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            LogHandshakeFailure(error, systemError);
            result = DSREPORT(kFile, __LINE__, TLS_HANDSHAKEERROR);
            break;
        }
        if (PastDeadline(start, settings.GetConnectTimeout())) {
            NoteHandshakeFailure(ETIMEDOUT, strerror(ETIMEDOUT));
            result = DSREPORT(kFile, __LINE__, SOCKET_TIMEOUT);
            break;
        }
        DSRESULT code = 0;
        if (settings.GetStopReason(code)) {
            result = DSReport(kFile, __LINE__, "settings.GetStopReason()", code);
            break;
        }
        // A stop abandons the wait as a time-out; the peer is not blamed.
        if (!WaitStep()) {
            result = DSREPORT(kFile, __LINE__, SOCKET_TIMEOUT);
            break;
        }
        // What ran meanwhile may have ended the connection.
        if (m_Socket < 0) {
            result = DSREPORT(kFile, __LINE__, SOCKET_NOSOCKET);
            break;
        }
    }
    ERR_clear_error();
    CPlatformTCPConnection::Disconnect();
    FreeSSL();
    reason = result;
    return false;
}

DSRESULT CPlatformSSLTCPConnection::StartTLSInBackground(CConnectionSettings& settings)
{
    DSRESULT result = PrepareSession(settings);
    // The TCP connect goes on in the background and leads to the handshake.
    if (result == 0)
        result = CPlatformTCPConnection::Connect(settings);
    if (result != 0) {
        ERR_clear_error();
        FreeSSL();
    }
    return result;
}

void CPlatformSSLTCPConnection::BackgroundTCPConnected()
{
    BIO* bio = BIO_new_socket(m_Socket, BIO_NOCLOSE);
    if (bio == nullptr) {
        FailBackgroundConnect(DSREPORT(kFile, __LINE__, TLS_HANDSHAKEERROR));
        return;
    }
    SSL_set_bio(m_SSL, bio, bio);
    SSL_set_connect_state(m_SSL);
    m_Phase = PHASE_HANDSHAKE;
    // One deadline for the whole handshake, however its bytes are spread.
    ArmConnectDeadline();
    ContinueBackgroundHandshake();
}

void CPlatformSSLTCPConnection::ContinueBackgroundHandshake()
{
    if (m_SSL == nullptr)
        return;
    ERR_clear_error();
    errno = 0;
    int done = SSL_do_handshake(m_SSL);
    int systemError = errno;
    if (done == 1) {
        ERR_clear_error();
        FinishBackgroundConnect();
        NotifyConnected();
        return;
    }
    int error = SSL_get_error(m_SSL, done);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        ERR_clear_error();
        WaitForSocket(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT);
        return;
    }
    LogHandshakeFailure(error, systemError);
    ERR_clear_error();
    FailBackgroundConnect(DSREPORT(kFile, __LINE__, TLS_HANDSHAKEERROR));
}

template <typename Step>
DSRESULT CPlatformSSLTCPConnection::Transfer(CConnectionSettings& settings, uint32_t timeout, uint32_t length,
                                             const TransferKind& kind, DSRESULT& failure, Step step)
{
    failure = 0;
    if (length == 0)
        return 0;
    if (m_SSL == nullptr || m_Socket < 0 || InBackgroundConnect())
        return DSREPORT(kFile, __LINE__, SOCKET_NOSOCKET);
    // While the loop runs, whatever it runs may let go of this connection.
    CRefPtr<CConnection> keep(CQXMWaitingWork::Current() != nullptr ? this : nullptr);
    int64_t start = Now();
    uint32_t done = 0;
    DSRESULT result = 0;
    while (done < length) {
        ERR_clear_error();
        uint32_t left = length - done;
        int moved = step(done, left > INT32_MAX ? INT32_MAX : static_cast<int>(left));
        if (moved > 0) {
            done += static_cast<uint32_t>(moved);
            continue;
        }
        int error = SSL_get_error(m_SSL, moved);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            LogCode(kind.logText, error, 0);
            failure = PeerEnded(error) ? kind.closedCode : kind.errorCode;
            DSReport(kFile, __LINE__, kind.failureName, failure);
            break;
        }
        if (PastDeadline(start, timeout)) {
            result = DSREPORT(kFile, __LINE__, SOCKET_TIMEOUT);
            break;
        }
        DSRESULT code = 0;
        if (settings.GetStopReason(code)) {
            result = DSReport(kFile, __LINE__, "settings.GetStopReason()", code);
            break;
        }
        if (!WaitStep()) {
            result = DSREPORT(kFile, __LINE__, SOCKET_TIMEOUT);
            break;
        }
        // The answer awaited may need what is still waiting to be sent;
        // sending it, or what ran meanwhile, may end the connection.
        ContinueWrite();
        if (m_Socket < 0 || m_SSL == nullptr) {
            result = DSREPORT(kFile, __LINE__, SOCKET_NOSOCKET);
            break;
        }
    }
    ERR_clear_error();
    if (failure != 0)
        return DSReport(kFile, __LINE__, kind.failureName, failure);
    return result;
}

DSRESULT CPlatformSSLTCPConnection::Read(CConnectionSettings& settings, unsigned char* buffer,
                                         uint32_t length)
{
    static const TransferKind kRead = {"SSL read error", "m_ReadErr", TLS_READERROR, SOCKET_SERVERCLOSED};
    return Transfer(settings, settings.GetReadTimeout(), length, kRead, m_ReadErr,
                    [&](uint32_t done, int size) { return SSL_read(m_SSL, buffer + done, size); });
}

DSRESULT CPlatformSSLTCPConnection::ReadAvailable(CConnectionSettings& settings, unsigned char* buffer,
                                                  uint32_t length, uint32_t& count)
{
    count = 0;
    if (m_SSL == nullptr || m_Socket < 0 || InBackgroundConnect())
        return DSREPORT(kFile, __LINE__, SOCKET_NOSOCKET);
    DSRESULT code = 0;
    if (settings.GetStopReason(code))
        return DSReport(kFile, __LINE__, "settings.GetStopReason()", code);
    if (length == 0)
        return 0;
    ERR_clear_error();
    // One record's worth at most: what stays behind in the TLS buffer is
    // seen by the socket poll (HasBufferedInput) and announced again.
    int moved = SSL_read(m_SSL, buffer, length > INT32_MAX ? INT32_MAX : static_cast<int>(length));
    if (moved > 0) {
        count = static_cast<uint32_t>(moved);
        return 0;
    }
    int error = SSL_get_error(m_SSL, moved);
    const bool ended = PeerEnded(error);
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
        return 0;
    LogCode("SSL read error", error, 0);
    m_ReadErr = ended ? SOCKET_SERVERCLOSED : TLS_READERROR;
    return DSReport(kFile, __LINE__, "m_ReadErr", m_ReadErr);
}

bool CPlatformSSLTCPConnection::PeerHasClosed()
{
    if (m_SSL == nullptr || m_Socket < 0)
        return true;
    if (InBackgroundConnect())
        return false;
    // SSL_peek takes a close_notify or a bare close as the end without
    // taking any data; the socket is non-blocking, so it never waits.
    unsigned char byte = 0;
    ERR_clear_error();
    int seen = SSL_peek(m_SSL, &byte, 1);
    if (seen > 0)
        return false;
    int error = SSL_get_error(m_SSL, seen);
    ERR_clear_error();
    return error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE;
}

bool CPlatformSSLTCPConnection::HasBufferedInput() const
{
    return m_SSL != nullptr && SSL_pending(m_SSL) > 0;
}

DSRESULT CPlatformSSLTCPConnection::SendStep(const unsigned char* data, uint32_t size, uint32_t& moved,
                                             short& wait)
{
    moved = 0;
    if (m_SSL == nullptr)
        return DSREPORT(kFile, __LINE__, SOCKET_NOSOCKET);
    ERR_clear_error();
    int put = SSL_write(m_SSL, data, size > INT32_MAX ? INT32_MAX : static_cast<int>(size));
    if (put > 0) {
        moved = static_cast<uint32_t>(put);
        return 0;
    }
    int error = SSL_get_error(m_SSL, put);
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
        wait = error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
        return 0;
    }
    LogCode("SSL write error", error, 0);
    m_WriteErr = TLS_WRITEERROR;
    return DSReport(kFile, __LINE__, "m_WriteErr", m_WriteErr);
}
