#include "mailserveroptions.h"

#include "mail/inetmail.h"
#include "settings/programoptions.h"

void applyMailServerOptions(SendMail &sender, const ProgramOptions &options)
{
    sender.setFROM_Address(options.MailFrom);
    sender.setSMTP_Server(options.SmtpServer);
    sender.setSMTP_Port(ProgramOptions::mailPort(options.SmtpPort));
    // A security setting that could not be read is handed over as STARTTLS
    // (a mail that logs in is held before it gets this far).
    sender.setSecurity(options.mailSecurityUnreadable() ? SendMail::SecurityStartTls
                                                        : SendMail::Security(options.SmtpSecurity));
    sender.setUserName(options.SmtpUser);
    sender.setPassword(options.SmtpPassword);
    sender.setAcceptUntrustedCertificate(options.SmtpAcceptUntrusted);
}
