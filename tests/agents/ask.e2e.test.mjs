// The real agents server with the scripted model, and the real
// `orvane --ask` against it on a small fixture home: the agent lists a folder,
// finds by name, reads a file, searches contents, runs an allowed pipeline, is
// refused a forbidden one, shows results and answers. The scripted model
// repeats the tool results it received, so the printed conversation shows
// what the app's tools gave the agent.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { ORVANE, runOrvane } from "./orvane.mjs";
import { startServer } from "../../agents/test/support.js";
import { startScriptedServer } from "./scripted-server.mjs";

const NOTES = "Taxes 2025\ninvoice: paid 12:30\ncall the advisor\n";

let root;
let home;
let agents;

before(async () => {
  root = mkdtempSync(join(tmpdir(), "orvane-ask-"));
  home = join(root, "home");
  mkdirSync(join(home, "Documents", "Taxes"), { recursive: true });
  writeFileSync(join(home, "Documents", "Taxes", "2025 return.pdf"), Buffer.alloc(1234, 7));
  writeFileSync(join(home, "Documents", "notes.txt"), NOTES);
  writeFileSync(join(home, "Documents", "recipes.md"), "soup\n");
  const docs = join(home, "Documents");
  const pdf = join(docs, "Taxes", "2025 return.pdf");
  const script = {
    turns: [
      { text: "Let me look.", tool_calls: [{ name: "ls", args: { path: docs } }] },
      { text: "LS<{{results}}>", tool_calls: [{ name: "glob", args: { pattern: "**/*.pdf", path: home } }] },
      { text: "FOUND<{{results}}>", tool_calls: [{ name: "read_file", args: { file_path: join(docs, "notes.txt") } }] },
      { text: "READ<{{results}}>", tool_calls: [{ name: "grep", args: { pattern: "invoice", path: docs } }] },
      { text: "GREP<{{results}}>", tool_calls: [{ name: "execute", args: { command: "ls Documents | wc -l" } }] },
      { text: "RAN<{{results}}>", tool_calls: [{ name: "execute", args: { command: "rm -rf Documents" } }] },
      {
        text: "REFUSED<{{results}}>",
        tool_calls: [{ name: "show_results", args: { title: "Tax return", files: [{ path: pdf, note: "the return" }] } }],
      },
      { text: "SHOWN<{{results}}> Your 2025 return is in Documents/Taxes." },
    ],
  };
  agents = await startScriptedServer(script);
  writeFileSync(join(root, "Info.json"), JSON.stringify({ OVServerURL: agents.baseUrl }));
});

