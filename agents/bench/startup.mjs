// Start-up time and memory at rest of the agents server: bin/orvane-agents
// (what `npm start`, the systemd units and the app run) against `npm run dev`
// (LangGraph's development server, what the server used to be).
//   node bench/startup.mjs [--warm N] [--cold N]
// Each run starts the server with a fresh state folder and times it from
// launch to the first answered POST /threads; "RSS at rest" is the resident
// memory of the whole process tree after that, settled, and again after one
// scripted conversation. Cold runs first drop the page cache (root only; else
// they are skipped). Contenders take turns in every round.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { parseArgs } from "node:util";
import { CONTEXT, fakeApp } from "../test/fixtures.js";
import { AGENTS_DIR, converse, rememberSecret } from "../test/support.js";

const { values } = parseArgs({ options: { warm: { type: "string", default: "5" }, cold: { type: "string", default: "3" } } });
const WARM = Number(values.warm);
let COLD = Number(values.cold);
const SETTLE_MS = 5_000;

const CONTENDERS = {
  "bin/orvane-agents": (port, state) => [join(AGENTS_DIR, "bin", "orvane-agents"), ["--port", String(port), "--state", state]],
  "npm run dev": (port, state) => ["npm", ["run", "--silent", "dev", "--", "--port", String(port), "--state", state]],
};

const SCRIPT = { turns: [{ text: "Looking.", tool_calls: [{ name: "ls", args: { path: "/home/ada" } }] }, { text: "Done." }] };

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
  writeFileSync(join(root, "script.json"), JSON.stringify(SCRIPT));
  const env = {
    ...process.env,
    XDG_RUNTIME_DIR: join(root, "runtime"),
    XDG_CONFIG_HOME: join(root, "config"),
    ORVANE_AGENTS_SCRIPT: join(root, "script.json"),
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
  await converse(url, "what is in my home?", CONTEXT, fakeApp);
  await sleep(SETTLE_MS);
  const afterMiB = groupRss(child.pid);
  const exited = new Promise((r) => child.once("exit", r));
  process.kill(-child.pid, "SIGTERM");
  await exited;
  rmSync(root, { recursive: true, force: true });
  return { startMs, restMiB, afterMiB };
}

if (COLD > 0 && !dropCaches()) {
  console.log("cold runs skipped: dropping the page cache needs root");
  COLD = 0;
}
const results = Object.fromEntries(Object.keys(CONTENDERS).map((k) => [k, { cold: [], warm: [] }]));
for (const [phase, rounds] of [["cold", COLD], ["warm", WARM]]) {
  for (let round = 0; round < rounds; round++) {
    for (const kind of Object.keys(CONTENDERS)) results[kind][phase].push(await once(kind, phase === "cold"));
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (runs, key, unit, digits) => (runs.length ? `${median(runs.map((r) => r[key])).toFixed(digits)} ${unit}` : "-");
console.log("| | start, cold | start, warm | RSS at rest | RSS at rest after a conversation |");
console.log("|---|---|---|---|---|");
for (const [kind, { cold, warm }] of Object.entries(results)) {
  const ms = (runs) => (runs.length ? `${(median(runs.map((r) => r.startMs)) / 1000).toFixed(2)} s` : "-");
  console.log(`| ${kind} | ${ms(cold)} | ${ms(warm)} | ${fmt(warm, "restMiB", "MiB", 0)} | ${fmt(warm, "afterMiB", "MiB", 0)} |`);
}
const [prod, dev] = Object.values(results);
const ratio = (key, phase) => (median(prod[phase].map((r) => r[key])) / median(dev[phase].map((r) => r[key]))).toFixed(2);
console.log(
  `\nbin/orvane-agents / npm run dev: start ${COLD ? `${ratio("startMs", "cold")} cold, ` : ""}${ratio("startMs", "warm")} warm; ` +
    `RSS at rest ${ratio("restMiB", "warm")}, after a conversation ${ratio("afterMiB", "warm")} ` +
    `(medians; ${COLD} cold and ${WARM} warm runs each)`,
);
