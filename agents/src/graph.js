// The graph "finder" as the LangGraph server takes it: a factory that the
// server calls for each run. The agent is built on the first run, so the
// server answers before its packages have loaded, and again whenever the
// model settings have changed, so a new model needs no restart.
import { currentSettings } from "./settings.js";

// What the agent is built from; other settings leave it as it is.
const MODEL_SETTINGS = /^(ORVANE_MODEL|ORVANE_AGENTS_SCRIPT$|ORVANE_AGENTS_ENV_FILE$|OPENAI_API_KEY$|ANTHROPIC_API_KEY$)/;

let built = { key: null, agent: null };

export async function graph() {
  const { env, error } = currentSettings();
  const chosen = Object.entries(env).filter(([name]) => MODEL_SETTINGS.test(name));
  const key = JSON.stringify([error ?? null, ...chosen.sort(([a], [b]) => a.localeCompare(b))]);
  if (built.key !== key) {
    const agent = import("./finder.js").then(({ buildGraph }) => buildGraph(env, { settingsError: error }));
    built = { key, agent };
    // A failed build is tried again by the next run.
    agent.catch(() => {
      if (built.agent === agent) built = { key: null, agent: null };
    });
  }
  return built.agent;
}
