// The guard for the LangGraph server's "http.app" setting, with this user's
// secret (see guard.js).
import { createGuard } from "./guard.js";
import { ensureSecret } from "./secret.js";

export const app = createGuard(ensureSecret());
