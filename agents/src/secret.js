// The per-user secret that the Orvane app sends with every request to this
// server, so that other users of the machine get no answers: only the user
// can read it. It lives in the user's runtime folder, and whichever side
// needs it first (the app or this server) creates it; neither ever replaces
// one that exists, since the other side may already hold it.
import { randomBytes } from "node:crypto";
import { closeSync, constants, fchmodSync, fstatSync, linkSync, lstatSync, mkdirSync, openSync, readFileSync, unlinkSync, writeSync } from "node:fs";
import { join } from "node:path";

export const SECRET_HEADER = "x-orvane-secret";
const SECRET_FILE = "agents-secret";
const SECRET_FORM = /^[0-9a-f]{64}$/;

export class SecretError extends Error {}

// $XDG_RUNTIME_DIR/orvane, or /tmp/orvane-<uid> without a runtime folder.
export function runtimeFolder(env = process.env) {
  const base = env.XDG_RUNTIME_DIR;
  return base ? join(base, "orvane") : join("/tmp", `orvane-${process.getuid()}`);
}

function checkPrivateFolder(folder, info) {
  if (info.isSymbolicLink()) throw new SecretError(`The runtime folder ${folder} is a symbolic link; remove it.`);
  if (!info.isDirectory()) throw new SecretError(`The runtime folder ${folder} is not a folder; remove it.`);
  if (info.uid !== process.getuid()) throw new SecretError(`The runtime folder ${folder} belongs to another user.`);
  if ((info.mode & 0o077) !== 0) throw new SecretError(`The runtime folder ${folder} is open to other users; make it private with chmod 700.`);
}

// The runtime folder, created private when missing. One that another user
// could have prepared (not ours, a link, open to others) is refused.
export function ensureRuntimeFolder(env = process.env) {
  const folder = runtimeFolder(env);
  try {
    mkdirSync(folder, { mode: 0o700 });
  } catch (error) {
    if (error.code !== "EEXIST") throw new SecretError(`Cannot create the runtime folder ${folder}: ${error.message}`);
  }
  checkPrivateFolder(folder, lstatSync(folder));
  return folder;
}

function readSecret(file) {
  let fd;
  try {
    fd = openSync(file, constants.O_RDONLY | constants.O_NOFOLLOW | constants.O_NONBLOCK);
  } catch (error) {
    if (error.code === "ENOENT") return null;
    if (error.code === "ELOOP") throw new SecretError(`The secret file ${file} is a symbolic link; remove it.`);
    throw new SecretError(`Cannot read the secret file ${file}: ${error.message}`);
  }
  try {
    const info = fstatSync(fd);
    if (!info.isFile()) throw new SecretError(`The secret file ${file} is not a regular file; remove it.`);
    if (info.uid !== process.getuid()) throw new SecretError(`The secret file ${file} belongs to another user; remove it.`);
    if ((info.mode & 0o777) !== 0o600) throw new SecretError(`The secret file ${file} must be readable by its owner only (chmod 600).`);
    const secret = readFileSync(fd, "utf-8").replace(/\s+$/, "");
    if (!SECRET_FORM.test(secret)) throw new SecretError(`The secret file ${file} does not hold a secret; remove it.`);
    return secret;
  } finally {
    closeSync(fd);
  }
}

// Writes a fresh secret under a temporary name and links it into place, so
// that a reader never sees a partial file and an existing secret wins.
function createSecret(folder, file) {
  const secret = randomBytes(32).toString("hex");
  const temporary = join(folder, `.${SECRET_FILE}.${process.pid}.${randomBytes(6).toString("hex")}`);
  const fd = openSync(temporary, constants.O_WRONLY | constants.O_CREAT | constants.O_EXCL | constants.O_NOFOLLOW, 0o600);
  try {
    try {
      fchmodSync(fd, 0o600); // whatever the umask
      writeSync(fd, `${secret}\n`);
    } finally {
      closeSync(fd);
    }
    linkSync(temporary, file);
  } catch (error) {
    if (error.code !== "EEXIST") throw new SecretError(`Cannot write the secret file ${file}: ${error.message}`);
  } finally {
    unlinkSync(temporary);
  }
}

// The user's secret and the file it is in, created when there is none.
export function ensureSecret(env = process.env) {
  const folder = ensureRuntimeFolder(env);
  const file = join(folder, SECRET_FILE);
  let secret = readSecret(file);
  if (secret === null) {
    createSecret(folder, file);
    secret = readSecret(file);
    if (secret === null) throw new SecretError(`The secret file ${file} vanished while it was made.`);
  }
  return { secret, file };
}
