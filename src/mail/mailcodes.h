#pragma once

// The mail sender's codes: what a caller asks of it, what it reports, how a
// send can fail, and the socket error numbers its error table reads.

#include <QString>

enum class TMailAction { None, Send_Mail, Cancel_SendMail };

enum SendMailInfo {
    smServerConnected,
    smTraceIn,
    smTraceOut,
    smServerDisconnected,
    smMessageAccepted,
    smAttachmentName,
    smAttachmentSize,
    smAttachmentBytes,
    smBadAddress,
    smRecipient,
    smMessageSize,
    smSendingMessage,
    smBadAttachment,
    smAlreadyBusy,
    smAddressResolved,
    smResolvingAddress
};

enum SendMailError {
    smNone,
    smWInsockNotInitialized,
    smNetworkDown,
    smInvalidAddress,
    smInternalError,
    smGeneralWinsockError,
    smConnAborted,
    smConnReset,
    smConnectTimeOut,
    smOutofSockets,
    smNetworkUnreachable,
    smAddressNotAvailable,
    smConnectionRefused,
    smProtocolError,
    smCanceled,
    smUnknown,
    smAddressResolutionError,
    smPrematureDisconnect,
    smMailDestinationError,
    smHostUnreachable,
    // Beyond the plain dialogue: TLS and login.
    smTlsError,
    smLoginRefused,
    smNoLoginMethod
};

// Socket errors carry the Winsock numbers, so that the sender's error table
// reads the same on every platform.
namespace Winsock
{
enum : int {
    WSAEINTR = 10004,
    WSAEACCES = 10013,
    WSAEFAULT = 10014,
    WSAEINVAL = 10022,
    WSAEMFILE = 10024,
    WSAEWOULDBLOCK = 10035,
    WSAEINPROGRESS = 10036,
    WSAEALREADY = 10037,
    WSAENOTSOCK = 10038,
    WSAEMSGSIZE = 10040,
    WSAEOPNOTSUPP = 10045,
    WSAEAFNOSUPPORT = 10047,
    WSAEADDRINUSE = 10048,
    WSAEADDRNOTAVAIL = 10049,
    WSAENETDOWN = 10050,
    WSAENETUNREACH = 10051,
    WSAENETRESET = 10052,
    WSAECONNABORTED = 10053,
    WSAECONNRESET = 10054,
    WSAENOBUFS = 10055,
    WSAEISCONN = 10056,
    WSAENOTCONN = 10057,
    WSAESHUTDOWN = 10058,
    WSAETIMEDOUT = 10060,
    WSAECONNREFUSED = 10061,
    WSAEHOSTUNREACH = 10065,
    WSANOTINITIALISED = 10093,
    WSAHOST_NOT_FOUND = 11001,
    WSATRY_AGAIN = 11002,
    WSANO_RECOVERY = 11003,
    WSANO_DATA = 11004,
    // Stands for any POSIX error without a Winsock counterpart.
    WSAUNKNOWN = 10999
};

// The Winsock number of a POSIX errno value (0 for 0).
int fromErrno(int error);
} // namespace Winsock

namespace MailErrors
{

struct Entry {
    SendMailError code;
    QString text;
};

// The sender's error and text for a socket error number.
Entry fromSocketError(int winsockError);

// Whether a send that ended with this error may succeed when it is tried
// again later: true for a connection that could not be made or broke, a
// time-out and a 4xx reply; false for a 5xx reply, a refused certificate or
// login, a missing recipient and an address that can never work.
bool isTransient(SendMailError error, int replyCode);

// The code of an SMTP reply line ("550 no such user" gives 550); 0 when
// the line does not start with three digits.
int replyCode(const QByteArray &line);

} // namespace MailErrors
