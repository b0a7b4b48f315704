// The model is the user's choice, read from the environment (and the
// settings file ~/.config/orvane/agents.env): an OpenAI-compatible endpoint
// (local servers such as Ollama or llama.cpp included), OpenAI itself, or
// Anthropic. The app reads answer text as plain strings, so every model here
// streams string content whatever its provider sends.
import { BaseChatModel } from "@langchain/core/language_models/chat_models";
import { AIMessage, AIMessageChunk } from "@langchain/core/messages";
import { ChatGenerationChunk } from "@langchain/core/outputs";

export const PROVIDERS = ["openai-compatible", "openai", "anthropic"];

// A busy provider gets a second try; a server that is not there is reported
// within seconds rather than after a minute of back-off.
const MAX_RETRIES = 1;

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

// A refused or unreachable endpoint reads "Connection error." from the
// provider libraries; say which endpoint it was.
function explained(error, endpoint) {
  const name = error?.constructor?.name ?? "";
  if (endpoint && (name === "APIConnectionError" || name === "APIConnectionTimeoutError")) {
    return new Error(`The model server at ${endpoint} did not answer (${error.message}). Check that it is running.`);
  }
  return error;
}

// The fields of a provider's message that the graph keeps, with the
// content turned into its text.
function asText(m) {
  return {
    content: textOf(m.content),
    id: m.id,
    additional_kwargs: m.additional_kwargs,
    response_metadata: m.response_metadata,
    usage_metadata: m.usage_metadata,
  };
}

function stringChunk(m) {
  const fields = asText(m);
  const message = new AIMessageChunk({ ...fields, tool_call_chunks: m.tool_call_chunks });
  return new ChatGenerationChunk({ text: fields.content, message });
}

// The inner model would otherwise join the caller's callbacks and stream its
// raw chunks to the graph beside the converted ones.
function alone(options) {
  return { ...options, callbacks: [] };
}

// Set in the model settings of a run whose context asks for low effort.
export const LOW_EFFORT = "orvaneLowEffort";

// Wraps a provider's model so that the graph sees string content only. A
// wrapper rather than a subclass: provider classes make fresh instances of
// themselves when tools are bound, which a subclass would not survive.
// `lowEffort` is the same model set to its lowest reasoning, used for runs
// that ask for low effort (per-call reasoning options are dropped by the
// client library for model names it does not know as reasoning models).
export class StringContentModel extends BaseChatModel {
  constructor(inner, { endpoint = "", lowEffort = null } = {}) {
    super({});
    this.inner = inner;
    this.endpoint = endpoint;
    this.lowEffort = lowEffort;
  }

  _llmType() {
    return "orvane-string-content";
  }

  bindTools(tools, kwargs = {}) {
    const { [LOW_EFFORT]: low, ...rest } = kwargs;
    const chosen = low && this.lowEffort ? this.lowEffort : this.inner;
    return new StringContentModel(chosen.bindTools(tools, rest), { endpoint: this.endpoint });
  }

  async *_streamResponseChunks(messages, options, runManager) {
    try {
      for await (const piece of await this.inner.stream(messages, alone(options))) {
        const chunk = stringChunk(piece);
        await runManager?.handleLLMNewToken(chunk.text, undefined, undefined, undefined, undefined, { chunk });
        yield chunk;
      }
    } catch (error) {
      throw explained(error, this.endpoint);
    }
  }

  async _generate(messages, options) {
    let m;
    try {
      m = await this.inner.invoke(messages, alone(options));
    } catch (error) {
      throw explained(error, this.endpoint);
    }
    const fields = asText(m);
    const message = new AIMessage({ ...fields, tool_calls: m.tool_calls });
    return { generations: [{ text: fields.content, message }] };
  }
}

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
  return `Set ORVANE_MODEL_PROVIDER (${PROVIDERS.join(", ")}) in ${envFile}.`;
}

// What the user writes in the settings file, said in one sentence.
function firstSetup(envFile) {
  return (
    `Add three NAME=value lines to ${envFile}: ORVANE_MODEL_PROVIDER (${PROVIDERS.join(", ")}), ` +
    "ORVANE_MODEL (the model's name) and ORVANE_MODEL_API_KEY (your key) or, for openai-compatible, " +
    "ORVANE_MODEL_BASE_URL (the model server's address)."
  );
}

