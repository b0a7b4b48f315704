// The app's own tools (its result list, and file changes the user approves)
// are not known to this server in advance: each run's context carries their
// catalogue ("mcpTools": name, description, input schema). They are offered to
// the model for that run only, and a call is handed to the app as an
// {"mac": "mcp"} interrupt whose answer is the app-tool result.
import { interrupt } from "@langchain/langgraph";
import { ToolMessage } from "@langchain/core/messages";
import { tool } from "@langchain/core/tools";
import { createMiddleware } from "langchain";

const VALID_NAME = /^[A-Za-z0-9_-]{1,64}$/;

// The app tools of a context, valid ones only, skipping any whose name is
// already taken by a tool of this server.
export function appToolSpecs(context, reservedNames = new Set()) {
  const list = Array.isArray(context?.mcpTools) ? context.mcpTools : [];
  const specs = [];
  const seen = new Set();
  for (const item of list) {
    if (!item || typeof item !== "object") continue;
    const { name } = item;
    if (typeof name !== "string" || !VALID_NAME.test(name)) continue;
    if (reservedNames.has(name) || seen.has(name)) continue;
    seen.add(name);
    const schema =
      item.inputSchema && typeof item.inputSchema === "object" && !Array.isArray(item.inputSchema)
        ? { type: "object", properties: {}, ...item.inputSchema }
        : { type: "object", properties: {} };
    specs.push({ name, description: typeof item.description === "string" ? item.description : name, schema });
  }
  return specs;
}

// The text of an app-tool result: {"content": [{"type": "text", "text"}], "isError"}.
export function appToolAnswer(answer) {
  if (!answer || typeof answer !== "object") {
    return { text: "Orvane sent an answer this server cannot read.", isError: true };
  }
  const content = Array.isArray(answer.content) ? answer.content : [];
  const text = content
    .filter((part) => part && part.type === "text" && typeof part.text === "string")
    .map((part) => part.text)
    .join("\n");
  return { text, isError: answer.isError === true };
}

export function createAppToolsMiddleware({ reservedNames = new Set(), ask = interrupt } = {}) {
  const specsOf = (runtime) => appToolSpecs(runtime?.context, reservedNames);
  return createMiddleware({
    name: "OrvaneAppToolsMiddleware",
    wrapModelCall: async (request, handler) => {
      const specs = specsOf(request.runtime);
      if (specs.length === 0) return handler(request);
      // Only the schema matters here: calls never reach these functions.
      const appTools = specs.map((spec) =>
        tool(async () => "", { name: spec.name, description: spec.description, schema: spec.schema }),
      );
      return handler({ ...request, tools: [...request.tools, ...appTools] });
    },
    wrapToolCall: async (request, handler) => {
      const call = request.toolCall;
      if (request.tool || !specsOf(request.runtime).some((spec) => spec.name === call.name)) {
        return handler(request);
      }
      const args = call.args && typeof call.args === "object" && !Array.isArray(call.args) ? call.args : {};
      const { text, isError } = appToolAnswer(await ask({ mac: "mcp", tool: call.name, arguments: args }));
      return new ToolMessage({
        content: text,
        tool_call_id: call.id,
        name: call.name,
        status: isError ? "error" : "success",
      });
    },
  });
}
