#include "mail/mailcodes.h"

#include <QByteArray>

#include <cerrno>

int Winsock::fromErrno(int error)
{
    switch (error) {
    case 0:
        return 0;
    case EINTR:
        return WSAEINTR;
    case EACCES:
    case EPERM:
        return WSAEACCES;
    case EFAULT:
        return WSAEFAULT;
    case EINVAL:
        return WSAEINVAL;
    case EMFILE:
    case ENFILE:
        return WSAEMFILE;
    case EAGAIN:
        return WSAEWOULDBLOCK;
    case EINPROGRESS:
        return WSAEINPROGRESS;
    case EALREADY:
        return WSAEALREADY;
    case ENOTSOCK:
    case EBADF:
        return WSAENOTSOCK;
    case EMSGSIZE:
        return WSAEMSGSIZE;
    case EOPNOTSUPP:
        return WSAEOPNOTSUPP;
    case EAFNOSUPPORT:
        return WSAEAFNOSUPPORT;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case ENETDOWN:
        return WSAENETDOWN;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case ENETRESET:
        return WSAENETRESET;
    case ECONNABORTED:
        return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: // writing after the peer reset the connection
        return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
        return WSAENOBUFS;
    case EISCONN:
        return WSAEISCONN;
    case ENOTCONN:
        return WSAENOTCONN;
    case ESHUTDOWN:
        return WSAESHUTDOWN;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return WSAEHOSTUNREACH;
    default:
        // No Winsock counterpart: the sender reports it as unknown.
        return WSAUNKNOWN;
    }
}

MailErrors::Entry MailErrors::fromSocketError(int e)
{
    switch (e) {
    case 10004:
    case 10014:
    case 10022:
    case 10036:
    case 10038:
    case 10040:
    case 10045:
    case 10047:
    case 10048:
    case 10056:
    case 10057:
    case 10058:
        return {smInternalError, QStringLiteral("Unexpected internal error in component")};
    case 10013:
        return {smInvalidAddress, QStringLiteral("Invalid address specified")};
    case 10024:
        return {smOutofSockets, QStringLiteral("Out of sockets")};
    case 10049:
        return {smAddressNotAvailable, QStringLiteral("Address not available")};
    case 10050:
        return {smNetworkDown, QStringLiteral("Network down")};
    case 10051:
        return {smNetworkUnreachable, QStringLiteral("Network unreachable")};
    case 10052:
    case 10055:
        return {smGeneralWinsockError, QStringLiteral("General Winsock Error")};
    case 10053:
        return {smConnAborted, QStringLiteral("Connection aborted due to timeout or other failure")};
    case 10054:
        return {smConnReset, QStringLiteral("Connection reset by remote side")};
    case 10060:
        return {smConnectTimeOut, QStringLiteral("timeout")};
    case 10061:
        return {smConnectionRefused, QStringLiteral("Connection Refused")};
    case 10065:
        return {smHostUnreachable, QStringLiteral("Host Unreachable")};
    case 10093:
        return {smWInsockNotInitialized, QStringLiteral("Winsock not initialized")};
    case 11001:
    case 11002:
    case 11003:
    case 11004:
        return {smAddressResolutionError, QStringLiteral("Address resolution error")};
    default:
        return {smUnknown, QStringLiteral("Unknown Error")};
    }
}

bool MailErrors::isTransient(SendMailError error, int code)
{
    switch (error) {
    case smNone:
    case smCanceled:
        return false;
    case smMailDestinationError: // no recipient: nothing to try again
    case smInvalidAddress:
    case smAddressNotAvailable: // 0.0.0.0, or not an address at all
    case smNoLoginMethod:
        return false;
    case smProtocolError:
        // A reply decides by its class; a line that is no reply at all says
        // nothing about the next try.
        return code < 500 || code > 599;
    case smLoginRefused:
    case smTlsError:
        // A 4xx reply is a passing refusal; a 5xx one, a refused
        // certificate or a server without STARTTLS stays so until someone
        // changes something.
        return code >= 400 && code < 500;
    default:
        // No connection, a broken one, a time-out, a name that did not
        // resolve now: worth another try.
        return true;
    }
}

int MailErrors::replyCode(const QByteArray &line)
{
    if (line.size() < 3)
        return 0;
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        const char c = line.at(i);
        if (c < '0' || c > '9')
            return 0;
        code = code * 10 + (c - '0');
    }
    return code;
}
