// The model choice from the environment, and string answer text from any provider.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { AIMessageChunk } from "@langchain/core/messages";
import { ChatAnthropic } from "@langchain/anthropic";
import { ChatOpenAI } from "@langchain/openai";
import { UnconfiguredModel, chooseModel, lowEffortSettings, textOf } from "../src/models.js";
import { ScriptedChatModel } from "../src/scriptedModel.js";

const ENV_FILE = "/opt/agents/.env";

describe("choosing the model", () => {
  const failures = [
    ["nothing set", {}, /No model is set for the agents server\. Set ORVANE_MODEL_PROVIDER \(openai-compatible, openai, anthropic\) and ORVANE_MODEL in \/opt\/agents\/\.env, then restart/],
    ["an unknown provider", { ORVANE_MODEL_PROVIDER: "gemini", ORVANE_MODEL: "x" }, /does not know the model provider "gemini"/],
    ["no model name", { ORVANE_MODEL_PROVIDER: "openai" }, /Set ORVANE_MODEL in \/opt\/agents\/\.env/],
    ["OpenAI without a key", { ORVANE_MODEL_PROVIDER: "openai", ORVANE_MODEL: "gpt-5-mini" }, /No OpenAI API key is set\. Set ORVANE_MODEL_API_KEY/],
    ["Anthropic without a key", { ORVANE_MODEL_PROVIDER: "anthropic", ORVANE_MODEL: "claude-haiku-4-5" }, /No Anthropic API key is set/],
    ["a compatible endpoint without its URL", { ORVANE_MODEL_PROVIDER: "openai-compatible", ORVANE_MODEL: "qwen3" }, /Set ORVANE_MODEL_BASE_URL/],
  ];
  for (const [name, env, message] of failures) {
    test(`${name}: every run fails with what to set`, async () => {
      const { model } = chooseModel(env, { envFile: ENV_FILE });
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
    test(`${name}`, () => {
      const { model } = chooseModel(env, { envFile: ENV_FILE });
      assert.ok(model instanceof kind);
    });
  }

  test("the scripted model is chosen only by its variable", () => {
    assert.ok(!(chooseModel({}).model instanceof ScriptedChatModel));
  });

  const efforts = [
    [{ ORVANE_MODEL_PROVIDER: "openai", ORVANE_MODEL: "gpt-5-mini" }, { reasoning: { effort: "minimal" } }],
    [{ ORVANE_MODEL_PROVIDER: "openai", ORVANE_MODEL: "gpt-5.1" }, { reasoning: { effort: "none" } }],
    [{ ORVANE_MODEL_PROVIDER: "openai", ORVANE_MODEL: "o4-mini" }, { reasoning: { effort: "low" } }],
    [{ ORVANE_MODEL_PROVIDER: "openai", ORVANE_MODEL: "gpt-4.1" }, null],
    [{ ORVANE_MODEL_PROVIDER: "openai-compatible", ORVANE_MODEL: "qwen3" }, null],
    [{ ORVANE_MODEL_PROVIDER: "openai-compatible", ORVANE_MODEL: "qwen3", ORVANE_MODEL_LOW_EFFORT: "low" }, { reasoning: { effort: "low" } }],
    [{ ORVANE_MODEL_PROVIDER: "openai", ORVANE_MODEL: "gpt-5", ORVANE_MODEL_LOW_EFFORT: "off" }, null],
    [{ ORVANE_MODEL_PROVIDER: "anthropic", ORVANE_MODEL: "claude-sonnet-4-5", ORVANE_MODEL_LOW_EFFORT: "low" }, null],
  ];
  for (const [env, expected] of efforts) {
    test(`low effort for ${env.ORVANE_MODEL_PROVIDER} ${env.ORVANE_MODEL}${env.ORVANE_MODEL_LOW_EFFORT ? ` (${env.ORVANE_MODEL_LOW_EFFORT})` : ""}`, () => {
      assert.deepEqual(lowEffortSettings(env), expected);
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

  test("an Anthropic stream reaches the graph as string chunks with its tool calls", async () => {
    const { model } = chooseModel(
      { ORVANE_MODEL_PROVIDER: "anthropic", ORVANE_MODEL: "claude-haiku-4-5", ORVANE_MODEL_API_KEY: "k" },
      { envFile: ENV_FILE },
    );
    // Stand in for the network: the provider's own stream of block chunks.
    const blocks = [
      new AIMessageChunk({ content: [{ index: 0, type: "text_delta", text: "Looking" }] }),
      new AIMessageChunk({
        content: [{ index: 1, type: "input_json_delta", input: "{}" }],
        tool_call_chunks: [{ id: "t1", name: "ls", args: "{}", index: 1, type: "tool_call_chunk" }],
      }),
    ];
    const provider = Object.getPrototypeOf(Object.getPrototypeOf(model));
    const original = provider._streamResponseChunks;
    provider._streamResponseChunks = async function* () {
      for (const message of blocks) yield { message, text: "", generationInfo: {} };
    };
    const tokens = [];
    const chunks = [];
    try {
      for await (const chunk of model._streamResponseChunks([], {}, { handleLLMNewToken: async (t) => tokens.push(t) })) {
        chunks.push(chunk);
      }
    } finally {
      provider._streamResponseChunks = original;
    }
    assert.deepEqual(tokens, ["Looking", ""]);
    assert.deepEqual(
      chunks.map((c) => c.message.content),
      ["Looking", ""],
    );
    assert.equal(chunks[1].message.tool_call_chunks[0].name, "ls");
  });
});
