/*
 * Turns Qt socket and TLS errors into short lower-case causes. A few errors get fixed wording. Any
 * other error falls back to Qt's own text: socket errors with only the first letter lowered,
 * certificate errors wholly lowered. The certificate wording comes from one shared switch, so the
 * single-error and list forms give a certificate error the same words.
 */
#include "networkcauses.h"

namespace
{

// Lowers only the first character, so names or acronyms later in the text keep their case; empty
// text is returned as is.
QString lowerFirst(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

// The word for a certificate error, empty when it has none of its own.
QString certificateWord(QSslError::SslError error)
{
    switch (error) {
    case QSslError::CertificateExpired:
        return QStringLiteral("certificate has expired");
    case QSslError::CertificateNotYetValid:
        return QStringLiteral("certificate is not yet valid");
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
        return QStringLiteral("self-signed certificate");
    case QSslError::HostNameMismatch:
        return QStringLiteral("certificate is for another host name");
    case QSslError::CertificateRevoked:
        return QStringLiteral("certificate has been revoked");
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
    case QSslError::CertificateRejected:
        return QStringLiteral("certificate is not trusted");
    // Every other error yields an empty string, which the callers take as the cue to use the
    // error's own text.
    default:
        return QString();
    }
}

} // namespace

QString NetworkCauses::socketError(QAbstractSocket::SocketError error, const QString &socketText)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("connection refused");
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("connection closed");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("name not found");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("network unreachable");
    default:
        return lowerFirst(socketText);
    }
}

QString NetworkCauses::certificateError(const QSslError &error)
{
    const QString word = certificateWord(error.error());
    return word.isEmpty() ? error.errorString().toLower() : word;
}

QString NetworkCauses::certificateErrors(const QList<QSslError> &errors, const QString &fallback)
{
    // The whole list is searched for a worded error first, so a worded error anywhere in the list
    // wins over the first error's raw text.
    for (const QSslError &e : errors) {
        const QString word = certificateWord(e.error());
        if (!word.isEmpty())
            return word;
    }
    return lowerFirst(errors.isEmpty() ? fallback : errors.first().errorString());
}
