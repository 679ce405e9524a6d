#pragma once

// Delivers a "NET SEND recipient text" command line the way this system can:
// with `smbclient -M recipient -N`, the text on its standard input. Never
// through a shell. The outcome is told once: delivered when smbclient ends
// with status 0, otherwise the reason (smbclient missing, its error, no end
// within TimeoutMs).

#include <QString>

#include <functional>

class QObject;

namespace NetMessage
{

// smbclient gets this long to deliver a message; then it is ended.
constexpr int TimeoutMs = 60000;

// The parts of a "NET SEND recipient text" line: the recipient is the word
// after "NET SEND ", the text everything after the blank that ends it. False
// for a line that does not start with "NET SEND " (letter case ignored) or
// names no recipient.
bool parse(const QString &commandLine, QString *recipient, QString *text);

// Starts the delivery and returns at once; `done` (may be empty) is called
// from the event loop with an empty text when smbclient delivered the
// message, else with the reason. The process belongs to `context`: when the
// context goes away first, the process is ended and `done` is not called.
void send(const QString &commandLine, std::function<void(const QString &failure)> done, QObject *context);

} // namespace NetMessage
