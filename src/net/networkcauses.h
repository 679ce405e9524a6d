#pragma once

#include <QAbstractSocket>
#include <QList>
#include <QSslError>
#include <QString>

// The short reasons shown for socket and TLS failures, in the words people
// read in mail programs and browsers. One table for every client of the
// program, so the URL probe and the mail sender say the same thing.
namespace NetworkCauses
{

// "connection refused", "connection closed", "name not found", "network
// unreachable"; any other error gives the socket's own text, lower-cased.
QString socketError(QAbstractSocket::SocketError error, const QString &socketText);

// "certificate has expired", "self-signed certificate", "certificate is for
// another host name", "certificate is not trusted" ...; an error without a
// word of its own gives its own text, lower-cased.
QString certificateError(const QSslError &error);

// The first of the errors that has a word of its own, else the first
// error's text (or the fallback when there is none), lower-cased.
QString certificateErrors(const QList<QSslError> &errors, const QString &fallback);

} // namespace NetworkCauses
