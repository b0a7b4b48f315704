// The real server with the scripted model, driven over HTTP exactly as the
// app drives it, against a fake app that answers in the app's output forms.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { request } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { CONTEXT, HOME, REFUSAL, fakeApp } from "./fixtures.js";
import { answerText, appHeaders, converse, interruptsOf, newThread, startServer, streamRun, toolCallsOf } from "./support.js";

const SCRIPT = {
  turns: [
    { text: "Looking in Documents.", tool_calls: [{ name: "ls", args: { path: `${HOME}/Documents` } }] },
    {
      text: "LS<{{results}}>",
      tool_calls: [
        { name: "glob", args: { pattern: "**/*.pdf", path: HOME } },
        { name: "grep", args: { pattern: "invoice", path: `${HOME}/Documents`, glob: "*.txt" } },
      ],
    },
    { text: "FOUND<{{results}}>", tool_calls: [{ name: "read_file", args: { file_path: `${HOME}/Documents/notes.txt` } }] },
    {
      text: "READ<{{results}}>",
      tool_calls: [
        { name: "execute", args: { command: "ls Documents | wc -l" } },
        { name: "execute", args: { command: "rm -rf Documents" } },
      ],
    },
    {
      text: "RAN<{{results}}>",
      tool_calls: [{ name: "show_results", args: { files: [{ path: `${HOME}/Documents/Taxes/2025 return.pdf`, note: "the return" }] } }],
    },
    { text: "SHOWN<{{results}}> Your 2025 return is in Documents/Taxes." },
  ],
};

describe("the finder graph with a scripted model", () => {
  let server;
  before(async () => {
    server = await startServer({ script: SCRIPT });
  });
  after(async () => {
    await server?.stop();
  });

  test("a conversation sends the app's requests and gives the model their parsed results", async () => {
    const { events, requests } = await converse(server.url, "where is my tax return?", CONTEXT, fakeApp);

    assert.deepEqual(
      requests.map((r) => r.mac),
      ["ls", "execute", "execute", "grep", "read", "execute", "execute", "mcp"],
    );
    assert.deepEqual(requests[0], { mac: "ls", path: `${HOME}/Documents` });
    // The glob asks the name index for the pattern's literal text; grep asks
    // how many entries the folder has, and reads a small one whole.
    assert.deepEqual(requests[1], { mac: "execute", command: `mdfind -onlyin '${HOME}' -name '.pdf'` });
    assert.deepEqual(requests[2], { mac: "execute", command: `mdfind -onlyin '${HOME}/Documents' -count -name ''` });
    assert.deepEqual(requests[3], { mac: "grep", pattern: "invoice", path: `${HOME}/Documents`, glob: "*.txt" });
    assert.deepEqual(requests[4], { mac: "read", path: `${HOME}/Documents/notes.txt`, start: 1, end: 100 });
    assert.deepEqual(requests[7], {
      mac: "mcp",
      tool: "show_results",
      arguments: { files: [{ path: `${HOME}/Documents/Taxes/2025 return.pdf`, note: "the return" }] },
    });

    const text = answerText(events);
    // Sizes and folders from the stat lines.
    assert.match(text, /LS<[^>]*\/home\/ada\/Documents\/Taxes\/ \(directory\)/);
    assert.match(text, /\/home\/ada\/Documents\/notes\.txt \(12 bytes\)/);
    // The glob keeps only the PDF; the grep line keeps the colon in its text.
    assert.match(text, /FOUND<[^>]*2025 return\.pdf/);
    assert.doesNotMatch(text.slice(text.indexOf("FOUND<"), text.indexOf("READ<")), /pdf notes\.txt/);
    assert.match(text, /2: invoice: paid 12:30/);
    // The numbered read arrives as the file's own lines with their range.
    assert.match(text, /READ<[^>]*lines 1-3 of 3/);
    assert.match(text, /Taxes 2025\ninvoice: paid 12:30\ncall the advisor/);
    assert.doesNotMatch(text, /__DEEPAGENTS_READ_METADATA__/);
    // The pipeline's output and the refusal, with their exit codes.
    assert.match(text, /RAN<2\n\n\[Command succeeded with exit code 0\]/);
    assert.ok(text.includes(`${REFUSAL}\n[Command failed with exit code 1]`));
    assert.match(text, /SHOWN<The list shows them\.> Your 2025 return/);
  });

  test("the stream carries string answer text, tool calls and interrupts in the app's shapes", async () => {
    const thread = await newThread(server.url);
    const run = await streamRun(server.url, thread, {
      input: { messages: [{ role: "user", content: "hello" }] },
      context: CONTEXT,
    });
    assert.equal(run.status, 200);
    const messages = run.events.filter((e) => e.event === "messages");
    assert.ok(messages.length > 0);
    for (const { data } of messages.filter((e) => e.data[1]?.langgraph_node === "model_request")) {
      assert.equal(data.length, 2);
      assert.equal(data[0].type, "ai");
      assert.equal(typeof data[0].content, "string");
    }
    assert.equal(answerText(run.events), "Looking in Documents.");
    assert.deepEqual(
      toolCallsOf(run.events).map((c) => [c.name, c.args]),
      [["ls", { path: `${HOME}/Documents` }]],
    );
    const interrupts = interruptsOf(run.events);
    assert.equal(interrupts.length, 1);
    assert.equal(typeof interrupts[0].id, "string");
    assert.deepEqual(interrupts[0].value, { mac: "ls", path: `${HOME}/Documents` });
  });

  test("an interrupt left unanswered comes back with the same id", async () => {
    const thread = await newThread(server.url);
    const context = CONTEXT;
    let run = await streamRun(server.url, thread, { input: { messages: [{ role: "user", content: "x" }] }, context });
    const [ls] = interruptsOf(run.events);
    run = await streamRun(server.url, thread, { command: { resume: { [ls.id]: fakeApp(ls.value) } }, context });
    const pair = interruptsOf(run.events);
    assert.deepEqual(pair.map((i) => i.value.mac).sort(), ["execute", "execute"]);
    const [first, second] = pair;
    run = await streamRun(server.url, thread, { command: { resume: { [first.id]: fakeApp(first.value) } }, context });
    const again = interruptsOf(run.events);
    assert.deepEqual(
      again.map((i) => [i.id, i.value]),
      [[second.id, second.value]],
    );
  });

  test("app tools exist only when the run's context offers them", async () => {
    const { events, requests } = await converse(
      server.url,
      "where is my tax return?",
      { ...CONTEXT, mcpTools: [] },
      fakeApp,
    );
    assert.ok(!requests.some((r) => r.mac === "mcp"));
    assert.match(answerText(events), /SHOWN<[^>]*show_results[^>]*>/);
  });

  // What a stranger tries: read every conversation, start a run on the
  // user's model, write into a thread.
  const attempts = (thread) => [
    ["POST", "/threads/search", {}],
    ["POST", `/threads/${thread}/runs/stream`, { assistant_id: "finder", input: { messages: [{ role: "user", content: "x" }] } }],
    ["POST", `/threads/${thread}/state`, { values: { messages: [{ role: "user", content: "planted" }] } }],
  ];
  const strangers = [
    ["a request without the secret", () => ({}), "secret"],
    ["a request with another secret", () => ({ "x-orvane-secret": "0".repeat(64) }), "secret"],
    ["a request with the secret and more", (secret) => ({ "x-orvane-secret": `${secret}0` }), "secret"],
    ["a web page (it names its origin)", (secret) => ({ "x-orvane-secret": secret, origin: "https://pages.example" }), "This server answers only the Orvane app, not web pages."],
    ["a page whose name was rebound to this machine", (secret) => ({ "x-orvane-secret": secret, host: "pages.example" }), "This server answers only on the loopback interface."],
  ];
  for (const [name, headersFor, expected] of strangers) {
    test(`${name} gets no answer`, async () => {
      const { port } = new URL(server.url);
      const thread = await newThread(server.url);
      const message = expected === "secret" ? `This server answers only requests that carry the secret in ${server.secretFile}.` : expected;
      for (const [method, path, body] of attempts(thread)) {
        const answer = await new Promise((resolve, reject) => {
          const headers = { "Content-Type": "application/json", ...headersFor(server.secret) };
          const req = request({ host: "127.0.0.1", port, method, path, headers }, (res) => {
            let text = "";
            res.on("data", (d) => (text += d));
            res.on("end", () =>
              resolve({ status: res.statusCode, type: res.headers["content-type"], body: JSON.parse(text), allowed: res.headers["access-control-allow-origin"] }),
            );
          });
          req.on("error", reject);
          req.end(JSON.stringify(body));
        });
        assert.deepEqual(answer, { status: 403, type: "application/json", body: { error: message }, allowed: undefined }, `${method} ${path}`);
      }
      const state = await fetch(`${server.url}/threads/${thread}/state`, { headers: appHeaders(server.url) }).then((r) => r.json());
      assert.deepEqual(state.values, {}, "nothing was written into the thread");
    });
  }

  test("the server's other errors are JSON objects with an error text", async () => {
    const res = await fetch(`${server.url}/threads/00000000-0000-4000-8000-000000000000`, { headers: appHeaders(server.url) });
    assert.equal(res.status, 404);
    assert.equal(res.headers.get("content-type"), "application/json");
    assert.match((await res.json()).error, /^Thread .*not found/);
  });

  test("a follow-up question continues the thread", async () => {
    const first = await converse(server.url, "where is my tax return?", CONTEXT, fakeApp);
    const second = await converse(server.url, "thanks", CONTEXT, fakeApp, { thread: first.thread });
    assert.equal(answerText(second.events), "The script has no more turns.");
  });
});

