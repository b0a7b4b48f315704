// `orvane --ask` with the real agents server and its scripted model, asking
// by contents on a home of a few thousand files with its indexes built: the
// content index finds a PDF and a Word document by a phrase inside them, and
// grep over the whole home reads only the files that hold the words.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { docx, pdf } from "./documents.mjs";
import { ORVANE, runOrvane } from "./orvane.mjs";
import { startScriptedServer } from "./scripted-server.mjs";

const MDFIND = process.env.ORVANE_MDFIND;
const NOTES = 3200; // more than grep reads whole
const PHRASE = "amber harbour lighthouse";

// Whether this orvane-mdfind keeps a content index at all.
function contentIndex() {
  if (!MDFIND) return "ORVANE_MDFIND is not set";
  const status = spawnSync(MDFIND, ["--status"], { encoding: "utf-8" });
  return status.stderr.startsWith("usage:") ? "orvane-mdfind has no content index" : null;
}
const skip = (!ORVANE ? "ORVANE_BINARY is not set" : contentIndex()) ?? false;

let root;
let home;
let env;
let agents;
let expected;

function put(path, data) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, data);
}

before(async () => {
  if (skip) return;
  root = mkdtempSync(join(tmpdir(), "orvane-contents-"));
  home = join(root, "home");
  const words = ["harbour", "amber", "ledger", "garden", "lighthouse", "invoice", "meeting", "river"];
  for (let i = 0; i < NOTES; i += 1) {
    const text = `Note ${i}: the ${words[i % 8]} and the ${words[(i * 3 + 1) % 8]} of week ${i % 52}.\n`;
    put(join(home, "Projects", `p${String(i % 40).padStart(2, "0")}`, `note-${i}.txt`), text);
  }
  expected = {
    pdf: join(home, "Documents", "Reports", "harbour survey.pdf"),
    docx: join(home, "Documents", "Letters", "to the council.docx"),
    text: join(home, "Notes", "visits.txt"),
  };
  put(expected.pdf, pdf(["Survey of the coast, 2025", `The ${PHRASE} was repainted in March.`], { title: "Harbour survey", author: "Ada" }));
  put(expected.docx, docx(["Dear council,", `We ask you to restore the ${PHRASE} before the summer.`]));
  put(expected.text, `Sunday:\n${PHRASE}: a visit with the children\n`);
  // Every word, but not the phrase.
  put(join(home, "Documents", "lamp.pdf"), pdf(["An amber lamp lit the lighthouse of the old harbour."]));
  put(join(home, "Notes", "boats.txt"), "The harbour, the lighthouse and an amber sky.\n");

  env = { ...process.env, HOME: home };
  const update = spawnSync(MDFIND, ["--update"], { env, encoding: "utf-8" });
  assert.equal(update.status, 0, update.stderr);

  const script = {
    turns: [
      { text: "Searching.", tool_calls: [{ name: "execute", args: { command: `mdfind '"${PHRASE}"'` } }] },
      { text: "FOUND<{{results}}>", tool_calls: [{ name: "grep", args: { pattern: PHRASE, path: home } }] },
      { text: "GREP<{{results}}> Done." },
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

test("a phrase inside a PDF and a Word document finds them, and grep reads only what the index chose", { skip }, async () => {
  const { code, stdout, stderr } = await runOrvane(["--ask", `which documents mention the ${PHRASE}?`], env);
  assert.equal(code, 0, `exit ${code}\n${stdout.slice(-4000)}\n${stderr}`);

  const found = between(stdout, "FOUND<", ">")
    .split("\n")
    .filter((line) => line.startsWith("/"));
  assert.deepEqual(found.sort(), Object.values(expected).sort());

  const grep = between(stdout, "GREP<", "> Done.").split("\n");
  assert.deepEqual(grep.slice(0, 2), [`${expected.text}:`, `  2: ${PHRASE}: a visit with the children`]);
  assert.match(grep[2], /^\[grep read the \d+ files? that the content index found with the words 'amber', 'harbour', 'lighthouse'\./);
  const pdfs = grep.find((line) => line.startsWith("[PDFs that the content index found"));
  assert.ok(pdfs?.includes(expected.pdf) && pdfs.includes("read_file shows their pages"), grep.join("\n"));
  const documents = grep.find((line) => line.startsWith("[Documents that the content index found"));
  assert.ok(documents?.includes(expected.docx) && documents.includes("read_file cannot show their text"), grep.join("\n"));
});
