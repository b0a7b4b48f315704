#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <exception>
#include <utility>

// One user-facing sentence, thrown as an error. Every failure the user can see
// travels as one of these, or as a PlatformError passed on unchanged.
struct FinderError : std::exception {
    QString message;

    explicit FinderError(QString text) : message(std::move(text)), utf8(message.toUtf8()) { }
    const char *what() const noexcept override { return utf8.constData(); }

private:
    QByteArray utf8;
};

// The local agents server has no usable model: its sentence says which
// setting is missing. The application offers to open Preferences.
struct ModelSetupRequired : FinderError {
    using FinderError::FinderError;
};

// The server needs the user to sign in (again): the stored session is missing
// or was rejected. Its sentence is what a terminal run shows; the application
// starts the sign-in steps instead.
struct SignInRequired : FinderError {
    SignInRequired() : FinderError(QCoreApplication::translate("SignInRequired", "Sign in to search with AI.")) { }
};
