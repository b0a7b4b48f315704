// A model for tests only: it plays a fixed conversation from a JSON script,
// so the real server can be exercised without a real model. It is chosen
// only when ORVANE_AGENTS_SCRIPT names the script file.
//
// The script: {"turns": [{"text": "...", "tool_calls": [{"name", "args"}]}, ...]}.
// The n-th model call of a thread plays turn n (counted by the model answers
// already in the conversation). In "text", {{results}} becomes the tool
// results the model has just received, one per line, so a test can see what
// the tools gave the agent.
import { readFileSync } from "node:fs";
import { BaseChatModel } from "@langchain/core/language_models/chat_models";
import { AIMessage, AIMessageChunk, ToolMessage } from "@langchain/core/messages";
import { ChatGenerationChunk } from "@langchain/core/outputs";

function contentText(content) {
  if (typeof content === "string") return content;
  if (!Array.isArray(content)) return "";
  return content.map((part) => (part && typeof part.text === "string" ? part.text : "")).join("");
}

export class ScriptedChatModel extends BaseChatModel {
  static fromFile(path) {
    const script = JSON.parse(readFileSync(path, "utf-8"));
    return new ScriptedChatModel(Array.isArray(script?.turns) ? script.turns : []);
  }

  constructor(turns) {
    super({});
    this.turns = turns;
  }

  _llmType() {
    return "orvane-scripted";
  }

  bindTools() {
    return this;
  }

  // The turn to play and its text with {{results}} filled in.
  play(messages) {
    const answered = messages.filter((m) => AIMessage.isInstance(m)).length;
    const turn = this.turns[answered] ?? { text: "The script has no more turns." };
    const lastAnswer = messages.findLastIndex((m) => AIMessage.isInstance(m));
    const results = messages
      .slice(lastAnswer + 1)
      .filter((m) => ToolMessage.isInstance(m))
      .map((m) => contentText(m.content))
      .join("\n");
    const text = (typeof turn.text === "string" ? turn.text : "").replaceAll("{{results}}", results);
    const calls = (Array.isArray(turn.tool_calls) ? turn.tool_calls : []).map((call, i) => ({
      id: `call_${answered}_${i}`,
      name: call.name,
      args: call.args ?? {},
      type: "tool_call",
    }));
    return { text, calls };
  }

  async _generate(messages) {
    const { text, calls } = this.play(messages);
    const message = new AIMessage({ content: text, tool_calls: calls });
    return { generations: [{ text, message }] };
  }

  // Streams the text in a few pieces, then the tool calls, like a real model.
  async *_streamResponseChunks(messages, _options, runManager) {
    const { text, calls } = this.play(messages);
    const pieces = text.match(/[^\n]*\n|[^\n]+/g) ?? [];
    for (const piece of pieces) {
      const chunk = new ChatGenerationChunk({ text: piece, message: new AIMessageChunk({ content: piece }) });
      await runManager?.handleLLMNewToken(piece, undefined, undefined, undefined, undefined, { chunk });
      yield chunk;
    }
    if (calls.length > 0 || pieces.length === 0) {
      const message = new AIMessageChunk({
        content: "",
        tool_call_chunks: calls.map((call, index) => ({
          id: call.id,
          name: call.name,
          args: JSON.stringify(call.args),
          index,
          type: "tool_call_chunk",
        })),
      });
      yield new ChatGenerationChunk({ text: "", message });
    }
  }
}
