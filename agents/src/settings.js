// The server's settings: its own environment, over the settings file
// (~/.config/orvane/agents.env). The file is read again whenever it has
// changed since the last look, so that a new model or history limit is
// taken by the next run without restarting the server.
import { readFileSync, statSync, unwatchFile, watchFile } from "node:fs";
import { parseEnv } from "node:util";

// How often a server with nothing to do looks at the file (a stat).
const WATCH_MS = 5_000;

let source = null; // { file, own }
let seen = null; // { signature, settings }
const listeners = new Set();

function signatureOf(file) {
  try {
    const s = statSync(file, { bigint: true });
    return `${s.dev}:${s.ino}:${s.size}:${s.mtimeNs}:${s.ctimeNs}`;
  } catch (error) {
    if (error.code === "ENOENT") return "none";
    return `error:${error.code}`;
  }
}

function read(file, own, signature) {
  if (signature === "none") return { env: { ...own } };
  let values;
  try {
    values = parseEnv(readFileSync(file, "utf-8"));
  } catch (error) {
    return { env: { ...own }, error: `cannot read ${file}: ${error.message}` };
  }
  // Variables already in the server's environment win.
  return { env: { ...values, ...own } };
}

// Reads settings from `file` from now on; `own` is the server's environment
// before any file was read into it.
export function useSettingsFile(file, own = process.env) {
  if (source) unwatchFile(source.file);
  source = { file, own: { ...own } };
  seen = null;
  watchFile(file, { interval: WATCH_MS, persistent: false }, () => currentSettings());
  return currentSettings();
}

// { env, error? }: the settings as they are now. Without a settings file
// (LangGraph's development server reads one into the environment itself),
// the environment.
export function currentSettings() {
  if (!source) return { env: process.env };
  const signature = signatureOf(source.file);
  if (seen?.signature === signature) return seen.settings;
  const previous = seen?.settings;
  seen = { signature, settings: read(source.file, source.own, signature) };
  if (previous) for (const listener of listeners) listener(seen.settings, previous);
  return seen.settings;
}

// Calls `listener(settings, previous)` after each change of the file.
export function onSettingsChange(listener) {
  listeners.add(listener);
}
