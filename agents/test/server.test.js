// The real server with the scripted model, driven over HTTP exactly as the
// app drives it, against a fake app that answers in the app's output forms.
import assert from "node:assert/strict";
import { createServer, request } from "node:http";
import { after, before, describe, test } from "node:test";
import { answerText, converse, interruptsOf, newThread, startServer, streamRun, toolCallsOf } from "./support.js";

const HOME = "/home/ada";
const CONTEXT = {
  folder: HOME,
  effort: "low",
  today: "Thursday, December 17, 2026",
  mcpTools: [
    {
      name: "show_results",
      description: "Show files in Orvane's result list, best match first. This replaces what the list shows.",
      inputSchema: { type: "object", properties: { files: { type: "array" } }, required: ["files"] },
    },
  ],
};
const REFUSAL =
  "Orvane refused this command. Run only cut, du, file, grep, head, ls, mdfind, mdls, sort, stat, tail, uniq, wc, alone or joined with |.";

const command = (output, exitCode = 0) => ({ output, exitCode, truncated: false });

// The app's answers, in the forms its local tools print them.
function fakeApp(request) {
  switch (request.mac) {
    case "ls":
      return command(
        `4096\t1765000000\tdrwxr-xr-x\t${HOME}/Documents/Taxes\n12\t1765000100\t-rw-r--r--\t${HOME}/Documents/notes.txt\n`,
      );
    case "find":
      return command(
        `4096\t1765000000\tdrwxr-xr-x\t${HOME}/Documents\n53211\t1765000200\t-rw-r--r--\t${HOME}/Documents/Taxes/2025 return.pdf\n12\t1765000100\t-rw-r--r--\t${HOME}/Documents/notes.txt\n`,
      );
    case "grep":
      return command(`${HOME}/Documents/notes.txt:2:invoice: paid 12:30\n`);
    case "read":
      return command(
        "     1\tTaxes 2025\n     2\tinvoice: paid 12:30\n     3\tcall the advisor\n__DEEPAGENTS_READ_METADATA__\t3\n",
      );
    case "execute":
      return request.command.startsWith("rm ") ? command(REFUSAL, 1) : command("2\n");
    case "mcp":
      return { content: [{ type: "text", text: "The list shows them." }], isError: false };
    default:
      return { content: [{ type: "text", text: "Orvane does not support this. Update the app." }], isError: true };
  }
}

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
      ["ls", "find", "grep", "read", "execute", "execute", "mcp"],
    );
    assert.deepEqual(requests[0], { mac: "ls", path: `${HOME}/Documents` });
    assert.deepEqual(requests[1], { mac: "find", path: HOME });
    assert.deepEqual(requests[2], { mac: "grep", pattern: "invoice", path: `${HOME}/Documents`, glob: "*.txt" });
    assert.deepEqual(requests[3], { mac: "read", path: `${HOME}/Documents/notes.txt`, start: 1, end: 100 });
    assert.deepEqual(requests[6], {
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
    assert.doesNotMatch(text.slice(text.indexOf("FOUND<"), text.indexOf("READ<")), /notes\.txt\n/);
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
    assert.deepEqual(pair.map((i) => i.value.mac).sort(), ["find", "grep"]);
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

  const strangers = [
    ["a web page (it names its origin)", { origin: "https://pages.example" }, "This server answers only the Orvane app, not web pages."],
    ["a page whose name was rebound to this machine", { host: "pages.example" }, "This server answers only on the loopback interface."],
  ];
  for (const [name, headers, message] of strangers) {
    test(`${name} gets no answer`, async () => {
      const { port } = new URL(server.url);
      const answer = await new Promise((resolve, reject) => {
        const req = request(
          { host: "127.0.0.1", port, method: "POST", path: "/threads/search", headers: { "Content-Type": "application/json", ...headers } },
          (res) => {
            let body = "";
            res.on("data", (d) => (body += d));
            res.on("end", () => resolve({ status: res.statusCode, body, allowed: res.headers["access-control-allow-origin"] }));
          },
        );
        req.on("error", reject);
        req.end("{}");
      });
      assert.deepEqual(answer, { status: 403, body: message, allowed: undefined });
    });
  }

  test("a follow-up question continues the thread", async () => {
    const first = await converse(server.url, "where is my tax return?", CONTEXT, fakeApp);
    const second = await converse(server.url, "thanks", CONTEXT, fakeApp, { thread: first.thread });
    assert.equal(answerText(second.events), "The script has no more turns.");
  });
});

