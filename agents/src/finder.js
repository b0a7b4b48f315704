// The agent of the graph "finder", whose hands are the Orvane app. File tools go
// through MacBackend, app tools through the app-tools middleware; both stop
// the run with interrupts that the app answers.
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { createAgent, createMiddleware } from "langchain";
import { createFilesystemMiddleware, createPatchToolCallsMiddleware } from "deepagents";
import { z } from "zod";
import { createAppToolsMiddleware } from "./appTools.js";
import { fileTools } from "./fileTools.js";
import { instructions, TOOL_DESCRIPTIONS } from "./instructions.js";
import { MacBackend } from "./macBackend.js";
import { LOW_EFFORT, UnconfiguredModel, chooseModel } from "./models.js";

export const FILE_TOOLS = ["ls", "read_file", "glob", "grep", "execute"];
// The file middleware's own listing and search tools drop the note that their
// answer was cut; these are replaced by Orvane's (fileTools.js).
const MIDDLEWARE_FILE_TOOLS = ["read_file", "execute"];

export const contextSchema = z.object({
  folder: z.string().optional(),
  effort: z.string().optional(),
  today: z.string().optional(),
  mcpTools: z.array(z.any()).optional(),
});

function contextMiddleware() {
  return createMiddleware({
    name: "OrvaneContextMiddleware",
    wrapModelCall: async (request, handler) => {
      const context = request.runtime?.context ?? {};
      const next = { ...request, systemPrompt: instructions(context) };
      if (context.effort === "low") next.modelSettings = { ...request.modelSettings, [LOW_EFFORT]: true };
      return handler(next);
    },
  });
}

// The user's model, or for tests the scripted one (ORVANE_AGENTS_SCRIPT),
// which the installed server does not ship. A settings file that cannot be
// read gives a model that fails each run saying why.
async function modelFor(env, settingsError) {
  if (settingsError) return new UnconfiguredModel(`The agents server ${settingsError}.`);
  if (env.ORVANE_AGENTS_SCRIPT) {
    const { ScriptedChatModel } = await import("./scriptedModel.js");
    return ScriptedChatModel.fromFile(env.ORVANE_AGENTS_SCRIPT);
  }
  const envFile = env.ORVANE_AGENTS_ENV_FILE || join(dirname(fileURLToPath(import.meta.url)), "..", ".env");
  return await chooseModel(env, { envFile });
}

export async function buildGraph(env = process.env, { settingsError } = {}) {
  const model = await modelFor(env, settingsError);
  return createAgent({
    model,
    contextSchema,
    tools: fileTools(),
    middleware: [
      // A run the app stopped leaves tool calls without answers; providers
      // refuse a conversation like that, so they get cancellation notes.
      createPatchToolCallsMiddleware(),
      contextMiddleware(),
      createFilesystemMiddleware({
        backend: (runtime) => new MacBackend({ home: runtime?.context?.folder ?? "" }),
        tools: MIDDLEWARE_FILE_TOOLS,
        customToolDescriptions: TOOL_DESCRIPTIONS,
        // The middleware would move a very long question into a file, which
        // here means asking the app to write one; it goes to the model whole.
        // (Long tool outputs are capped in MacBackend for the same reason.)
        humanMessageTokenLimitBeforeEvict: 0,
      }),
      createAppToolsMiddleware({ reservedNames: new Set(FILE_TOOLS) }),
    ],
  });
}
