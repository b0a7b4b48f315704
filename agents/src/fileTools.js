// The listing and search tools the model calls: ls, glob and grep. They ask
// the app through MacBackend and word its answers for the model, and every
// answer that is not the whole story says so (see cuts.js): how much is
// shown, that there is more, and how to narrow the search.
import { posix } from "node:path";
import { tool } from "@langchain/core/tools";
import { z } from "zod";
import { grepThroughIndex, INDEX_MIN_ENTRIES } from "./contentGrep.js";
import { cutNotice, fitting } from "./cuts.js";
import { TOOL_DESCRIPTIONS } from "./instructions.js";
import { MacBackend, shellWord } from "./macBackend.js";

// What one listing may hand the model: a few thousand tokens. A longer list
// crowds out the conversation; narrowing the search is the better next step.
export const LIST_BUDGET_CHARS = 20_000;

const NARROW = {
  ls: "glob with a pattern below this folder, such as '*.pdf' or '**/*2024*'",
  glob: "a more specific pattern (such as '**/*invoice*.pdf'), or a base folder deeper down",
  grep: "a folder deeper down, a glob such as '*.md', or a longer text",
};

// The app behind a tool call, from the run's context.
const appOf = (runtime) => new MacBackend({ home: runtime?.context?.folder ?? "" });

// The lines that fit, then the notice when anything is left out. `counts`
// tells which lines are items of `unit` (not headings).
function listed(lines, { unit, cut, seconds, files, narrow, counts = () => true, budget = LIST_BUDGET_CHARS }) {
  const kept = fitting(lines, budget);
  const shown = lines.slice(0, kept);
  if (kept < lines.length || cut) {
    const items = (rows) => rows.filter(counts).length;
    const total = cut ? null : items(lines);
    shown.push(cutNotice({ shown: items(shown), total, unit, cut: cut ?? "budget", seconds, files, narrow }));
  }
  return shown.join("\n");
}

export function lsTool(backendOf = appOf) {
  return tool(
    async ({ path }, runtime) => {
      const result = await backendOf(runtime).ls(path);
      if (result.error) return `Error listing files: ${result.error}`;
      if (result.files.length === 0 && !result.cut) return `No files found in ${path ?? "the home folder"}`;
      const lines = result.files.map((info) =>
        info.is_dir ? `${info.path} (directory)` : `${info.path}${info.size ? ` (${info.size} bytes)` : ""}`,
      );
      return listed(lines, { unit: "entry", cut: result.cut, seconds: result.seconds, narrow: NARROW.ls });
    },
    {
      name: "ls",
      description: TOOL_DESCRIPTIONS.ls,
      schema: z.object({ path: z.string().optional().describe("Absolute path of the folder (default: the home folder)") }),
    },
  );
}

export function globTool(backendOf = appOf) {
  return tool(
    async ({ pattern, path }, runtime) => {
      const result = await backendOf(runtime).glob(pattern, path);
      if (result.error) return `Error finding files: ${result.error}`;
      if (result.files.length === 0 && !result.cut) return `No files found matching pattern '${pattern}'`;
      const lines = result.files.map((info) => info.path);
      return listed(lines, { unit: "match", cut: result.cut, seconds: result.seconds, narrow: NARROW.glob });
    },
    {
      name: "glob",
      description: TOOL_DESCRIPTIONS.glob,
      schema: z.object({
        pattern: z.string().describe("Glob pattern, such as '**/*.pdf', '*.txt' or 'Projects/**/README*'"),
        path: z.string().optional().describe("Absolute path of the base folder (default: the home folder)"),
      }),
    },
  );
}

// Matches grouped by file, as "file:" then "  line: text" rows.
function grepLines(matches, mode) {
  const byFile = new Map();
  for (const m of matches) {
    if (!byFile.has(m.path)) byFile.set(m.path, []);
    byFile.get(m.path).push(m);
  }
  const files = [...byFile.keys()].sort();
  if (mode === "files_with_matches") return files;
  if (mode === "count") return files.map((file) => `${file}: ${byFile.get(file).length}`);
  return files.flatMap((file) => [`${file}:`, ...byFile.get(file).map((m) => `  ${m.line}: ${m.text}`)]);
}

