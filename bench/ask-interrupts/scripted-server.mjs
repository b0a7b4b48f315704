// A stand-in agents server for measuring the app's side of local-tool
// interrupts: every run ends at once with one interrupt asking for REQUEST,
// until the thread has had as many as its question asks for ("ask 40"); then
// the run ends with a short answer. It answers as fast as it can.
//
// It times each interrupt from where it stands: from the moment its answer
// carrying the interrupt was handed to the network to the moment the resume
// arrived. That is what the client spent on it (its own work, the program it
// ran, and the loopback round trip), free of the client's start and exit.
//
//   node scripted-server.mjs REQUEST_JSON
// Prints the base URL, then for every finished question one JSON line
// {"turnarounds": [ms, ...]}; serves until its standard input closes.
import { createServer } from "node:http";
import { randomUUID } from "node:crypto";
import { performance } from "node:perf_hooks";

const request = JSON.parse(process.argv[2]);
const threads = new Map(); // thread id -> { wanted, given, sentAt, turnarounds }

function readBody(req) {
  return new Promise((resolve) => {
    const parts = [];
    req.on("data", (d) => parts.push(d));
    req.on("end", () => resolve(Buffer.concat(parts).toString("utf-8")));
  });
}

function event(name, data) {
  return `event: ${name}\ndata: ${JSON.stringify(data)}\n\n`;
}

const server = createServer(async (req, res) => {
  const arrived = performance.now();
  const body = await readBody(req);
  const path = req.url.replace(/^\/agent/, "");
  if (req.method === "POST" && path === "/threads") {
    const id = randomUUID();
    threads.set(id, { wanted: 0, given: 0, sentAt: null, turnarounds: [] });
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(JSON.stringify({ thread_id: id }));
    return;
  }
  const run = /^\/threads\/([^/]+)\/runs\/stream$/.exec(path);
  const thread = run && threads.get(run[1]);
  if (req.method !== "POST" || !thread) {
    res.writeHead(404, { "Content-Type": "application/json" });
    res.end(JSON.stringify({ error: "Not found." }));
    return;
  }
  const json = JSON.parse(body);
  const question = json.input?.messages?.[0]?.content;
  if (typeof question === "string") thread.wanted = Number(/\d+/.exec(question)?.[0] ?? 0);
  else if (thread.sentAt !== null) thread.turnarounds.push(arrived - thread.sentAt);
  res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
  let out = event("metadata", { run_id: randomUUID() });
  if (thread.given < thread.wanted) {
    thread.given += 1;
    out += event("updates", { __interrupt__: [{ value: request, id: `interrupt-${thread.given}` }] });
    res.on("finish", () => {
      thread.sentAt = performance.now();
    });
  } else {
    out += event("messages", [{ type: "ai", content: "Done." }, { langgraph_node: "model_request" }]);
    process.stdout.write(`${JSON.stringify({ turnarounds: thread.turnarounds })}\n`);
    threads.delete(run[1]);
  }
  res.end(out);
});

server.listen(0, "127.0.0.1", () => {
  process.stdout.write(`http://127.0.0.1:${server.address().port}/\n`);
});
process.stdin.resume();
process.stdin.on("end", () => process.exit(0));
