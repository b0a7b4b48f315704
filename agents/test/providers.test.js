// The real server with real provider clients, against local stand-ins for
// the providers' endpoints that record what they are asked.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { fakeOpenAI } from "./fakeOpenAI.js";
import { CONTEXT, HOME, fakeApp } from "./fixtures.js";
import { answerText, converse, interruptsOf, newThread, startServer, streamRun, toolCallsOf } from "./support.js";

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

describe("a running server and its settings file", () => {
  let server;
  let endpoint;
  before(async () => {
    endpoint = await fakeOpenAI();
    server = await startServer({ envFile: "agents.env" });
  });
  after(async () => {
    await server?.stop();
    endpoint?.server.close();
  });

  // What Preferences does: the file is written while the server runs.
  const setModel = (model) =>
    writeFileSync(
      join(server.root, "agents.env"),
      `ORVANE_MODEL_PROVIDER=openai-compatible\nORVANE_MODEL=${model}\nORVANE_MODEL_BASE_URL=${endpoint.url}\n`,
      { mode: 0o600 },
    );
  const ask = async () => {
    const { events } = await converse(server.url, "what is in my home?", CONTEXT, fakeApp);
    assert.deepEqual(events.filter((e) => e.event === "error").map((e) => e.data.message), []);
    assert.equal(answerText(events), "Looking around.All done.");
    return endpoint.bodies.at(-1).body.model;
  };

  test("the next run takes a model set or changed after the server started", async () => {
    setModel("first-model");
    assert.equal(await ask(), "first-model");
    setModel("second-model");
    assert.equal(await ask(), "second-model");
  });
});
