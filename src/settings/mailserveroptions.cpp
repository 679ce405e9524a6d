#include "mailserveroptions.h"

#include "mail/inetmail.h"
#include "settings/programoptions.h"

void applyMailServerOptions(SendMail &sender, const ProgramOptions &options)
{
    sender.setFROM_Address(options.MailFrom);
    sender.setSMTP_Server(options.SmtpServer);
    sender.setSMTP_Port(ProgramOptions::mailPort(options.SmtpPort));
    sender.setSecurity(SendMail::Security(options.SmtpSecurity));
    sender.setUserName(options.SmtpUser);
    sender.setPassword(options.SmtpPassword);
    sender.setAcceptUntrustedCertificate(options.SmtpAcceptUntrusted);
}