describe("the finder graph without a model", () => {
  let server;
  before(async () => {
    server = await startServer();
  });
  after(async () => {
    await server?.stop();
  });

  test("a run ends with an error event that says what to set", async () => {
    const thread = await newThread(server.url);
    const run = await streamRun(server.url, thread, {
      input: { messages: [{ role: "user", content: "hi" }] },
      context: CONTEXT,
    });
    const errors = run.events.filter((e) => e.event === "error");
    assert.equal(errors.length, 1);
    assert.match(errors[0].data.message, /^No model is set for the agents server\. Set ORVANE_MODEL_PROVIDER \(openai-compatible, openai, anthropic\) and ORVANE_MODEL in .+, then restart the agents server\.$/);
  });
});

// An OpenAI-compatible endpoint that streams a tool call, then an answer,
// and keeps what it was asked.
async function fakeOpenAI() {
  const bodies = [];
  const server = createServer((req, res) => {
    let raw = "";
    req.on("data", (d) => (raw += d));
    req.on("end", () => {
      const body = JSON.parse(raw);
      bodies.push({ path: req.url, body });
      // A question gets a listing first; a tool's answer gets the final text.
      const first = body.messages.at(-1).role === "user";
      const chunk = (delta, finish = null) =>
        `data: ${JSON.stringify({ id: "c", object: "chat.completion.chunk", created: 1, model: body.model, choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      if (first) {
        res.write(chunk({ role: "assistant", content: "Looking " }));
        res.write(chunk({ content: "around." }));
        res.write(
          chunk({
            tool_calls: [{ index: 0, id: "call_1", type: "function", function: { name: "ls", arguments: JSON.stringify({ path: HOME }) } }],
          }),
        );
        res.write(chunk({}, "tool_calls"));
      } else {
        res.write(chunk({ role: "assistant", content: "All done." }));
        res.write(chunk({}, "stop"));
      }
      res.end("data: [DONE]\n\n");
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, bodies, url: `http://127.0.0.1:${server.address().port}/v1` };
}

describe("the finder graph with an OpenAI-compatible model", () => {
  let server;
  let endpoint;
  before(async () => {
    endpoint = await fakeOpenAI();
    server = await startServer({
      env: {
        ORVANE_MODEL_PROVIDER: "openai-compatible",
        ORVANE_MODEL: "local-model",
        ORVANE_MODEL_BASE_URL: endpoint.url,
        ORVANE_MODEL_LOW_EFFORT: "low",
      },
    });
  });
  after(async () => {
    await server?.stop();
    endpoint?.server.close();
  });

  test("the model gets the instructions, the file tools, the app tools and low effort", async () => {
    const { events, requests } = await converse(server.url, "what is in my home?", CONTEXT, fakeApp);
    assert.equal(answerText(events), "Looking around.All done.");
    assert.deepEqual(requests, [{ mac: "ls", path: HOME }]);

    const [first, second] = endpoint.bodies;
    assert.equal(first.path, "/v1/chat/completions");
    assert.equal(first.body.model, "local-model");
    assert.equal(first.body.reasoning_effort, "low");
    assert.deepEqual(
      first.body.tools.map((t) => t.function.name).sort(),
      ["execute", "glob", "grep", "ls", "read_file", "show_results"],
    );
    const system = first.body.messages.find((m) => m.role === "system");
    assert.match(JSON.stringify(system.content), /home folder is \/home\/ada\. Today is Thursday, December 17, 2026\./);
    // The listing went back to the model as the tool's answer.
    const tool = second.body.messages.find((m) => m.role === "tool");
    assert.match(tool.content, /\/home\/ada\/Documents\/notes\.txt \(12 bytes\)/);
  });

  test("a question after a stopped run sends the model no unanswered tool call", async () => {
    const thread = await newThread(server.url);
    const ask = (content) => streamRun(server.url, thread, { input: { messages: [{ role: "user", content }] }, context: CONTEXT });
    const stopped = await ask("first question");
    assert.equal(interruptsOf(stopped.events).length, 1);
    const before = endpoint.bodies.length;
    const next = await ask("second question");
    assert.deepEqual(next.events.filter((e) => e.event === "error"), []);
    const { messages } = endpoint.bodies[before].body;
    assert.equal(messages.at(-1).content, "second question");
    const called = messages.flatMap((m) => (m.tool_calls ?? []).map((c) => c.id));
    const answered = messages.filter((m) => m.role === "tool").map((m) => m.tool_call_id);
    assert.deepEqual(answered, called);
  });
});

// An Anthropic Messages endpoint: it streams content blocks, text first, then
// a tool_use block whose input arrives as JSON pieces.
async function fakeAnthropic() {
  const bodies = [];
  const server = createServer((req, res) => {
    let raw = "";
    req.on("data", (d) => (raw += d));
    req.on("end", () => {
      const body = JSON.parse(raw);
      bodies.push({ path: req.url, body });
      const last = body.messages.at(-1);
      const question = last.role === "user" && typeof last.content === "string";
      const send = (event, data) => res.write(`event: ${event}\ndata: ${JSON.stringify({ type: event, ...data })}\n\n`);
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      send("message_start", {
        message: { id: `msg_${bodies.length}`, type: "message", role: "assistant", model: body.model, content: [], stop_reason: null, usage: { input_tokens: 1, output_tokens: 0 } },
      });
      send("content_block_start", { index: 0, content_block: { type: "text", text: "" } });
      for (const text of question ? ["Looking ", "around."] : ["All done."]) {
        send("content_block_delta", { index: 0, delta: { type: "text_delta", text } });
      }
      send("content_block_stop", { index: 0 });
      if (question) {
        send("content_block_start", { index: 1, content_block: { type: "tool_use", id: "toolu_1", name: "ls", input: {} } });
        for (const partial_json of ['{"path": "', `${HOME}"}`]) {
          send("content_block_delta", { index: 1, delta: { type: "input_json_delta", partial_json } });
        }
        send("content_block_stop", { index: 1 });
      }
      send("message_delta", { delta: { stop_reason: question ? "tool_use" : "end_turn" }, usage: { output_tokens: 5 } });
      send("message_stop", {});
      res.end();
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, bodies, url: `http://127.0.0.1:${server.address().port}` };
}

describe("the finder graph with an Anthropic model", () => {
  let server;
  let endpoint;
  before(async () => {
    endpoint = await fakeAnthropic();
    server = await startServer({
      env: {
        ORVANE_MODEL_PROVIDER: "anthropic",
        ORVANE_MODEL: "claude-test",
        ORVANE_MODEL_API_KEY: "test-key",
        ORVANE_MODEL_BASE_URL: endpoint.url,
      },
    });
  });
  after(async () => {
    await server?.stop();
    endpoint?.server.close();
  });

  test("content blocks reach the app as string text, and the tool call as a tool call", async () => {
    const { events, requests } = await converse(server.url, "what is in my home?", CONTEXT, fakeApp);
    const pieces = events.filter((e) => e.event === "messages" && e.data[1]?.langgraph_node === "model_request");
    assert.ok(pieces.length > 0);
    for (const { data } of pieces) assert.equal(typeof data[0].content, "string");
    assert.equal(answerText(events), "Looking around.All done.");
    assert.deepEqual(
      toolCallsOf(events).map((c) => [c.name, c.args]),
      [["ls", { path: HOME }]],
    );
    assert.deepEqual(requests, [{ mac: "ls", path: HOME }]);
    // Anthropic thinks only when asked; low effort asks for nothing.
    assert.equal(endpoint.bodies[0].body.thinking, undefined);
    assert.equal(endpoint.bodies[0].path, "/v1/messages");
  });
});
