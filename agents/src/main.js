// Orvane's agents server: the LangGraph API server with the graph "finder",
// in this process, its threads kept in files under the state folder.
//   orvane-agents [--port N] [--host H] [--state DIR] [--env FILE]
//                 [--idle-exit MINUTES] [--exit-with PID]
// Started by systemd's socket unit it serves the socket it was passed and
// stops after 15 minutes without requests.
import { mkdirSync } from "node:fs";
import { homedir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { deleteOldThreads, historyDays } from "./history.js";
import { watchIdle } from "./idle.js";
import { configureLogger } from "./logs.js";
import { isLoopbackAddress, listeningAddress } from "./loopback.js";
import { SECRET_HEADER, SecretError, ensureSecret } from "./secret.js";
import { currentSettings, onSettingsChange, useSettingsFile } from "./settings.js";

const HERE = dirname(fileURLToPath(import.meta.url));
const USAGE = "Usage: orvane-agents [--port N] [--host H] [--state DIR] [--env FILE] [--idle-exit MINUTES] [--exit-with PID]";
const DAY_MS = 86_400_000;
const ACTIVATED_IDLE_MINUTES = 15;
const SYSTEMD_FD = 3;

function fail(message, code = 1) {
  process.stderr.write(`orvane-agents: ${message}\n`);
  process.exit(code);
}

const home = homedir();
const shown = (path) => (path === home || path.startsWith(`${home}/`) ? `~${path.slice(home.length)}` : path);

function options(argv) {
  let values;
  try {
    ({ values } = parseArgs({
      args: argv,
      options: {
        port: { type: "string", default: "2025" },
        host: { type: "string", default: "127.0.0.1" },
        state: { type: "string" },
        env: { type: "string" },
        "idle-exit": { type: "string" },
        "exit-with": { type: "string" },
      },
    }));
  } catch (error) {
    fail(`${error.message}\n${USAGE}`, 2);
  }
  const port = Number(values.port);
  if (!/^\d+$/.test(values.port) || port < 1 || port > 65535) fail(`--port needs a port number from 1 to 65535, not "${values.port}".`, 2);
  if (!isLoopbackAddress(values.host)) {
    fail(`refusing to listen on ${values.host}: the server answers on the loopback interface only (127.0.0.1 or ::1).`, 2);
  }
  const idle = values["idle-exit"];
  if (idle !== undefined && !(Number(idle) >= 0)) fail(`--idle-exit needs a number of minutes, not "${idle}".`, 2);
  const parent = values["exit-with"];
  if (parent !== undefined && !/^[1-9]\d*$/.test(parent)) fail(`--exit-with needs a process id, not "${parent}".`, 2);
  const stateHome = process.env.XDG_STATE_HOME || join(home, ".local", "state");
  const configHome = process.env.XDG_CONFIG_HOME || join(home, ".config");
  return {
    port,
    host: values.host,
    state: values.state ?? join(stateHome, "orvane", "agents"),
    env: values.env ?? join(configHome, "orvane", "agents.env"),
    idleMinutes: idle === undefined ? undefined : Number(idle),
    parent: parent === undefined ? undefined : Number(parent),
  };
}

// The listening socket that systemd passed (sd_listen_fds), if any; the
// variables go, so that nothing started from here takes them for its own.
function activatedSocket() {
  const mine = process.env.LISTEN_PID === String(process.pid);
  const count = Number(process.env.LISTEN_FDS ?? 0);
  for (const name of ["LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"]) delete process.env[name];
  if (!mine || count === 0) return null;
  if (count !== 1) fail(`systemd passed ${count} sockets; the socket unit must listen on one address.`);
  const bound = listeningAddress(SYSTEMD_FD);
  if (!bound) fail("systemd passed a socket that is not a listening TCP socket.");
  if (!isLoopbackAddress(bound.address)) {
    fail(`refusing the socket on ${bound.address} port ${bound.port}: the server answers on the loopback interface only.`, 2);
  }
  return bound;
}

// The settings file's values go into the environment too, for the packages
// that read their own variables there; variables already set win.
function loadEnvFile(file) {
  const { env, error } = useSettingsFile(file, process.env);
  if (error) fail(error);
  for (const [key, value] of Object.entries(env)) if (process.env[key] === undefined) process.env[key] = value;
}

const urlHost = (address) => (address.includes(":") ? `[${address.replace(/^\[|\]$/g, "")}]` : address);

async function main() {
  const opts = options(process.argv.slice(2));
  const socket = activatedSocket();
  // The state holds the conversations, and so what the agent read of the
  // user's files: only the user may read it.
  process.umask(0o077);
  process.env.ORVANE_AGENTS_ENV_FILE = shown(opts.env);
  loadEnvFile(opts.env);
  process.env.LANGSMITH_TRACING ??= "false";
  process.env.LOG_LEVEL ??= "info";

  let credentials;
  try {
    credentials = ensureSecret();
    mkdirSync(opts.state, { recursive: true, mode: 0o700 });
  } catch (error) {
    fail(error instanceof SecretError ? error.message : `cannot create the state folder ${opts.state}: ${error.message}`);
  }

  // The server's logger is not among the package's exports: it is named by
  // its file, which the bundle (tools/bundle.mjs) takes in too.
  const { logger } = await import("../node_modules/@langchain/langgraph-api/dist/logging.mjs");
  configureLogger(logger, { terminal: Boolean(process.stdout.isTTY) });
  const { startServer } = await import("@langchain/langgraph-api/server");
  const { cleanup } = await startServer({
    port: socket ? { fd: SYSTEMD_FD } : opts.port,
    host: opts.host,
    nWorkers: 10,
    cwd: opts.state,
    graphs: { finder: `${join(HERE, "graph.js")}:graph` },
    http: { app: `${join(HERE, "httpApp.js")}:app`, cors: { allow_origins: [] } },
  });
  const url = socket ? `http://${urlHost(socket.address)}:${socket.port}` : `http://${urlHost(opts.host)}:${opts.port}`;
  logger.info(`Orvane's agents server answers at ${url}${socket ? " (socket from systemd)" : ""}; state in ${opts.state}`);

  let stopping = false;
  const stop = async (why) => {
    if (stopping) return;
    stopping = true;
    logger.info(`Stopping: ${why}.`);
    setTimeout(() => process.exit(0), 5_000).unref();
    try {
      await cleanup();
    } finally {
      process.exit(0);
    }
  };
  for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) process.on(signal, () => stop(signal));

  // A server started on demand goes when unused; ORVANE_AGENTS_IDLE_MINUTES
  // (0: never) replaces the usual wait.
  let idleMinutes = opts.idleMinutes ?? 0;
  if (socket && opts.idleMinutes === undefined) {
    const chosen = process.env.ORVANE_AGENTS_IDLE_MINUTES;
    idleMinutes = chosen === undefined || chosen.trim() === "" ? ACTIVATED_IDLE_MINUTES : Number(chosen);
    if (!(idleMinutes >= 0)) {
      logger.warn(`ORVANE_AGENTS_IDLE_MINUTES must be a number of minutes (0: never stop); using ${ACTIVATED_IDLE_MINUTES}.`);
      idleMinutes = ACTIVATED_IDLE_MINUTES;
    }
  }
  if (idleMinutes > 0) watchIdle({ idleMs: idleMinutes * 60_000, onIdle: () => stop(`no requests for ${idleMinutes} minutes`) });
  if (opts.parent !== undefined) {
    setInterval(() => {
      try {
        process.kill(opts.parent, 0);
      } catch {
        stop(`process ${opts.parent} ended`);
      }
    }, 1_000).unref();
  }

  // The limit is the one set now: the settings file may have changed since
  // the last sweep, and a change sweeps at once.
  const limit = (settings) => historyDays(settings.env.ORVANE_HISTORY_DAYS);
  const forget = async () => {
    const { days, warning } = limit(currentSettings());
    if (warning) logger.warn(warning);
    if (days === 0) {
      logger.info("Conversations are kept until deleted (ORVANE_HISTORY_DAYS is 0).");
      return;
    }
    try {
      const count = await deleteOldThreads({ url, headers: { [SECRET_HEADER]: credentials.secret }, days });
      logger.info(`Deleted ${count} conversations last active over ${days} days ago.`);
    } catch (error) {
      logger.error(`Could not delete old conversations: ${error.message}`);
    }
  };
  onSettingsChange((now, before) => {
    logger.info(now.error ? `The settings file changed, and ${now.error}.` : "The settings file changed; the next run uses it.");
    if (limit(now).days !== limit(before).days) forget();
  });
  await forget();
  setInterval(forget, DAY_MS).unref();
}

await main();
