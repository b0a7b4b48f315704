// Runs the real `orvane` program of the build (ORVANE_BINARY) and collects
// what it prints.
import { spawn } from "node:child_process";

export const ORVANE = process.env.ORVANE_BINARY;

export function runOrvane(args, env, timeoutMs = 180_000) {
  return new Promise((resolve) => {
    const child = spawn(ORVANE, args, { env, stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (d) => (stdout += d));
    child.stderr.on("data", (d) => (stderr += d));
    const timer = setTimeout(() => child.kill("SIGKILL"), timeoutMs);
    child.on("exit", (code) => {
      clearTimeout(timer);
      resolve({ code, stdout, stderr });
    });
  });
}