after(async () => {
  await agents?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

test("orvane --ask holds a whole conversation with the real server", { skip: !ORVANE && "ORVANE_BINARY is not set" }, async () => {
  const env = { ...process.env, HOME: home, ORVANE_INFO: join(root, "Info.json") };
  const { code, stdout, stderr } = await runOrvane(["--ask", "where is my tax return?"], env);
  const pdf = join(home, "Documents", "Taxes", "2025 return.pdf");
  assert.equal(code, 0, `exit ${code}\n${stdout}\n${stderr}`);
  const expect = (pattern) => assert.match(stdout, pattern, stdout);
  const includes = (text) => assert.ok(stdout.includes(text), `missing ${JSON.stringify(text)} in:\n${stdout}`);

  expect(/^\[session [^\]]+\]\n/);
  includes("Let me look.\n\n\n[Listing ~/Documents]\n");
  // Real sizes from the app's stat lines.
  includes(`LS<${home}/Documents/`);
  includes(`${home}/Documents/Taxes/ (directory)`);
  includes(`${home}/Documents/notes.txt (${Buffer.byteLength(NOTES)} bytes)`);
  includes(`${home}/Documents/recipes.md (5 bytes)`);
  includes("[Looking for **/*.pdf]");
  includes(`FOUND<${pdf}>`);
  // The file's own lines with the range read.
  includes("[Reading notes.txt]");
  includes(`READ<@@ lines 1-3 of 3 @@\n${NOTES.trimEnd()}>`);
  // The content search's file and line number.
  includes("[Searching file contents for “invoice”]");
  includes(`GREP<${home}/Documents/notes.txt:\n  2: invoice: paid 12:30>`);
  includes("[Running ls Documents | wc -l]");
  includes("RAN<3\n\n[Command succeeded with exit code 0]>");
  includes("[Running rm -rf Documents]");
  expect(/REFUSED<Orvane refused this command\. Run only [^>]*\n\[Command failed with exit code 1\]>/);
  includes(`[tool show_results] {"files":[{"note":"the return","path":"${pdf}"}],"title":"Tax return"}\n`);
  includes("SHOWN<The list shows them.> Your 2025 return is in Documents/Taxes.");
  expect(/\n\[done in \d+\.\d s\]\n$/);
  assert.ok(existsSync(join(home, "Documents", "notes.txt")));
});

// The process listening on a port of this machine, from the socket table.
function listenerOf(port) {
  const seen = spawnSync("ss", ["-Hltnp", `sport = :${port}`], { encoding: "utf-8" }).stdout;
  const pid = /pid=(\d+)/.exec(seen);
  return pid ? Number(pid[1]) : null;
}

const freePort = () =>
  new Promise((resolve) => {
    const probe = createServer().listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });

// A plain install: nothing listens on the local server's port, and the app
// starts the bundled server itself (here, with no user manager to ask).
test("orvane --ask starts the local server when none answers", { skip: !ORVANE && "ORVANE_BINARY is not set" }, async (t) => {
  const port = await freePort();
  const local = join(root, "local");
  for (const folder of ["runtime", "state", "config"]) mkdirSync(join(local, folder), { recursive: true, mode: 0o700 });
  writeFileSync(join(local, "Info.json"), "{}");
  writeFileSync(join(local, "script.json"), JSON.stringify({ turns: [{ text: "Answered by the server the app started." }] }));
  t.after(() => {
    const pid = listenerOf(port);
    if (pid) process.kill(pid, "SIGKILL");
  });
  const env = {
    ...process.env,
    HOME: home,
    ORVANE_INFO: join(local, "Info.json"),
    ORVANE_AGENTS_URL: `http://127.0.0.1:${port}/`,
    ORVANE_AGENTS_SCRIPT: join(local, "script.json"),
    XDG_RUNTIME_DIR: join(local, "runtime"),
    XDG_STATE_HOME: join(local, "state"),
    XDG_CONFIG_HOME: join(local, "config"),
  };
  const { code, stdout, stderr } = await runOrvane(["--ask", "hello"], env);
  const log = join(local, "runtime", "orvane", "agents.log");
  const context = `exit ${code}\n${stdout}\n${stderr}\n${existsSync(log) ? readFileSync(log, "utf-8") : "no log"}`;
  assert.equal(code, 0, context);
  assert.match(stdout, /Answered by the server the app started\./, context);
  assert.equal(stderr, "", context);
  // It outlives the question, keeping its conversations in the user's state folder.
  assert.ok(listenerOf(port), context);
  assert.ok(existsSync(join(local, "state", "orvane", "agents")), context);
});

// A local server that refuses the app (here: it keeps its secret in another
// runtime folder) is quoted, not reduced to its status.
test("orvane --ask shows the local server's refusal", { skip: !ORVANE && "ORVANE_BINARY is not set" }, async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const elsewhere = mkdtempSync(join(tmpdir(), "orvane-ask-runtime-"));
  t.after(() => rmSync(elsewhere, { recursive: true, force: true }));
  writeFileSync(join(elsewhere, "Info.json"), "{}");
  const env = { ...process.env, HOME: home, ORVANE_INFO: join(elsewhere, "Info.json"), ORVANE_AGENTS_URL: `${server.url}/`, XDG_RUNTIME_DIR: elsewhere };
  const { code, stdout, stderr } = await runOrvane(["--ask", "hello"], env);
  assert.equal(code, 1, `${stdout}\n${stderr}`);
  assert.equal(stdout, `\nError: This server answers only requests that carry the secret in ${server.secretFile}.\n`, stderr);
});
