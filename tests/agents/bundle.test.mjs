// The agents server as `cmake --install` puts it: copied from the build
// without the network, with only what it runs on, and answering a
// conversation with a real provider client.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, renameSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

const HERE = dirname(fileURLToPath(import.meta.url));
const BUILD = process.env.ORVANE_BUILD_DIR;
// Without a network namespace of its own (as root) the copy still runs, but
// nothing shows that it does without the network.
const offline = process.getuid() === 0 && spawnSync("unshare", ["--net", "true"]).status === 0;

// The environment for a test run of its own, which reports as text rather
// than to this runner.
function ownRun(env) {
  const { NODE_TEST_CONTEXT, ...rest } = env;
  return rest;
}

let root;
let installed;
before(() => {
  root = mkdtempSync(join(tmpdir(), "orvane-install-"));
  const install = ["cmake", "--install", BUILD, "--component", "agents", "--prefix", "/usr"];
  const [cmd, ...args] = offline ? ["unshare", "--net", ...install] : install;
  execFileSync(cmd, args, { env: { ...process.env, DESTDIR: root }, stdio: ["ignore", "ignore", "inherit"] });
  installed = join(root, "usr", "lib", "orvane", "agents");
});
after(() => rmSync(root, { recursive: true, force: true }));

test("holds the server and its production packages only", { skip: !BUILD && "ORVANE_BUILD_DIR is not set" }, () => {
  const size = execFileSync("du", ["-sh", installed], { encoding: "utf-8" }).split("\t")[0];
  console.log(`installed agents server: ${size}${offline ? " (installed without the network)" : ""}`);
  for (const present of ["bin/orvane-agents", "dist/main.js", "src/main.js", "src/graph.js", "node_modules/@langchain/langgraph-api/package.json", ".env.example"]) {
    assert.ok(existsSync(join(installed, present)), `${present} is installed`);
  }
  const absent = [
    "src/scriptedModel.js", // the tests' model
    "bin/orvane-agents-dev",
    "test",
    "node_modules/@langchain/langgraph-cli", // a development dependency
    "node_modules/esbuild",
    "node_modules/typescript",
  ];
  for (const name of absent) assert.ok(!existsSync(join(installed, name)), `${name} is not installed`);
  // No native module or program among the packages.
  const natives = execFileSync("find", [join(installed, "node_modules"), "-type", "f", "(", "-name", "*.node", "-o", "-perm", "-u+x", "-size", "+100k", ")"], {
    encoding: "utf-8",
  });
  assert.equal(natives, "");

  const units = join(root, "usr", "lib", "systemd", "user");
  const service = readFileSync(join(units, "orvane-agents.service"), "utf-8");
  assert.match(service, /^ExecStart=\/usr\/lib\/orvane\/agents\/bin\/orvane-agents --state %h\/\.local\/state\/orvane\/agents$/m);
  assert.match(readFileSync(join(units, "orvane-agents.socket"), "utf-8"), /^ListenStream=127\.0\.0\.1:2025$/m);
});

// Its packages moved away, the copy still answers: it runs from its bundle,
// which reads no module file from node_modules.
test("answers a conversation from its bundle alone, through a real provider client", { skip: !BUILD && "ORVANE_BUILD_DIR is not set" }, () => {
  const packages = join(installed, "node_modules");
  renameSync(packages, `${packages}.away`);
  const run = spawnSync(process.execPath, ["--test", join(HERE, "..", "..", "agents", "test", "providers.test.js")], {
    env: { ...ownRun(process.env), ORVANE_AGENTS_LAUNCHER: join(installed, "bin", "orvane-agents") },
    encoding: "utf-8",
    timeout: 300_000,
  });
  renameSync(`${packages}.away`, packages);
  assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
  assert.match(run.stdout, /^# fail 0$/m);
});
