// grep in a large folder, through the content index. Reading every file of
// a home folder runs into the app's time limit long before it is done; the
// content index answers "which files hold these words" at once, and only
// those files are read. A small folder, a text without words, or an index
// that is missing or not yet complete is searched by reading everything, as
// before: the index may only ever narrow the files read, never guess.
import { posix } from "node:path";
import micromatch from "micromatch";
import { appCut } from "./cuts.js";
import { parseGrepOutput, shellWord } from "./macBackend.js";

// Below this many entries, reading the folder is quick and exact.
export const INDEX_MIN_ENTRIES = 3_000;
// The files read for one search, best matches first.
export const MAX_INDEX_FILES = 1_000;
// One command line of file names: bash takes at most 128 KiB in one word.
const MAX_COMMAND_BYTES = 100_000;
// Output past this is more than the grep tool shows; the rest stays unread.
export const MAX_GREP_CHARS = 60_000;

// Documents whose text grep cannot read line by line, though the index can.
const DOCUMENT_TYPES = new Set([".pdf", ".odt", ".ods", ".odp", ".docx", ".xlsx", ".pptx", ".epub", ".doc", ".rtf"]);

// The words of a text as the content index cuts it: runs of letters, marks,
// digits and connectors such as "_" (what \w means to grep and ripgrep).
// Case is ignored there; lower case also keeps a word from reading as a
// query operator. A very long run is no word of the index, which would then
// find nothing: it is left out, and the other words still narrow the files.
const WORD = /[\p{L}\p{N}\p{M}\p{Pc}]+/gu;
const MAX_WORD_BYTES = 48;

export function indexWords(pattern) {
  const words = (pattern.match(WORD) ?? []).map((w) => w.toLowerCase());
  return [...new Set(words)].filter((w) => Buffer.byteLength(w) <= MAX_WORD_BYTES);
}

// grep commands over `files`, each within the length bash accepts, with
// the number of files each reads.
export function grepCommands(pattern, files) {
  const head = `grep -HnIsF -e ${shellWord(pattern)} --`;
  const commands = [];
  let line = head;
  let count = 0;
  for (const file of files) {
    const word = ` ${shellWord(file)}`;
    if (count > 0 && Buffer.byteLength(line) + Buffer.byteLength(word) > MAX_COMMAND_BYTES) {
      commands.push({ command: line, count });
      line = head;
      count = 0;
    }
    line += word;
    count += 1;
  }
  if (count > 0) commands.push({ command: line, count });
  return commands;
}

const isDocument = (path) => DOCUMENT_TYPES.has(posix.extname(path).toLowerCase());

// The output lines of a command, without an unfinished last one.
function whole(output, cut) {
  const lines = output.split("\n");
  const last = lines.pop();
  if (!cut && last !== "") lines.push(last);
  return lines;
}

// A command result from the app's answer, or null when it is none.
function commandResult(answer) {
  if (answer === null || typeof answer !== "object" || typeof answer.output !== "string") return null;
  return {
    output: answer.output,
    exitCode: Number.isInteger(answer.exitCode) ? answer.exitCode : null,
    truncated: answer.truncated === true,
  };
}

// grep for `pattern` in `path` (default: the home folder) through the
// backend's app, answered as MacBackend.grep answers, or null when the
// folder is to be read whole instead. `cut` may also be "files": files the
// index chose were left unread. `index` tells what the index chose: the
// words, the files read of those found (`more`: the index's own list was
// cut), the documents among them that grep cannot read, and the folder.
export async function grepThroughIndex(backend, pattern, path = null, glob = null) {
  const run = async (command) => commandResult(await backend.ask({ mac: "execute", command }));
  const folder = backend.resolve(path === "/" ? null : path);
  const words = indexWords(pattern);
  if (words.length === 0) return null;

  const entries = await run(`mdfind -onlyin ${shellWord(folder)} -count -name ''`);
  if (!entries || entries.exitCode !== 0 || entries.truncated) return null;
  const count = /^\s*(\d+)\s*$/.exec(entries.output);
  if (!count || Number(count[1]) < INDEX_MIN_ENTRIES) return null;

  const status = await run("mdfind --status");
  if (!status || status.exitCode !== 0 || !/^contents: complete\b/m.test(status.output)) return null;

  const found = await run(`mdfind -onlyin ${shellWord(folder)} ${shellWord(words.join(" "))}`);
  if (!found) return null;
  const listed = appCut(found);
  if (!listed.cut && found.exitCode !== 0) return null;

  const prefix = folder.endsWith("/") ? folder : `${folder}/`;
  const chosen = whole(listed.output, listed.cut).filter(
    (file) => file.startsWith(prefix) && (!glob || micromatch.isMatch(posix.basename(file), glob, { dot: true })),
  );
  const files = chosen.filter((file) => !isDocument(file));
  const documents = chosen.filter(isDocument);
  const read = files.slice(0, MAX_INDEX_FILES);

  let output = "";
  let cut = listed.cut || read.length < files.length ? "files" : null;
  let seconds = null;
  let searched = 0;
  for (const { command, count: n } of grepCommands(pattern, read)) {
    const result = await run(command);
    if (!result) return null;
    // grep exits with 1 when nothing matched and 2 when a file has gone
    // since it was indexed: neither ends the search.
    const answer = appCut(result);
    output += whole(answer.output, answer.cut)
      .map((line) => `${line}\n`)
      .join("");
    searched += n;
    if (answer.cut) {
      cut = answer.cut;
      seconds = answer.seconds;
      break;
    }
    // More than the tool can show: the files not yet read are left.
    if (output.length > MAX_GREP_CHARS && searched < read.length) {
      cut = "files";
      break;
    }
  }
  return {
    matches: parseGrepOutput(output),
    cut,
    seconds,
    truncated: cut !== null,
    index: { words, read: searched, of: files.length, more: listed.cut !== null, documents, folder },
  };
}
