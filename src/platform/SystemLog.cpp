/*
 * Encodes a line once as UTF-8 and passes it to both outputs through a fixed format, so a % prints
 * literally.
 */
#include "platform/SystemLog.h"

#include <cstdio>
#include <syslog.h>

void SystemLog::write(const QString &line)
{
    const QByteArray utf8 = line.toUtf8();
    syslog(LOG_USER | LOG_WARNING, "%s", utf8.constData());
    std::fprintf(stderr, "%s\n", utf8.constData());
    std::fflush(stderr);
}
