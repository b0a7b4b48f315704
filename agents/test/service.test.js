// The server as a service of the user's session: where it listens, starting
// on the first connection to a socket it was passed and stopping when idle,
// its log lines, and forgetting old conversations.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, describe, test } from "node:test";
import { AGENTS_DIR, appHeaders, newThread, startServer } from "./support.js";

const LAUNCHER = join(AGENTS_DIR, "bin", "orvane-agents");
const hasSocketActivate = spawnSync("systemd-socket-activate", ["--version"]).status === 0;

function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function tempRoot(t) {
  const root = mkdtempSync(join(tmpdir(), "orvane-service-"));
  mkdirSync(join(root, "runtime"), { mode: 0o700 });
  t.after(() => rmSync(root, { recursive: true, force: true }));
  return root;
}

// Runs a command to its end (or kills it after `limitMs`), with its output.
function run(cmd, args, { env = process.env, limitMs = 60_000, onStart = () => {} } = {}) {
  return new Promise((resolve) => {
    const child = spawn(cmd, args, { env, stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (out += d));
    const timer = setTimeout(() => child.kill("SIGKILL"), limitMs);
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, out });
    });
    onStart(child);
  });
}

// Whether a request reached something listening at `url` (any answer, or
// none, but not a refused connection).
const connects = (url) =>
  fetch(`${url}/ok`).then(
    () => true,
    (error) => error.cause?.code !== "ECONNREFUSED",
  );

async function until(what, probe, limitMs = 60_000) {
  const started = Date.now();
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() - started > limitMs) throw new Error(`gave up waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

describe("where the server listens", () => {
  const hosts = ["0.0.0.0", "::", "192.0.2.7", "example.com"];
  for (const host of hosts) {
    test(`--host ${host} is refused before anything listens`, async (t) => {
      const root = tempRoot(t);
      const env = { ...process.env, XDG_RUNTIME_DIR: join(root, "runtime") };
      const args = ["--host", host, "--port", String(await freePort()), "--state", join(root, "state")];
      const { code, out } = await run(LAUNCHER, args, { env });
      assert.equal(code, 2, out);
      assert.match(out, new RegExp(`^orvane-agents: refusing to listen on ${host.replace(/\./g, "\\.")}: the server answers on the loopback interface only`));
    });
  }

  test("a socket from systemd on every interface is refused", { skip: !hasSocketActivate && "no systemd-socket-activate" }, async (t) => {
    const root = tempRoot(t);
    const port = await freePort();
    const args = ["-l", `0.0.0.0:${port}`, "-E", `XDG_RUNTIME_DIR=${join(root, "runtime")}`, LAUNCHER, "--state", join(root, "state")];
    const { code, out } = await run("systemd-socket-activate", args, {
      onStart: () => until("a connection", () => connects(`http://127.0.0.1:${port}`)),
    });
    assert.equal(code, 2, out);
    assert.match(out, new RegExp(`orvane-agents: refusing the socket on 0\\.0\\.0\\.0 port ${port}: the server answers on the loopback interface only\\.`));
  });
});

describe("started by a connection to its socket", { skip: !hasSocketActivate && "no systemd-socket-activate" }, () => {
  test("the first connection gets an answer, and the server stops when nobody asks", async (t) => {
    const root = tempRoot(t);
    const port = await freePort();
    const url = `http://127.0.0.1:${port}`;
    const args = [
      ...["-l", `127.0.0.1:${port}`, "-E", `XDG_RUNTIME_DIR=${join(root, "runtime")}`],
      ...[LAUNCHER, "--state", join(root, "state"), "--env", join(root, "agents.env")],
    ];
    // Minutes: a few seconds.
    writeFileSync(join(root, "agents.env"), "ORVANE_AGENTS_IDLE_MINUTES=0.05\n");
    let answer;
    const { code, signal, out } = await run("systemd-socket-activate", args, {
      onStart: async () => {
        // The request waits in the socket's queue while the server starts.
        const connected = until("a connection", () => connects(url));
        answer = await until("the secret", () => {
          try {
            return readFileSync(join(root, "runtime", "orvane", "agents-secret"), "utf-8").trim();
          } catch {
            return null;
          }
        }).then(async (secret) => {
          await connected;
          const res = await fetch(`${url}/threads`, { method: "POST", headers: { "X-Orvane-Secret": secret }, body: "{}" });
          return { status: res.status, thread: (await res.json()).thread_id };
        });
      },
    });
    assert.deepEqual([code, signal], [0, null], out);
    assert.equal(answer.status, 200);
    assert.match(answer.thread, /^[0-9a-f-]{36}$/);
    assert.match(out, /answers at http:\/\/127\.0\.0\.1:\d+ \(socket from systemd\)/);
    assert.match(out, /Stopping: no requests for 0\.05 minutes\./);
    // The journal gets plain lines.
    assert.doesNotMatch(out, /\x1b/);
    assert.doesNotMatch(out, /not up to date/);
  });
});

