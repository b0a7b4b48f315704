// Tells when the server has had no request in flight for a while, so that a
// server started on demand (by systemd's socket, or by the app) goes away
// when nobody uses it. Requests are seen through Node's HTTP diagnostics
// channel; a streamed run counts until its answer is closed.
import { subscribe } from "node:diagnostics_channel";

export function watchIdle({ idleMs, onIdle, now = () => Date.now() }) {
  let active = 0;
  let lastActive = now();
  subscribe("http.server.request.start", ({ response }) => {
    active += 1;
    response.once("close", () => {
      active -= 1;
      lastActive = now();
    });
  });
  const timer = setInterval(
    () => {
      if (active === 0 && now() - lastActive >= idleMs) {
        clearInterval(timer);
        onIdle();
      }
    },
    Math.min(60_000, Math.max(250, idleMs / 4)),
  );
  timer.unref();
}
