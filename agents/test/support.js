// Starts a private agents server for one test file and speaks the app's side
// of the protocol: threads, streamed runs, resumes.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

export const AGENTS_DIR = join(dirname(fileURLToPath(import.meta.url)), "..");
// The server to test: this folder's, or an installed one.
const LAUNCHER = process.env.ORVANE_AGENTS_LAUNCHER || join(AGENTS_DIR, "bin", "orvane-agents");

// The secret header of each running test server, by its URL.
const SECRETS = new Map();

// For a server started elsewhere: the secret the app sends it.
export function rememberSecret(url, secret) {
  SECRETS.set(url, secret);
}

// The headers that the app sends to the server at `url`.
export function appHeaders(url) {
  const secret = SECRETS.get(url);
  return { "Content-Type": "application/json", ...(secret ? { "X-Orvane-Secret": secret } : {}) };
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Starts bin/orvane-agents on a free port with its own state and runtime
// folders and the given environment; `script` (the scripted model's turns)
// is written to a file. `args` are more options for the server; without
// `envFile: null` it reads its settings from a file that does not exist.
// A `state` folder given here outlives the server.
export async function startServer({ script = null, env = {}, args = [], envFile = "none.env", state = null, timeoutMs = 120_000 } = {}) {
  const root = mkdtempSync(join(tmpdir(), "orvane-agents-test-"));
  const runtime = join(root, "runtime");
  mkdirSync(runtime, { mode: 0o700 });
  const port = await freePort();
  const childEnv = { ...process.env, XDG_RUNTIME_DIR: runtime, ...env };
  delete childEnv.ORVANE_AGENTS_SCRIPT;
  for (const key of Object.keys(childEnv)) if (key.startsWith("ORVANE_MODEL")) delete childEnv[key];
  Object.assign(childEnv, env);
  if (script) {
    const scriptFile = join(root, "script.json");
    writeFileSync(scriptFile, JSON.stringify(script));
    childEnv.ORVANE_AGENTS_SCRIPT = scriptFile;
  }
  const log = [];
  const child = spawn(
    LAUNCHER,
    [
      ...["--port", String(port), "--state", state ?? join(root, "state"), "--exit-with", String(process.pid)],
      ...(envFile ? ["--env", join(root, envFile)] : []),
      ...args,
    ],
    { env: childEnv, detached: true, stdio: ["ignore", "pipe", "pipe"] },
  );
  child.stdout.on("data", (d) => log.push(d.toString()));
  child.stderr.on("data", (d) => log.push(d.toString()));
  const exited = new Promise((resolve) => child.once("exit", resolve));
  // The server has its own process group; it goes with this process even
  // when a test runner stops it early.
  const killGroup = () => {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      // already gone
    }
  };
  process.once("exit", killGroup);
  for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) {
    process.once(signal, () => {
      killGroup();
      process.exit(128 + 15);
    });
  }
  const url = `http://127.0.0.1:${port}`;
  const stop = async () => {
    try {
      process.kill(-child.pid, "SIGTERM");
    } catch {
      // already gone
    }
    const timer = setTimeout(() => {
      try {
        process.kill(-child.pid, "SIGKILL");
      } catch {
        // already gone
      }
    }, 10_000);
    await exited;
    clearTimeout(timer);
    process.removeListener("exit", killGroup);
    SECRETS.delete(url);
    rmSync(root, { recursive: true, force: true });
  };
  const secretFile = join(childEnv.XDG_RUNTIME_DIR, "orvane", "agents-secret");
  const started = Date.now();
  const startedMs = await (async () => {
    while (Date.now() - started < timeoutMs) {
      if (child.exitCode !== null) break;
      try {
        if (!SECRETS.has(url)) SECRETS.set(url, readFileSync(secretFile, "utf-8").trim());
        const res = await fetch(`${url}/ok`, { headers: appHeaders(url) });
        if (res.ok) return Date.now() - started;
      } catch {
        // not listening yet
      }
      await new Promise((r) => setTimeout(r, 100));
    }
    await stop();
    throw new Error(`the agents server did not start:\n${log.join("")}`);
  })();
  return { url, stop, log, startedMs, root, secret: SECRETS.get(url), secretFile };
}

export async function newThread(url) {
  const res = await fetch(`${url}/threads`, {
    method: "POST",
    headers: appHeaders(url),
    body: "{}",
  });
  const body = await res.json();
  return body.thread_id;
}

// One streamed run, read the way the app reads it: event name, then JSON data.
export async function streamRun(url, thread, body) {
  const res = await fetch(`${url}/threads/${thread}/runs/stream`, {
    method: "POST",
    headers: appHeaders(url),
    body: JSON.stringify({
      ...body,
      assistant_id: "finder",
      stream_mode: ["messages-tuple", "updates"],
      on_disconnect: "cancel",
      multitask_strategy: "interrupt",
    }),
  });
  const text = await res.text();
  const events = [];
  let name = "";
  for (const line of text.split(/\r\n|\r|\n/)) {
    if (line.startsWith("event: ")) name = line.slice(7);
    else if (line.startsWith("data: ")) {
      try {
        events.push({ event: name, data: JSON.parse(line.slice(6)) });
      } catch {
        // not JSON
      }
    }
  }
  return { status: res.status, events };
}

export function answerText(events) {
  return events
    .filter((e) => e.event === "messages" && e.data[0]?.type === "ai" && e.data[1]?.langgraph_node === "model_request")
    .map((e) => e.data[0].content)
    .join("");
}

export function interruptsOf(events) {
  return events.filter((e) => e.event === "updates" && Array.isArray(e.data.__interrupt__)).flatMap((e) => e.data.__interrupt__);
}

export function toolCallsOf(events) {
  return events
    .filter((e) => e.event === "updates" && e.data.model_request)
    .flatMap((e) => e.data.model_request.messages ?? [])
    .flatMap((m) => m.tool_calls ?? []);
}

// Asks one question and answers every interrupt with `answer(value)` until a
// run ends without new ones, as the app's turn loop does. Returns every
// event of every run and the requests the server sent.
export async function converse(url, question, context, answer, { thread = null } = {}) {
  const id = thread ?? (await newThread(url));
  const all = [];
  const requests = [];
  const answered = new Set();
  let run = await streamRun(url, id, { input: { messages: [{ role: "user", content: question }] }, context });
  for (;;) {
    all.push(...run.events);
    const pending = interruptsOf(run.events).filter((i) => !answered.has(i.id));
    if (pending.length === 0) break;
    const resume = {};
    for (const i of pending) {
      answered.add(i.id);
      requests.push(i.value);
      resume[i.id] = await answer(i.value);
    }
    run = await streamRun(url, id, { command: { resume }, context });
  }
  return { thread: id, events: all, requests };
}
