// Start-up time of the agents server: from launch until it answers a new
// thread, for bin/orvane-agents (what `npm run dev` and the systemd unit run)
// against the bare `langgraphjs dev` it wraps. Usage: node bench/startup.mjs [runs]
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { AGENTS_DIR } from "../test/support.js";

const runs = Number(process.argv[2] ?? 5);

function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function once(kind) {
  const port = await freePort();
  const state = mkdtempSync(join(tmpdir(), "orvane-agents-bench-"));
  const env = { ...process.env, LANGGRAPH_CLI_NO_ANALYTICS: "1", LANGSMITH_TRACING: "false" };
  const [cmd, args, cwd] =
    kind === "orvane-agents"
      ? [join(AGENTS_DIR, "bin", "orvane-agents"), ["--port", String(port), "--state", state, "--env", join(state, "none")], state]
      : [join(AGENTS_DIR, "node_modules", ".bin", "langgraphjs"), ["dev", "--port", String(port), "--host", "127.0.0.1", "--no-browser", "--no-reload"], AGENTS_DIR];
  const started = performance.now();
  const child = spawn(cmd, args, { cwd, env, detached: true, stdio: "ignore" });
  let ms = NaN;
  for (let i = 0; i < 1200; i++) {
    try {
      const res = await fetch(`http://127.0.0.1:${port}/threads`, { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
      if (res.ok) {
        ms = performance.now() - started;
        break;
      }
    } catch {
      // not yet
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  const exited = new Promise((r) => child.once("exit", r));
  process.kill(-child.pid, "SIGTERM");
  await exited;
  rmSync(state, { recursive: true, force: true });
  return ms;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const results = {};
for (const kind of ["orvane-agents", "langgraphjs dev"]) {
  const times = [];
  for (let i = 0; i < runs; i++) times.push(await once(kind));
  results[kind] = median(times);
  console.log(`${kind}: median ${(results[kind] / 1000).toFixed(2)} s over ${runs} runs (${times.map((t) => (t / 1000).toFixed(2)).join(", ")})`);
}
console.log(`ratio orvane-agents / langgraphjs dev: ${(results["orvane-agents"] / results["langgraphjs dev"]).toFixed(2)}`);
