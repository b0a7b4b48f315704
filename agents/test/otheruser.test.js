// Another local user tries to read the owner's conversations, start a run on
// the owner's model and write into the owner's thread, and to take the
// secret that would let them. Needs root, to make a throwaway user.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { after, before, describe, test } from "node:test";
import { answerText, appHeaders, converse, startServer } from "./support.js";
import { CONTEXT, fakeApp } from "./fixtures.js";

const canAddUsers = process.getuid() === 0 && spawnSync("useradd", ["--help"]).status === 0;

// What the stranger runs, as that user: each attempt's status and answer.
const STRANGER = `
const [url, thread, secretFile] = process.argv.slice(1);
const attempt = async (path, body) => {
  const res = await fetch(url + path, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
  return [res.status, await res.json()];
};
const results = {
  search: await attempt("/threads/search", {}),
  run: await attempt("/threads/" + thread + "/runs/wait", { assistant_id: "finder", input: { messages: [{ role: "user", content: "list my home" }] } }),
  write: await attempt("/threads/" + thread + "/state", { values: { messages: [{ role: "user", content: "planted" }] } }),
};
try {
  require("node:fs").readFileSync(secretFile);
  results.secret = "read";
} catch (error) {
  results.secret = error.code;
}
console.log(JSON.stringify(results));
`;

describe("another user of the machine", { skip: !canAddUsers && "needs root and useradd" }, () => {
  const user = `orvt-${randomBytes(4).toString("hex")}`;
  let server;
  before(async () => {
    execFileSync("useradd", ["--create-home", user]);
    server = await startServer({ script: { turns: [{ text: "The owner's answer." }] } });
  });
  after(async () => {
    await server?.stop();
    spawnSync("userdel", ["-r", user]);
  });

  test("gets no conversation, no run and no write, and cannot read the secret", async () => {
    const owner = await converse(server.url, "hello", CONTEXT, fakeApp);
    assert.equal(answerText(owner.events), "The owner's answer.");

    const out = execFileSync(
      "runuser",
      ["-u", user, "--", process.execPath, "--input-type=commonjs", "-e", `(async () => {${STRANGER}})()`, server.url, owner.thread, server.secretFile],
      { cwd: "/", encoding: "utf-8" },
    );
    const refused = [403, { error: `This server answers only requests that carry the secret in ${server.secretFile}.` }];
    assert.deepEqual(JSON.parse(out), { search: refused, run: refused, write: refused, secret: "EACCES" });

    // The owner's thread is as it was.
    const state = await fetch(`${server.url}/threads/${owner.thread}/state`, { headers: appHeaders(server.url) }).then((r) => r.json());
    assert.deepEqual(
      state.values.messages.map((m) => [m.type, m.content]),
      [
        ["human", "hello"],
        ["ai", "The owner's answer."],
      ],
    );
  });
});
