#pragma once

class SendMail;
struct ProgramOptions;

// Puts the mail options in force on a sender: server, port, sender address,
// security, login and certificate rule (the alert mails and the options
// dialog's test mail use the same).
void applyMailServerOptions(SendMail &sender, const ProgramOptions &options);
