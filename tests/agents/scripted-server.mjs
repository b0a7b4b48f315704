// The real agents server with the scripted model, reachable the way the app
// reaches a configured server: its agents API under "agent/" of a base URL.
// A small proxy maps that path onto the server's root and adds the server's
// secret, which the app sends to its local server only.
//
// As a program: `node scripted-server.mjs SCRIPT.json` prints the base URL on
// one line once the server answers, and stops everything when its standard
// input closes or its parent is gone (so a C++ test only has to close the
// pipe, or die).
import { readFileSync } from "node:fs";
import { createServer, request } from "node:http";
import { fileURLToPath } from "node:url";
import { startServer } from "../../agents/test/support.js";

function proxyTo(target, secret) {
  const server = createServer((req, res) => {
    const path = req.url.startsWith("/agent/") ? req.url.slice("/agent".length) : req.url;
    const headers = { ...req.headers, host: new URL(target).host, "x-orvane-secret": secret };
    const upstream = request(`${target}${path}`, { method: req.method, headers }, (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    });
    upstream.on("error", () => res.destroy());
    req.pipe(upstream);
    // The app closing its stream must reach the server, which then cancels the run.
    res.on("close", () => upstream.destroy());
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

export async function startScriptedServer(script) {
  const agents = await startServer({ script });
  const proxy = await proxyTo(agents.url, agents.secret);
  return {
    baseUrl: `http://127.0.0.1:${proxy.address().port}/`,
    startedMs: agents.startedMs,
    stop: async () => {
      proxy.closeAllConnections();
      proxy.close();
      await agents.stop();
    },
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const script = JSON.parse(readFileSync(process.argv[2], "utf-8"));
  const server = await startScriptedServer(script);
  process.stdout.write(`${server.baseUrl}\n`);
  const finish = async () => {
    await server.stop();
    process.exit(0);
  };
  process.stdin.resume();
  process.stdin.on("end", finish);
  // Also when the test that started this is gone without closing the pipe.
  const parent = process.ppid;
  setInterval(() => {
    if (process.ppid !== parent) finish();
  }, 1000).unref();
}
