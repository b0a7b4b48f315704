// Only the user's own Orvane app talks to this server: the threads it keeps
// hold what the agent read of the user's files, and a run spends the user's
// model key and drives the user's app. So every request must carry the
// user's secret (other local users cannot read it), and requests from web
// pages (browsers name the page's origin; the app never does) or addressed
// to another host name (a page that rebinds its name to this machine) are
// refused as well. Refusals and the server's other errors answer with a JSON
// object whose "error" the app shows.
import { createHash, timingSafeEqual } from "node:crypto";
import { Hono } from "hono";
import { SECRET_HEADER } from "./secret.js";

const LOOPBACK_NAMES = new Set(["127.0.0.1", "localhost", "[::1]"]);

const digest = (text) => createHash("sha256").update(text).digest();

// Why a request with these headers gets no answer, or null.
export function refusal(headers, { secret, file }) {
  if (headers.get("origin") !== null) return "This server answers only the Orvane app, not web pages.";
  const host = headers.get("host") ?? "";
  const name = host.replace(/:\d+$/, "").toLowerCase();
  if (!LOOPBACK_NAMES.has(name)) return "This server answers only on the loopback interface.";
  // Digests of equal length, compared in constant time.
  const given = headers.get(SECRET_HEADER) ?? "";
  if (!timingSafeEqual(digest(given), digest(secret))) {
    return `This server answers only requests that carry the secret in ${file}.`;
  }
  return null;
}

const jsonError = (message, status) =>
  new Response(JSON.stringify({ error: message }), { status, headers: { "Content-Type": "application/json" } });

// A Hono app whose middleware runs before every route of the LangGraph
// server it is mounted in.
export function createGuard(credentials) {
  const app = new Hono();
  app.use("*", async (c, next) => {
    const why = refusal(c.req.raw.headers, credentials);
    if (why) return jsonError(why, 403);
    await next();
    const { status, headers } = c.res;
    if (status >= 400 && !(headers.get("content-type") ?? "").includes("json")) {
      const text = (await c.res.text()).trim();
      c.res = undefined; // not merged with the plain answer's headers
      c.res = jsonError(text || `The agents server answered HTTP ${status}.`, status);
    }
  });
  return app;
}
