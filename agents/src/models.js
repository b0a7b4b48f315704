// The model is the user's choice, read from the environment (agents/.env):
// an OpenAI-compatible endpoint (local servers such as Ollama or llama.cpp
// included), OpenAI itself, or Anthropic. The app reads answer text as plain
// strings, so every model here streams string content whatever its provider
// sends.
import { BaseChatModel } from "@langchain/core/language_models/chat_models";
import { AIMessage, AIMessageChunk } from "@langchain/core/messages";
import { ChatGenerationChunk } from "@langchain/core/outputs";
import { ChatAnthropic } from "@langchain/anthropic";
import { ChatOpenAI } from "@langchain/openai";
import { ScriptedChatModel } from "./scriptedModel.js";

export const PROVIDERS = ["openai-compatible", "openai", "anthropic"];

// The text parts of a message content, joined; other blocks (tool input
// deltas, reasoning) are not answer text.
export function textOf(content) {
  if (typeof content === "string") return content;
  if (!Array.isArray(content)) return "";
  return content
    .filter((part) => part && (part.type === "text" || part.type === "text_delta") && typeof part.text === "string")
    .map((part) => part.text)
    .join("");
}

function withStringContent(Base) {
  return class extends Base {
    async *_streamResponseChunks(messages, options, runManager) {
      for await (const chunk of super._streamResponseChunks(messages, options, undefined)) {
        const m = chunk.message;
        const text = textOf(m.content);
        const message = new AIMessageChunk({
          content: text,
          id: m.id,
          tool_call_chunks: m.tool_call_chunks,
          additional_kwargs: m.additional_kwargs,
          response_metadata: m.response_metadata,
          usage_metadata: m.usage_metadata,
        });
        const converted = new ChatGenerationChunk({ text, message, generationInfo: chunk.generationInfo });
        await runManager?.handleLLMNewToken(text, undefined, undefined, undefined, undefined, { chunk: converted });
        yield converted;
      }
    }

    async _generate(messages, options, runManager) {
      const result = await super._generate(messages, options, runManager);
      for (const generation of result.generations) {
        const m = generation.message;
        if (typeof m.content === "string") continue;
        const text = textOf(m.content);
        generation.text = text;
        generation.message = new AIMessage({
          content: text,
          id: m.id,
          tool_calls: m.tool_calls,
          additional_kwargs: m.additional_kwargs,
          response_metadata: m.response_metadata,
          usage_metadata: m.usage_metadata,
        });
      }
      return result;
    }
  };
}

const StringOpenAI = withStringContent(ChatOpenAI);
const StringAnthropic = withStringContent(ChatAnthropic);

// A stand-in that makes every run end with an error naming what to set.
export class UnconfiguredModel extends BaseChatModel {
  constructor(message) {
    super({});
    this.message = message;
  }

  _llmType() {
    return "orvane-unconfigured";
  }

  bindTools() {
    return this;
  }

  async _generate() {
    throw new Error(this.message);
  }
}

function setupHint(envFile) {
  return `Set ORVANE_MODEL_PROVIDER (${PROVIDERS.join(", ")}) and ORVANE_MODEL in ${envFile}, then restart the agents server.`;
}

// The reasoning setting sent when the app asks for low effort: the lowest
// one the provider's reasoning models accept. Models that do not reason get
// none (OpenAI rejects the setting for them); Anthropic models think only
// when asked to, so nothing is sent there either.
export function lowEffortSettings(env) {
  const provider = env.ORVANE_MODEL_PROVIDER;
  const model = env.ORVANE_MODEL ?? "";
  const chosen = env.ORVANE_MODEL_LOW_EFFORT;
  if (provider === "anthropic") return null;
  if (chosen !== undefined && chosen !== "") return chosen === "off" ? null : { reasoning: { effort: chosen } };
  if (provider !== "openai") return null;
  if (/^gpt-5(-|$)/.test(model)) return { reasoning: { effort: "minimal" } };
  if (/^gpt-5\./.test(model)) return { reasoning: { effort: "none" } };
  if (/^o\d/.test(model)) return { reasoning: { effort: "low" } };
  return null;
}

// Returns { model, lowEffort } for the environment. Never throws: a missing
// or incomplete setup gives a model that fails each run with the fix.
export function chooseModel(env, { envFile = "agents/.env" } = {}) {
  if (env.ORVANE_AGENTS_SCRIPT) {
    return { model: ScriptedChatModel.fromFile(env.ORVANE_AGENTS_SCRIPT), lowEffort: null };
  }
  const provider = env.ORVANE_MODEL_PROVIDER ?? "";
  const name = env.ORVANE_MODEL ?? "";
  const key = env.ORVANE_MODEL_API_KEY ?? "";
  const unconfigured = (message) => ({ model: new UnconfiguredModel(message), lowEffort: null });
  if (provider === "" && name === "") return unconfigured(`No model is set for the agents server. ${setupHint(envFile)}`);
  if (!PROVIDERS.includes(provider)) {
    return unconfigured(`The agents server does not know the model provider "${provider}". ${setupHint(envFile)}`);
  }
  if (name === "") return unconfigured(`No model name is set for the agents server. Set ORVANE_MODEL in ${envFile}, then restart the agents server.`);
  const lowEffort = lowEffortSettings(env);
  if (provider === "anthropic") {
    const apiKey = key || env.ANTHROPIC_API_KEY || "";
    if (!apiKey) return unconfigured(`No Anthropic API key is set. Set ORVANE_MODEL_API_KEY in ${envFile}, then restart the agents server.`);
    return { model: new StringAnthropic({ model: name, apiKey, streaming: true }), lowEffort };
  }
  if (provider === "openai") {
    const apiKey = key || env.OPENAI_API_KEY || "";
    if (!apiKey) return unconfigured(`No OpenAI API key is set. Set ORVANE_MODEL_API_KEY in ${envFile}, then restart the agents server.`);
    return { model: new StringOpenAI({ model: name, apiKey, streaming: true }), lowEffort };
  }
  const baseURL = env.ORVANE_MODEL_BASE_URL ?? "";
  if (!baseURL) {
    return unconfigured(`No endpoint is set for the OpenAI-compatible model. Set ORVANE_MODEL_BASE_URL (for example http://127.0.0.1:11434/v1) in ${envFile}, then restart the agents server.`);
  }
  // Local servers often want no key at all; the client library insists on one.
  return {
    model: new StringOpenAI({ model: name, apiKey: key || "none", streaming: true, configuration: { baseURL } }),
    lowEffort,
  };
}
