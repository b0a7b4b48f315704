// Which Node.js runs the server: scripts/agents-node installs one from the
// npm registry when the system's is missing or too old for the packages, and
// bin/orvane-agents runs on it, or refuses with what to do. Stand-ins for
// `node` and `npm` report versions and record what they were asked.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { AGENTS_DIR } from "./support.js";

const AGENTS_NODE = join(AGENTS_DIR, "..", "scripts", "agents-node");
const NEED = Number(/>=\s*(\d+)/.exec(JSON.parse(readFileSync(join(AGENTS_DIR, "package.json"), "utf-8")).engines.node)[1]);
const ARCH = { x64: "x64", arm64: "arm64" }[process.arch];

const TOOLS = ["bash", "sh", "sed", "head", "uname", "rm", "mkdir", "mv", "cp", "chmod", "touch", "dirname", "readlink", "cat"];
const which = (tool) => spawnSync("sh", ["-c", `command -v ${tool}`], { encoding: "utf-8" }).stdout.trim();

// A `node` that reports `version` and says which one ran what.
const fakeNode = (name, version) => `#!/bin/sh\nif [ "$1" = --version ]; then echo ${version}; else echo "${name} ran $*"; fi\n`;

function project(t, { system = null, registry = `v${NEED}.1.0` }) {
  const root = mkdtempSync(join(tmpdir(), "orvane-node-"));
  t.after(() => rmSync(root, { recursive: true, force: true }));
  const agents = join(root, "agents");
  mkdirSync(join(agents, "bin"), { recursive: true });
  mkdirSync(join(agents, "node_modules", "@langchain", "langgraph-api"), { recursive: true });
  copyFileSync(join(AGENTS_DIR, "package.json"), join(agents, "package.json"));
  copyFileSync(join(AGENTS_DIR, "bin", "orvane-agents"), join(agents, "bin", "orvane-agents"));
  chmodSync(join(agents, "bin", "orvane-agents"), 0o755);
  const stubs = join(root, "stubs");
  mkdirSync(stubs);
  const write = (file, text) => {
    writeFileSync(file, text);
    chmodSync(file, 0o755);
  };
  if (system) write(join(stubs, "node"), fakeNode("system", system));
  // npm install --prefix DIR ... node-linux-ARCH@N: the package with its node.
  write(
    join(stubs, "npm"),
    `#!/bin/bash
echo "$*" >> "${root}/npm.log"
while (( $# )); do case "$1" in --prefix) prefix=$2; shift 2 ;; node-linux-*) pkg=\${1%@*}; shift ;; *) shift ;; esac; done
mkdir -p "$prefix/node_modules/$pkg/bin"
printf '%s' '${fakeNode("runtime", registry)}' > "$prefix/node_modules/$pkg/bin/node"
chmod +x "$prefix/node_modules/$pkg/bin/node"
touch "$prefix/node_modules/$pkg/LICENSE"
`,
  );
  // The tools the scripts use, and no other node.
  const tools = join(root, "tools");
  mkdirSync(tools);
  for (const tool of TOOLS) symlinkSync(which(tool), join(tools, tool));
  const env = { ...process.env, PATH: `${stubs}:${tools}` };
  const run = (cmd, args = []) => spawnSync(cmd, args, { env, encoding: "utf-8" });
  const npmLog = () => (existsSync(join(root, "npm.log")) ? readFileSync(join(root, "npm.log"), "utf-8") : "");
  return { agents, run, npmLog };
}

const cases = [
  ["a system Node.js 18 (Debian 12's)", { system: "v18.20.4" }, "runtime", /the system's Node\.js is v18\.20\.4 at /],
  ["no system Node.js", {}, "runtime", /the system's Node\.js is missing/],
  ["a system Node.js that is new enough", { system: `v${NEED}.3.0` }, "system", /the system's Node\.js v\d+\.3\.0 is recent enough/],
];
for (const [name, setup, runs, said] of cases) {
  test(`with ${name} the server runs on the ${runs} Node.js`, { skip: !ARCH && `no Node.js package for ${process.arch}` }, (t) => {
    const { agents, run, npmLog } = project(t, setup);
    const installed = run(AGENTS_NODE, [agents]);
    assert.equal(installed.status, 0, installed.stdout + installed.stderr);
    assert.match(installed.stdout, said);
    if (runs === "runtime") {
      assert.match(npmLog(), new RegExp(`^install --prefix ${agents}/runtime\\.new/package .*node-linux-${ARCH}@${NEED}\\n$`));
      assert.ok(!existsSync(join(agents, "runtime", "package")), "only the program is kept");
    } else {
      assert.equal(npmLog(), "");
      assert.ok(!existsSync(join(agents, "runtime")));
    }
    const started = run(join(agents, "bin", "orvane-agents"), ["--port", "2026"]);
    assert.equal(started.status, 0, started.stderr);
    assert.equal(started.stdout, `${runs} ran ${agents}/src/main.js --port 2026\n`);

    // Once is enough.
    assert.equal(run(AGENTS_NODE, [agents]).status, 0);
    assert.equal(npmLog().split("\n").filter(Boolean).length, runs === "runtime" ? 1 : 0);
  });
}

test("without a new enough Node.js the launcher says what to do", (t) => {
  const { agents, run } = project(t, { system: "v18.20.4" });
  const started = run(join(agents, "bin", "orvane-agents"));
  assert.equal(started.status, 1);
  assert.match(started.stderr, new RegExp(`^orvane-agents: the agents server needs Node.js ${NEED} or later; .*/node is v18\\.20\\.4\\. Run scripts/install-deps`));
});

test("a runtime from the registry that is still too old is not kept", { skip: !ARCH && `no Node.js package for ${process.arch}` }, (t) => {
  const { agents, run } = project(t, { system: "v18.20.4", registry: "v18.0.0" });
  const installed = run(AGENTS_NODE, [agents]);
  assert.notEqual(installed.status, 0);
  assert.match(installed.stderr, /did not give a Node\.js/);
  assert.ok(!existsSync(join(agents, "runtime", "bin", "node")));
});