// What the model must know when the content index chose the files grep
// read: that a text inside a longer word is missed that way, and which
// documents hold the words though grep cannot read them, with what can be
// done with each: read_file shows a PDF's pages, but only the packed bytes
// of an office document or EPUB, so for those the index itself is asked.
const DOCUMENTS_BUDGET_CHARS = 2_000;

function named(paths, budget) {
  const shown = paths.slice(0, fitting(paths, budget));
  const rest = paths.length - shown.length;
  return `${shown.join(", ")}${rest > 0 ? ` and ${rest.toLocaleString("en-US")} more` : ""}`;
}

function indexNotes({ words, read, documents, folder }) {
  const quoted = words.map((w) => `'${w}'`).join(", ");
  const notes = [
    `[grep read the ${read.toLocaleString("en-US")} file${read === 1 ? "" : "s"} that the content index found with the word${words.length === 1 ? "" : "s"} ${quoted}. A text that is only part of a longer word is missed this way: grep a folder of fewer than ${INDEX_MIN_ENTRIES.toLocaleString("en-US")} files for it.]`,
  ];
  const pdfs = documents.filter((path) => posix.extname(path).toLowerCase() === ".pdf");
  const packed = documents.filter((path) => posix.extname(path).toLowerCase() !== ".pdf");
  const budget = DOCUMENTS_BUDGET_CHARS / (pdfs.length && packed.length ? 2 : 1);
  if (pdfs.length > 0) {
    notes.push(`[PDFs that the content index found with these words, which grep does not read line by line: ${named(pdfs, budget)}. read_file shows their pages.]`);
  }
  if (packed.length > 0) {
    const phrase = shellWord(`"${words.join(" ")}"`);
    notes.push(
      `[Documents that the content index found with these words, which grep does not read line by line: ${named(packed, budget)}. read_file cannot show their text. To keep those that hold the words as one phrase: execute mdfind -onlyin ${shellWord(folder)} ${phrase}. For a document's title, author and page count: execute mdls PATH. Show the ones that fit to the user with show_results.]`,
    );
  }
  return notes;
}

export function grepTool(backendOf = appOf) {
  return tool(
    async ({ pattern, path, glob, output_mode: mode }, runtime) => {
      const backend = backendOf(runtime);
      const result = (await grepThroughIndex(backend, pattern, path, glob)) ?? (await backend.grep(pattern, path, glob));
      if (result.error) return `Error searching files: ${result.error}`;
      const notes = result.index ? indexNotes(result.index) : [];
      if (result.matches.length === 0 && !result.cut) return [`No matches found for pattern '${pattern}'`, ...notes].join("\n");
      const content = mode === "content";
      const notesLength = notes.reduce((n, note) => n + note.length + 1, 0);
      const answer = listed(grepLines(result.matches, mode), {
        unit: content ? "matching line" : "file",
        cut: result.cut,
        seconds: result.seconds,
        files: result.index && { read: result.index.read, of: result.index.of, more: result.index.more },
        narrow: NARROW.grep,
        counts: content ? (row) => row.startsWith("  ") : undefined,
        budget: LIST_BUDGET_CHARS - notesLength,
      });
      return [answer, ...notes].join("\n");
    },
    {
      name: "grep",
      description: TOOL_DESCRIPTIONS.grep,
      schema: z.object({
        pattern: z.string().describe("The literal text to search for (not a regular expression)"),
        path: z.string().optional().describe("Absolute path of the folder or file to search (default: the home folder)"),
        glob: z.string().optional().nullable().describe("Only files whose names match this glob, such as '*.md'"),
        output_mode: z
          .enum(["content", "files_with_matches", "count"])
          .optional()
          .default("content")
          .describe("'content': the matching lines (default); 'files_with_matches': only the files; 'count': matches per file"),
      }),
    },
  );
}

export function fileTools(backendOf = appOf) {
  return [lsTool(backendOf), globTool(backendOf), grepTool(backendOf)];
}