describe("the model settings", () => {
  // The server reads the user's own settings file, and names it when a run
  // cannot start for want of a model.
  const cases = [
    [
      "without a settings file",
      null,
      /^No model is set for the agents server\. Add three NAME=value lines to ~\/\.config\/orvane\/agents\.env: ORVANE_MODEL_PROVIDER .*\.$/,
    ],
    ["with an unknown provider in it", "ORVANE_MODEL_PROVIDER=gemini\nORVANE_MODEL=x\n", /^The agents server does not know the model provider "gemini"\. .* in ~\/\.config\/orvane\/agents\.env\.$/],
  ];
  for (const [name, settings, message] of cases) {
    test(`${name}, a run ends with an error event that says what to set`, async () => {
      const home = mkdtempSync(join(tmpdir(), "orvane-agents-home-"));
      if (settings !== null) {
        mkdirSync(join(home, ".config", "orvane"), { recursive: true });
        writeFileSync(join(home, ".config", "orvane", "agents.env"), settings);
      }
      const server = await startServer({ envFile: null, env: { HOME: home, XDG_CONFIG_HOME: join(home, ".config") } });
      try {
        const thread = await newThread(server.url);
        const run = await streamRun(server.url, thread, {
          input: { messages: [{ role: "user", content: "hi" }] },
          context: CONTEXT,
        });
        const errors = run.events.filter((e) => e.event === "error");
        assert.equal(errors.length, 1);
        assert.match(errors[0].data.message, message);
      } finally {
        await server.stop();
        rmSync(home, { recursive: true, force: true });
      }
    });
  }
});
