// Only Orvane's app talks to this server. The LangGraph server would also
// answer any web page the user visits (it allows every origin), and the
// threads it keeps hold what the agent read of the user's files. Browsers
// name the page's origin on every cross-site request and the app never
// does, so requests that carry one are refused, as are requests addressed
// to another host name (a page that rebinds its name to this machine).
import { Auth, HTTPException } from "@langchain/langgraph-sdk/auth";

const LOOPBACK_NAMES = new Set(["127.0.0.1", "localhost", "[::1]"]);

export function refusal(headers) {
  if (headers.get("origin") !== null) return "This server answers only the Orvane app, not web pages.";
  const host = headers.get("host") ?? "";
  const name = host.replace(/:\d+$/, "").toLowerCase();
  if (!LOOPBACK_NAMES.has(name)) return "This server answers only on the loopback interface.";
  return null;
}

export const auth = new Auth().authenticate(async (request) => {
  const why = refusal(request.headers);
  if (why) throw new HTTPException(403, { message: why });
  return "orvane";
});
