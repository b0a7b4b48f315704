// The project's systemd user units with a real user manager: the socket
// starts the installed server on the first connection, the server runs in
// its sandbox, stops when idle and starts again with its conversations.
// Needs root (private namespaces); see systemd-units.sh.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const HERE = dirname(fileURLToPath(import.meta.url));
const SOURCE = join(HERE, "..", "..", "agents");
const AGENTS = process.env.ORVANE_AGENTS_BUNDLE || SOURCE;
const usable =
  process.getuid() === 0 &&
  existsSync("/usr/lib/systemd/systemd") &&
  spawnSync("unshare", ["--mount", "--net", "true"]).status === 0;

test("the socket unit starts the sandboxed server, which stops when idle", { skip: !usable && "needs root, systemd and unshare" }, () => {
  const run = spawnSync("unshare", ["--mount", "--net", join(HERE, "systemd-units.sh"), AGENTS, SOURCE], {
    encoding: "utf-8",
    timeout: 300_000,
  });
  const seen = Object.fromEntries(
    run.stdout
      .split("\n")
      .flatMap((line) => line.split(" "))
      .filter((pair) => /^[a-z.]+=/.test(pair))
      .map((pair) => [pair.slice(0, pair.indexOf("=")), pair.slice(pair.indexOf("=") + 1)]),
  );
  const context = `${run.stdout}\n${run.stderr}`;
  assert.equal(run.status, 0, context);
  assert.equal(seen.manager, "running", context);
  assert.deepEqual(
    [seen.socket, seen["service.before"], seen["first.status"], seen["thread.status"], seen["service.after"]],
    ["active", "inactive", "403", "200", "active"],
    context,
  );
  // The secret stays usable in the sandbox, and private.
  assert.deepEqual([seen["secret.mode"], seen["folder.mode"]], ["600", "700"], context);
  // What a compromised server could do.
  assert.deepEqual(
    [seen.nonewprivs, seen.seccomp, seen["writes.home"], seen["writes.usr"], seen["writes.state"], seen["writes.runtime"], seen["tmp.private"]],
    ["1", "2", "no", "no", "yes", "yes", "yes"],
    context,
  );
  assert.deepEqual([seen.idle, seen["socket.idle"], seen["idle.result"]], ["stopped", "active", "success"], context);
  assert.deepEqual([seen["again.status"], seen["again.kept"], seen["service.again"]], ["200", "yes", "active"], context);
});
