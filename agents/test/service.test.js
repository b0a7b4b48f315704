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
  // Threads last active this long ago, in days; the settings; which stay.
  const AGES = { fresh: 0, month: 29, old: 31, ancient: 400 };
  const cases = [
    ["by default after 30 days", undefined, ["fresh", "month"]],
    ["after the days the user set", "7", ["fresh"]],
    ["never when the user set 0", "0", ["fresh", "month", "old", "ancient"]],
    ["after 30 days when the setting is not a number", "soon", ["fresh", "month"]],
  ];
  for (const [name, days, kept] of cases) {
    test(`are deleted on start ${name}`, async (t) => {
      const root = tempRoot(t);
      const state = join(root, "state");
      let server = await startServer({ state });
      const ids = {};
      for (const age of Object.keys(AGES)) ids[age] = await newThread(server.url);
      await server.stop();

      // Back-date them where the server keeps them (created and updated
      // are one date for a thread that never ran).
      const file = join(state, ...OPS);
      const saved = JSON.parse(readFileSync(file, "utf-8"));
      for (const [age, daysAgo] of Object.entries(AGES)) {
        const thread = saved.json.threads[ids[age]];
        thread.created_at = thread.updated_at = new Date(Date.now() - daysAgo * DAY - 60_000).toISOString();
      }
      writeFileSync(file, JSON.stringify(saved));

      server = await startServer({ state, env: days === undefined ? {} : { ORVANE_HISTORY_DAYS: days } });
      t.after(() => server.stop());
      const remaining = async () => {
        const res = await fetch(`${server.url}/threads/search`, { method: "POST", headers: appHeaders(server.url), body: JSON.stringify({ limit: 100 }) });
        const found = new Set((await res.json()).map((th) => th.thread_id));
        return Object.keys(AGES).filter((age) => found.has(ids[age]));
      };
      // The deletion runs once the server answers.
      await until("the deletion", () => /Deleted \d+ conversations|Conversations are kept/.test(server.log.join("")));
      assert.deepEqual(await remaining(), kept);
      if (days === "soon") assert.match(server.log.join(""), /ORVANE_HISTORY_DAYS must be a number of days/);
    });
  }
});
