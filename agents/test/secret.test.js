// The per-user secret: made once in a private runtime folder, never
// replaced, and refused wherever another user could have had a hand in it.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, chownSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, beforeEach, describe, test } from "node:test";
import { SecretError, ensureSecret, runtimeFolder } from "../src/secret.js";
import { AGENTS_DIR } from "./support.js";

const SECRET = "0123456789abcdef".repeat(4);
const isRoot = process.getuid() === 0;

describe("the per-user secret", () => {
  const roots = [];
  let env;
  let folder;
  beforeEach(() => {
    const root = mkdtempSync(join(tmpdir(), "orvane-secret-"));
    roots.push(root);
    env = { XDG_RUNTIME_DIR: root };
    folder = join(root, "orvane");
  });
  after(() => {
    for (const root of roots) rmSync(root, { recursive: true, force: true });
  });

  test("lives in the runtime folder, or in a folder of the user's own in /tmp", () => {
    assert.equal(runtimeFolder({ XDG_RUNTIME_DIR: "/run/user/1000" }), "/run/user/1000/orvane");
    assert.equal(runtimeFolder({}), `/tmp/orvane-${process.getuid()}`);
  });

  test("is made once, private, and then read as it is", () => {
    const first = ensureSecret(env);
    assert.match(first.secret, /^[0-9a-f]{64}$/);
    assert.equal(first.file, join(folder, "agents-secret"));
    assert.equal(lstatSync(folder).mode & 0o777, 0o700);
    assert.equal(lstatSync(first.file).mode & 0o777, 0o600);
    assert.equal(ensureSecret(env).secret, first.secret);
    assert.deepEqual(readdirSync(folder), ["agents-secret"], "no temporary file is left");
  });

  test("one the app made first is used, trailing white space and all", () => {
    mkdirSync(folder, { mode: 0o700 });
    writeFileSync(join(folder, "agents-secret"), `${SECRET} \n`, { mode: 0o600 });
    assert.equal(ensureSecret(env).secret, SECRET);
  });

  test("processes that start together agree on one secret", async () => {
    const code = `import("${join(AGENTS_DIR, "src", "secret.js")}").then((m) => process.stdout.write(m.ensureSecret().secret))`;
    const runs = Array.from({ length: 8 }, () =>
      new Promise((resolve, reject) => {
        const child = spawn(process.execPath, ["-e", code], { env: { ...process.env, ...env } });
        let out = "";
        child.stdout.on("data", (d) => (out += d));
        child.on("error", reject);
        child.on("exit", (status) => (status === 0 ? resolve(out) : reject(new Error(`exit ${status}`))));
      }),
    );
    const secrets = new Set(await Promise.all(runs));
    assert.equal(secrets.size, 1);
    assert.equal([...secrets][0], readFileSync(join(folder, "agents-secret"), "utf-8").trim());
  });

  // Each leaves what it found as it was.
  const refusals = [
    ["a runtime folder that is a link", (root) => symlinkSync(mkdtempSync(join(root, "elsewhere-")), join(root, "orvane")), /is a symbolic link/],
    ["a runtime folder that is a file", (root) => writeFileSync(join(root, "orvane"), ""), /is not a folder/],
    ["a runtime folder others can enter", (root) => mkdirSync(join(root, "orvane"), { mode: 0o755 }), /open to other users/],
    [
      "a secret file that is a link",
      (root) => {
        mkdirSync(join(root, "orvane"), { mode: 0o700 });
        writeFileSync(join(root, "planted"), SECRET, { mode: 0o600 });
        symlinkSync(join(root, "planted"), join(root, "orvane", "agents-secret"));
      },
      /is a symbolic link/,
    ],
    ["a secret file others can read", (root) => plant(root, SECRET, 0o644), /readable by its owner only/],
    ["a secret file that is a folder", (root) => mkdirSync(join(root, "orvane", "agents-secret"), { recursive: true, mode: 0o700 }), /not a regular file/],
    ["a secret file with no secret in it", (root) => plant(root, "hunter2\n", 0o600), /does not hold a secret/],
    ...(isRoot
      ? [
          [
            "a runtime folder of another user",
            (root) => {
              mkdirSync(join(root, "orvane"), { mode: 0o700 });
              chownSync(join(root, "orvane"), 65534, 65534);
            },
            /belongs to another user/,
          ],
          [
            "a secret file of another user",
            (root) => {
              plant(root, SECRET, 0o600);
              chownSync(join(root, "orvane", "agents-secret"), 65534, 65534);
            },
            /belongs to another user/,
          ],
        ]
      : []),
  ];
  function plant(root, text, mode) {
    mkdirSync(join(root, "orvane"), { mode: 0o700 });
    writeFileSync(join(root, "orvane", "agents-secret"), text);
    chmodSync(join(root, "orvane", "agents-secret"), mode);
  }
  const snapshot = (root) =>
    readdirSync(root, { recursive: true })
      .sort()
      .map((name) => {
        const info = lstatSync(join(root, name));
        return [name, info.mode, info.isFile() ? readFileSync(join(root, name), "utf-8") : null];
      });
  for (const [name, prepare, message] of refusals) {
    test(`${name} is refused`, () => {
      const root = env.XDG_RUNTIME_DIR;
      prepare(root);
      const before = snapshot(root);
      assert.throws(() => ensureSecret(env), (error) => error instanceof SecretError && message.test(error.message));
      assert.deepEqual(snapshot(root), before);
    });
  }
});
