#pragma once

#include <QByteArray>

// The per-user secret that the bundled agents server asks of every request:
// <runtime folder>/agents-secret, 64 lowercase hexadecimal characters.
// Whichever of the application and the server needs it first makes it; an
// existing secret is never replaced.
namespace AgentsSecret {

// The secret, made first when there is none. Throws FinderError when the
// runtime folder or the secret file is refused (not a regular file owned by
// this user with mode 0600, or not 64 hexadecimal characters).
QByteArray read();

} // namespace AgentsSecret
