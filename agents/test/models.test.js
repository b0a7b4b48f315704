// The model choice from the environment, and string answer text from any provider.
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { describe, test } from "node:test";
import { BaseChatModel } from "@langchain/core/language_models/chat_models";
import { AIMessageChunk } from "@langchain/core/messages";
import { ChatGenerationChunk } from "@langchain/core/outputs";
import { END, MessagesAnnotation, START, StateGraph } from "@langchain/langgraph";
import { ChatAnthropic } from "@langchain/anthropic";
import { ChatOpenAI } from "@langchain/openai";
import { StringContentModel, UnconfiguredModel, chooseModel, lowEffortOf, textOf } from "../src/models.js";

const ENV_FILE = "~/.config/orvane/agents.env";

describe("choosing the model", () => {
  const failures = [
    [
      "nothing set",
      {},
      /No model is set for the agents server\. Add three NAME=value lines to ~\/\.config\/orvane\/agents\.env: ORVANE_MODEL_PROVIDER \(openai-compatible, openai, anthropic\), ORVANE_MODEL .*ORVANE_MODEL_API_KEY .*ORVANE_MODEL_BASE_URL .*\.$/,
    ],
    ["an unknown provider", { ORVANE_MODEL_PROVIDER: "gemini", ORVANE_MODEL: "x" }, /does not know the model provider "gemini"\. Set ORVANE_MODEL_PROVIDER \(openai-compatible, openai, anthropic\) in ~\/\.config/],
    ["no model name", { ORVANE_MODEL_PROVIDER: "openai" }, /Set ORVANE_MODEL in ~\/\.config\/orvane\/agents\.env/],
    ["OpenAI without a key", { ORVANE_MODEL_PROVIDER: "openai", ORVANE_MODEL: "gpt-5-mini" }, /No OpenAI API key is set\. Set ORVANE_MODEL_API_KEY/],
    ["Anthropic without a key", { ORVANE_MODEL_PROVIDER: "anthropic", ORVANE_MODEL: "claude-haiku-4-5" }, /No Anthropic API key is set/],
    ["a compatible endpoint without its URL", { ORVANE_MODEL_PROVIDER: "openai-compatible", ORVANE_MODEL: "qwen3" }, /Set ORVANE_MODEL_BASE_URL/],
  ];
  for (const [name, env, message] of failures) {
    test(`${name}: every run fails with what to set`, async () => {
      const model = await chooseModel(env, { envFile: ENV_FILE });
      assert.ok(model instanceof UnconfiguredModel);
      await assert.rejects(model.invoke("hi"), message);
    });
  }

  const choices = [
    ["OpenAI", { ORVANE_MODEL_PROVIDER: "openai", ORVANE_MODEL: "gpt-5-mini", ORVANE_MODEL_API_KEY: "k" }, ChatOpenAI],
    ["OpenAI with the usual key variable", { ORVANE_MODEL_PROVIDER: "openai", ORVANE_MODEL: "gpt-4.1", OPENAI_API_KEY: "k" }, ChatOpenAI],
    ["Anthropic", { ORVANE_MODEL_PROVIDER: "anthropic", ORVANE_MODEL: "claude-haiku-4-5", ORVANE_MODEL_API_KEY: "k" }, ChatAnthropic],
    ["a local server without a key", { ORVANE_MODEL_PROVIDER: "openai-compatible", ORVANE_MODEL: "qwen3", ORVANE_MODEL_BASE_URL: "http://127.0.0.1:11434/v1" }, ChatOpenAI],
  ];
  for (const [name, env, kind] of choices) {
    test(`${name}`, async () => {
      const model = await chooseModel(env, { envFile: ENV_FILE });
      assert.ok(model instanceof StringContentModel);
      assert.ok(model.inner instanceof kind);
    });
  }

  test("a model server that is not running is named within seconds", async () => {
    const port = await new Promise((resolve) => {
      const probe = createServer().listen(0, "127.0.0.1", () => {
        const { port: free } = probe.address();
        probe.close(() => resolve(free));
      });
    });
    const baseURL = `http://127.0.0.1:${port}/v1`;
    const model = await chooseModel({ ORVANE_MODEL_PROVIDER: "openai-compatible", ORVANE_MODEL: "m", ORVANE_MODEL_BASE_URL: baseURL });
    await assert.rejects(model.invoke("hi"), { message: `The model server at ${baseURL} did not answer (Connection error.). Check that it is running.` });
  });

  test("the scripted model of the tests is never a model setting", async () => {
    assert.ok((await chooseModel({ ORVANE_AGENTS_SCRIPT: "/tmp/script.json" })) instanceof UnconfiguredModel);
  });

  const efforts = [
    [{ ORVANE_MODEL_PROVIDER: "openai", ORVANE_MODEL: "gpt-5-mini" }, "minimal"],
    [{ ORVANE_MODEL_PROVIDER: "openai", ORVANE_MODEL: "gpt-5.1" }, "none"],
    [{ ORVANE_MODEL_PROVIDER: "openai", ORVANE_MODEL: "o4-mini" }, "low"],
    [{ ORVANE_MODEL_PROVIDER: "openai", ORVANE_MODEL: "gpt-4.1" }, null],
    [{ ORVANE_MODEL_PROVIDER: "openai-compatible", ORVANE_MODEL: "qwen3" }, null],
    [{ ORVANE_MODEL_PROVIDER: "openai-compatible", ORVANE_MODEL: "qwen3", ORVANE_MODEL_LOW_EFFORT: "low" }, "low"],
    [{ ORVANE_MODEL_PROVIDER: "openai", ORVANE_MODEL: "gpt-5", ORVANE_MODEL_LOW_EFFORT: "off" }, null],
    [{ ORVANE_MODEL_PROVIDER: "anthropic", ORVANE_MODEL: "claude-sonnet-4-5", ORVANE_MODEL_LOW_EFFORT: "low" }, null],
  ];
  for (const [env, expected] of efforts) {
    test(`low effort for ${env.ORVANE_MODEL_PROVIDER} ${env.ORVANE_MODEL}${env.ORVANE_MODEL_LOW_EFFORT ? ` (${env.ORVANE_MODEL_LOW_EFFORT})` : ""}`, () => {
      assert.deepEqual(lowEffortOf(env), expected);
    });
  }
});

