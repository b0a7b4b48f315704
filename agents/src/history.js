// Conversations hold what the agent read of the user's files, so they are
// not kept forever: threads whose last activity is older than the user's
// limit are deleted, through the server's own API (as the app's "Clear
// History" does), when the server starts and once a day.
const PAGE = 200;
export const DEFAULT_HISTORY_DAYS = 30;

// The limit in days from ORVANE_HISTORY_DAYS: a positive number, or 0 to
// keep every thread. Anything else is reported and the default is used.
export function historyDays(value) {
  if (value === undefined || value.trim() === "") return { days: DEFAULT_HISTORY_DAYS };
  const days = Number(value);
  if (!Number.isFinite(days) || days < 0) {
    return { days: DEFAULT_HISTORY_DAYS, warning: `ORVANE_HISTORY_DAYS must be a number of days (0 keeps every conversation); using ${DEFAULT_HISTORY_DAYS}.` };
  }
  return { days };
}

// One request to the server; a thread that is gone already is no failure.
async function call(url, headers, method, path, body) {
  const res = await fetch(`${url}${path}`, {
    method,
    headers: { ...headers, "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!res.ok && res.status !== 404) throw new Error(`${method} ${path} answered HTTP ${res.status}: ${await res.text()}`);
  return res;
}

// Deletes the threads last updated before `days` days ago; returns how many.
export async function deleteOldThreads({ url, headers, days, now = Date.now() }) {
  if (days === 0) return 0;
  const cutoff = now - days * 86_400_000;
  const old = [];
  // Oldest first: the pages stop at the first thread that is recent enough.
  for (let offset = 0; ; offset += PAGE) {
    const answer = await call(url, headers, "POST", "/threads/search", {
      limit: PAGE,
      offset,
      sort_by: "updated_at",
      sort_order: "asc",
      select: ["thread_id", "updated_at"],
    });
    const page = await answer.json();
    const due = page.filter((t) => Date.parse(t.updated_at) < cutoff);
    old.push(...due.map((t) => t.thread_id));
    if (due.length < page.length || page.length < PAGE) break;
  }
  for (const id of old) await call(url, headers, "DELETE", `/threads/${encodeURIComponent(id)}`);
  return old.length;
}