describe("old conversations", () => {
  const OPS = [".langgraph_api", ".langgraphjs_ops.json"];
  const DAY = 86_400_000;
  const daysAgo = (days) => new Date(Date.now() - days * DAY - 60_000).toISOString();

  // Makes threads, stops the server and back-dates them where it keeps them:
  // `dates` maps a name to [created, last active] in days ago.
  async function threadsOfAge(state, dates) {
    const server = await startServer({ state });
    const ids = {};
    for (const name of Object.keys(dates)) ids[name] = await newThread(server.url);
    await server.stop();
    const file = join(state, ...OPS);
    const saved = JSON.parse(readFileSync(file, "utf-8"));
    for (const [name, [created, updated]] of Object.entries(dates)) {
      const thread = saved.json.threads[ids[name]];
      thread.created_at = daysAgo(created);
      thread.updated_at = daysAgo(updated);
      // A thread that never ran has one date object for both.
      delete saved.meta.referentialEqualities[`threads.${ids[name]}.created_at`];
    }
    writeFileSync(file, JSON.stringify(saved));
    return ids;
  }

  // Starts the server on `state` and waits for its deletion on start.
  async function restart(t, state, env) {
    const server = await startServer({ state, env });
    t.after(() => server.stop());
    await until("the deletion", () => /Deleted \d+ conversations|Conversations are kept/.test(server.log.join("")));
    const res = await fetch(`${server.url}/threads/search`, { method: "POST", headers: appHeaders(server.url), body: JSON.stringify({ limit: 1000 }) });
    return { server, remaining: new Set((await res.json()).map((th) => th.thread_id)) };
  }

  const DATES = { fresh: [0, 0], month: [29, 29], old: [31, 31], ancient: [400, 400], revived: [400, 1] };
  const cases = [
    ["by default after 30 days", undefined, ["fresh", "month", "revived"]],
    ["after the days the user set", "7", ["fresh", "revived"]],
    ["never when the user set 0", "0", ["fresh", "month", "old", "ancient", "revived"]],
    ["after 30 days when the setting is not a number", "soon", ["fresh", "month", "revived"]],
  ];
  for (const [name, days, kept] of cases) {
    test(`are deleted on start ${name} without their last activity`, async (t) => {
      const state = join(tempRoot(t), "state");
      const ids = await threadsOfAge(state, DATES);
      const { server, remaining } = await restart(t, state, days === undefined ? {} : { ORVANE_HISTORY_DAYS: days });
      assert.deepEqual(
        Object.keys(DATES).filter((n) => remaining.has(ids[n])),
        kept,
      );
      if (days === "soon") assert.match(server.log.join(""), /ORVANE_HISTORY_DAYS must be a number of days/);
    });
  }

  test("are all deleted when there are more than a page of them", async (t) => {
    const state = join(tempRoot(t), "state");
    const dates = Object.fromEntries(Array.from({ length: 450 }, (_, i) => [`t${i}`, [40, 40]]));
    dates.fresh = [0, 0];
    dates.revived = [400, 1];
    const ids = await threadsOfAge(state, dates);
    const { remaining } = await restart(t, state, {});
    assert.deepEqual(new Set(remaining), new Set([ids.fresh, ids.revived]));
  });
});
