// Start-up time and memory at rest of the agents server: bin/orvane-agents
// (what `npm start`, the systemd units and the app run) against `npm run dev`
// (LangGraph's development server, what the server used to be).
//   node bench/startup.mjs [--warm N] [--cold N] [--launcher L] [--baseline L] [--no-dev]
// Each run starts the server with a fresh state folder and times it from
// launch to the first answered POST /threads; "RSS at rest" is the resident
// memory of the whole process tree after that, settled, and again after one
// conversation with a local stand-in for an OpenAI-compatible model server,
// whose own time is given too (the agent is built on the first run). Cold runs first drop the page cache (root only; else they
// are skipped); one start of each contender comes before the rounds, and
// contenders take turns in every round. `--launcher` times another copy of
// bin/orvane-agents than this folder's, such as the built one that is
// installed (build/agents-bundle/bin/orvane-agents); `--baseline` adds another
// build's launcher (before and after a change); `--no-dev` leaves out the
// development server.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { parseArgs } from "node:util";
import { fakeOpenAI } from "../test/fakeOpenAI.js";
import { CONTEXT, fakeApp } from "../test/fixtures.js";
import { AGENTS_DIR, converse, rememberSecret } from "../test/support.js";

const { values } = parseArgs({
  options: {
    warm: { type: "string", default: "5" },
    cold: { type: "string", default: "3" },
    launcher: { type: "string", default: join(AGENTS_DIR, "bin", "orvane-agents") },
    baseline: { type: "string" },
    "no-dev": { type: "boolean", default: false },
  },
});
const WARM = Number(values.warm);
let COLD = Number(values.cold);
const SETTLE_MS = 5_000;
const LOAD_BEFORE = loadavg().map((l) => l.toFixed(2)).join(", ");

const CONTENDERS = {
  "bin/orvane-agents": (port, state) => [values.launcher, ["--port", String(port), "--state", state]],
  "npm run dev": (port, state) => ["npm", ["run", "--silent", "dev", "--", "--port", String(port), "--state", state]],
};
if (values["no-dev"]) delete CONTENDERS["npm run dev"];
if (values.baseline) CONTENDERS.baseline = (port, state) => [values.baseline, ["--port", String(port), "--state", state]];

const MODEL = await fakeOpenAI();

function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function dropCaches() {
  try {
    writeFileSync("/proc/sys/vm/drop_caches", "3");
    return true;
  } catch {
    return false;
  }
}

// Resident memory of every process in the group, in MiB.
function groupRss(pgid) {
  let kib = 0;
  for (const pid of readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf-8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[2]) !== pgid) continue;
      kib += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf-8"))?.[1] ?? 0);
    } catch {
      // gone meanwhile
    }
  }
  return kib / 1024;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function once(kind, cold) {
  if (cold) dropCaches();
  const port = await freePort();
  const root = mkdtempSync(join(tmpdir(), "orvane-agents-bench-"));
  mkdirSync(join(root, "runtime"), { mode: 0o700 });
  const env = {
    ...process.env,
    XDG_RUNTIME_DIR: join(root, "runtime"),
    XDG_CONFIG_HOME: join(root, "config"),
    ORVANE_MODEL_PROVIDER: "openai-compatible",
    ORVANE_MODEL: "bench-model",
    ORVANE_MODEL_BASE_URL: MODEL.url,
  };
  const [cmd, args] = CONTENDERS[kind](port, join(root, "state"));
  const url = `http://127.0.0.1:${port}`;
  const started = performance.now();
  const child = spawn(cmd, args, { cwd: AGENTS_DIR, env, detached: true, stdio: process.env.BENCH_DEBUG ? "inherit" : "ignore" });
  let startMs = NaN;
  let secret = null;
  for (let i = 0; i < 2400 && Number.isNaN(startMs); i++) {
    try {
      secret ??= readFileSync(join(root, "runtime", "orvane", "agents-secret"), "utf-8").trim();
      const res = await fetch(`${url}/threads`, { method: "POST", headers: { "Content-Type": "application/json", "X-Orvane-Secret": secret }, body: "{}" });
      if (res.ok) startMs = performance.now() - started;
    } catch {
      // not yet
    }
    if (Number.isNaN(startMs)) await sleep(25);
  }
  await sleep(SETTLE_MS);
  const restMiB = groupRss(child.pid);
  // One conversation as the app holds it, then rest again.
  rememberSecret(url, secret);
  const asked = performance.now();
  await converse(url, "what is in my home?", CONTEXT, fakeApp);
  const conversationMs = performance.now() - asked;
  await sleep(SETTLE_MS);
  const afterMiB = groupRss(child.pid);
  const exited = new Promise((r) => child.once("exit", r));
  process.kill(-child.pid, "SIGTERM");
  await exited;
  rmSync(root, { recursive: true, force: true });
  return { startMs, restMiB, afterMiB, conversationMs };
}

if (COLD > 0 && !dropCaches()) {
  console.log("cold runs skipped: dropping the page cache needs root");
  COLD = 0;
}
for (const kind of Object.keys(CONTENDERS)) await once(kind, false);
const results = Object.fromEntries(Object.keys(CONTENDERS).map((k) => [k, { cold: [], warm: [] }]));
for (const [phase, rounds] of [["cold", COLD], ["warm", WARM]]) {
  for (let round = 0; round < rounds; round++) {
    for (const kind of Object.keys(CONTENDERS)) results[kind][phase].push(await once(kind, phase === "cold"));
  }
}

MODEL.server.close();

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (runs, key, unit, digits) => (runs.length ? `${median(runs.map((r) => r[key])).toFixed(digits)} ${unit}` : "-");
console.log(`load average before: ${LOAD_BEFORE}; after: ${loadavg().map((l) => l.toFixed(2)).join(", ")}\n`);
console.log("| | start, cold | start, warm | first conversation, warm | RSS at rest | RSS at rest after a conversation |");
console.log("|---|---|---|---|---|---|");
for (const [kind, { cold, warm }] of Object.entries(results)) {
  const ms = (runs) => (runs.length ? `${(median(runs.map((r) => r.startMs)) / 1000).toFixed(2)} s` : "-");
  const conversation = warm.length ? `${(median(warm.map((r) => r.conversationMs)) / 1000).toFixed(2)} s` : "-";
  console.log(`| ${kind} | ${ms(cold)} | ${ms(warm)} | ${conversation} | ${fmt(warm, "restMiB", "MiB", 0)} | ${fmt(warm, "afterMiB", "MiB", 0)} |`);
}
const [prod, dev] = [results["bin/orvane-agents"], results["npm run dev"] ?? results.baseline];
const ratio = (key, phase) => (median(prod[phase].map((r) => r[key])) / median(dev[phase].map((r) => r[key]))).toFixed(2);
if (dev) {
  console.log(
    `\nbin/orvane-agents / ${results["npm run dev"] ? "npm run dev" : "baseline"}: start ${COLD ? `${ratio("startMs", "cold")} cold, ` : ""}${ratio("startMs", "warm")} warm; ` +
      `RSS at rest ${ratio("restMiB", "warm")}, after a conversation ${ratio("afterMiB", "warm")} ` +
      `(medians; ${COLD} cold and ${WARM} warm runs each)`,
  );
}