describe("answer text", () => {
  test("content blocks become their text; other blocks drop out", () => {
    assert.equal(textOf("plain"), "plain");
    assert.equal(
      textOf([
        { type: "text", text: "Found " },
        { type: "input_json_delta", input: "{\"pa" },
        { type: "thinking", thinking: "hmm" },
        { type: "text_delta", text: "it." },
      ]),
      "Found it.",
    );
    assert.equal(textOf(undefined), "");
  });

  test("a provider's content blocks reach the graph's message stream as strings, once each", async () => {
    // Streams like Anthropic: text blocks, then a tool-input block with its call.
    class BlockModel extends BaseChatModel {
      _llmType() {
        return "blocks";
      }
      bindTools() {
        return this;
      }
      async _generate() {
        throw new Error("streams only");
      }
      async *_streamResponseChunks(_messages, _options, runManager) {
        const pieces = [
          new AIMessageChunk({ content: [{ index: 0, type: "text", text: "Look" }] }),
          new AIMessageChunk({ content: [{ index: 0, type: "text_delta", text: "ing" }] }),
          new AIMessageChunk({
            content: [{ index: 1, type: "input_json_delta", input: "{}" }],
            tool_call_chunks: [{ id: "t1", name: "ls", args: "{}", index: 1, type: "tool_call_chunk" }],
          }),
        ];
        for (const message of pieces) {
          const chunk = new ChatGenerationChunk({ text: "", message });
          await runManager?.handleLLMNewToken("", undefined, undefined, undefined, undefined, { chunk });
          yield chunk;
        }
      }
    }
    const model = new StringContentModel(new BlockModel({})).bindTools([]);
    assert.ok(model instanceof StringContentModel);
    let answer;
    const graph = new StateGraph(MessagesAnnotation)
      .addNode("model_request", async (state) => {
        answer = await model.invoke(state.messages);
        return { messages: [answer] };
      })
      .addEdge(START, "model_request")
      .addEdge("model_request", END)
      .compile();
    const streamed = [];
    for await (const [message] of await graph.stream({ messages: [{ role: "user", content: "hi" }] }, { streamMode: "messages" })) {
      streamed.push(message.content);
    }
    assert.deepEqual(streamed, ["Look", "ing", ""]);
    assert.equal(answer.content, "Looking");
    assert.deepEqual(answer.tool_calls.map((c) => c.name), ["ls"]);
  });
});
