#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <utility>

// A failure of a platform service (network, file system) passed on unchanged:
// `description` is the platform's own text and is what the user sees.
struct PlatformError : std::exception {
    enum class Domain { Network, File, Other };

    Domain domain = Domain::Other;
    int code = 0; // QNetworkReply::NetworkError, errno, ...
    QString description;

    PlatformError(Domain d, int c, QString text)
            : domain(d), code(c), description(std::move(text)), utf8(description.toUtf8())
    { }
    const char *what() const noexcept override { return utf8.constData(); }

private:
    QByteArray utf8;
};
