// `orvane --ask` with the real agents server and its scripted model, on a
// home of about thirty thousand files with its name index built: a glob for
// PDFs finds every PDF wherever it lies, and a glob that matches twenty
// thousand files tells the model that the list it got was cut.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { ORVANE, runOrvane } from "./orvane.mjs";
import { startScriptedServer } from "./scripted-server.mjs";

const MDFIND = process.env.ORVANE_MDFIND;
const PROJECTS = 200;
const C_FILES = 100; // per project: 20,000 in all
const OTHER_FILES = 40; // per project

let root;
let home;
let env;
let agents;
let pdfs;

function put(path, text = "") {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
}

before(async () => {
  root = mkdtempSync(join(tmpdir(), "orvane-large-home-"));
  home = join(root, "home");
  for (let p = 0; p < PROJECTS; p += 1) {
    const project = join(home, "Projects", `p${String(p).padStart(3, "0")}`);
    for (let f = 0; f < C_FILES; f += 1) put(join(project, "src", `unit_${f}.c`), "int x;\n");
    for (let f = 0; f < OTHER_FILES; f += 1) put(join(project, f % 2 ? "include" : "notes", `part_${f}${f % 2 ? ".h" : ".md"}`));
  }
  pdfs = [
    "Documents/Taxes/2025 return.pdf",
    "Documents/lease.pdf",
    "Music/Quartet/booklet.pdf",
    "Archive/2019/Old Scan.PDF",
    "Videos/camera manual.pdf",
    "Projects/p137/docs/spec.pdf",
  ].map((p) => join(home, p));
  for (const pdf of pdfs) put(pdf, "%PDF-1.4\n");
  // Hidden places are not the user's documents.
  put(join(home, ".cache", "thumbnails", "page.pdf"), "%PDF-1.4\n");
  put(join(home, "Projects", "p005", ".git", "cached.pdf"), "%PDF-1.4\n");

  env = { ...process.env, HOME: home };
  // The name index, as the application keeps it.
  if (MDFIND) {
    const update = spawnSync(MDFIND, ["--update"], { env, encoding: "utf-8" });
    assert.equal(update.status, 0, update.stderr);
  }

  const script = {
    turns: [
      { text: "Looking.", tool_calls: [{ name: "glob", args: { pattern: "**/*.pdf", path: home } }] },
      { text: "PDFS<{{results}}>", tool_calls: [{ name: "glob", args: { pattern: "**/*.c", path: home } }] },
      { text: "C<{{results}}> Done." },
    ],
  };
  agents = await startScriptedServer(script);
  writeFileSync(join(root, "Info.json"), JSON.stringify({ OVServerURL: agents.baseUrl }));
  env.ORVANE_INFO = join(root, "Info.json");
});

after(async () => {
  await agents?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

const between = (text, start, end) => {
  const from = text.indexOf(start);
  assert.ok(from >= 0, `no ${start} in:\n${text.slice(0, 4000)}`);
  return text.slice(from + start.length, text.indexOf(end, from));
};

test("globs on a large home find every match or say that the list was cut", { skip: !ORVANE && "ORVANE_BINARY is not set" }, async () => {
  const { code, stdout, stderr } = await runOrvane(["--ask", "where are my PDFs?"], env);
  assert.equal(code, 0, `exit ${code}\n${stdout.slice(-4000)}\n${stderr}`);

  const found = between(stdout, "PDFS<", ">").split("\n").sort();
  assert.deepEqual(found, [...pdfs].sort());

  const cFiles = between(stdout, "C<", "> Done.").split("\n");
  const notice = cFiles.pop();
  assert.match(notice, /^\[Showing the first ([\d,]+) matches; the rest was cut, and there are more\. Narrow the search: .+\]$/);
  const shown = Number(/first ([\d,]+)/.exec(notice)[1].replaceAll(",", ""));
  assert.equal(cFiles.length, shown);
  assert.ok(shown > 0 && shown < PROJECTS * C_FILES, notice);
  for (const path of cFiles) assert.match(path, /\/Projects\/p\d{3}\/src\/unit_\d+\.c$/);
});