// The reasoning effort used when the app asks for low effort: the lowest
// one the provider's reasoning models accept, or none. Models that do not
// reason get none (OpenAI rejects the setting for them); Anthropic models
// think only when asked to, so nothing is sent there either.
export function lowEffortOf(env) {
  const provider = env.ORVANE_MODEL_PROVIDER;
  const model = env.ORVANE_MODEL ?? "";
  const chosen = env.ORVANE_MODEL_LOW_EFFORT;
  if (provider === "anthropic") return null;
  if (chosen !== undefined && chosen !== "") return chosen === "off" ? null : chosen;
  if (provider !== "openai") return null;
  if (/^gpt-5(-|$)/.test(model)) return "minimal";
  if (/^gpt-5\./.test(model)) return "none";
  if (/^o\d/.test(model)) return "low";
  return null;
}

// The model for the environment. Never throws: a missing or incomplete
// setup gives a model that fails each run with the fix. Only the chosen
// provider's client is loaded: each is a few hundred modules.
export async function chooseModel(env, { envFile = "~/.config/orvane/agents.env" } = {}) {
  const provider = env.ORVANE_MODEL_PROVIDER ?? "";
  const name = env.ORVANE_MODEL ?? "";
  const key = env.ORVANE_MODEL_API_KEY ?? "";
  const unconfigured = (message) => new UnconfiguredModel(message);
  if (provider === "" && name === "") return unconfigured(`No model is set for the agents server. ${firstSetup(envFile)}`);
  if (!PROVIDERS.includes(provider)) {
    return unconfigured(`The agents server does not know the model provider "${provider}". ${setupHint(envFile)}`);
  }
  if (name === "") return unconfigured(`No model name is set for the agents server. Set ORVANE_MODEL in ${envFile}.`);
  const effort = lowEffortOf(env);
  if (provider === "anthropic") {
    const apiKey = key || env.ANTHROPIC_API_KEY || "";
    if (!apiKey) return unconfigured(`No Anthropic API key is set. Set ORVANE_MODEL_API_KEY in ${envFile}.`);
    const endpoint = env.ORVANE_MODEL_BASE_URL || "https://api.anthropic.com";
    const { ChatAnthropic } = await import("@langchain/anthropic");
    const model = new ChatAnthropic({ model: name, apiKey, streaming: true, maxRetries: MAX_RETRIES, anthropicApiUrl: endpoint });
    return new StringContentModel(model, { endpoint });
  }
  const { ChatOpenAI } = await import("@langchain/openai");
  if (provider === "openai") {
    const apiKey = key || env.OPENAI_API_KEY || "";
    if (!apiKey) return unconfigured(`No OpenAI API key is set. Set ORVANE_MODEL_API_KEY in ${envFile}.`);
    const endpoint = env.ORVANE_MODEL_BASE_URL || "https://api.openai.com/v1";
    const fields = { model: name, apiKey, streaming: true, maxRetries: MAX_RETRIES, configuration: { baseURL: endpoint } };
    return new StringContentModel(new ChatOpenAI(fields), {
      endpoint,
      lowEffort: effort ? new ChatOpenAI({ ...fields, reasoning: { effort } }) : null,
    });
  }
  const baseURL = env.ORVANE_MODEL_BASE_URL ?? "";
  if (!baseURL) {
    return unconfigured(`No endpoint is set for the OpenAI-compatible model. Set ORVANE_MODEL_BASE_URL (for example http://127.0.0.1:11434/v1) in ${envFile}.`);
  }
  // Local servers often want no key at all; the client library insists on one.
  const fields = { model: name, apiKey: key || "none", streaming: true, maxRetries: MAX_RETRIES, configuration: { baseURL } };
  return new StringContentModel(new ChatOpenAI(fields), {
    endpoint: baseURL,
    lowEffort: effort ? new ChatOpenAI({ ...fields, modelKwargs: { reasoning_effort: effort } }) : null,
  });
}
