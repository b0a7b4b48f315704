// The agent's file system is the user's own computer, reached only through
// the Orvane app: every operation becomes an interrupt whose value is a "mac"
// request, and the app's answer (the resume value) is parsed here into the
// shapes the file tools expect. Nothing in this server touches local files.
import { interrupt } from "@langchain/langgraph";
import { appCut, cutNotice, fitting } from "./cuts.js";
import { globMatches, planGlob } from "./globPlan.js";

const READ_MARKER = "__DEEPAGENTS_READ_METADATA__";
const EMPTY_FILE = "System reminder: File exists but has empty contents";
// Tool results past this size would be moved into a file by the file
// middleware, which here would mean asking the app to write one.
export const MAX_OUTPUT_CHARS = 60_000;

const UNREADABLE = "Orvane sent an answer this server cannot read.";
const EXECUTE_NARROWING =
  "search one folder (mdfind -onlyin FOLDER ...), a more specific text, or keep part of the output with | head or | grep TEXT";

function commandResult(answer) {
  if (answer === null || typeof answer !== "object" || Array.isArray(answer)) return null;
  return {
    output: typeof answer.output === "string" ? answer.output : "",
    exitCode: Number.isInteger(answer.exitCode) ? answer.exitCode : null,
    truncated: answer.truncated === true,
  };
}

// One line of `stat` as the app prints it: size, modification time in
// seconds, the permission string and the path, separated by tabs. The path
// is everything after the third tab, so a path with tabs stays whole.
export function parseStatLine(line) {
  const parts = line.split("\t");
  if (parts.length < 4) return null;
  const [sizeText, mtimeText, mode] = parts;
  if (!/^\d+$/.test(sizeText) || !/^-?\d+$/.test(mtimeText)) return null;
  const path = parts.slice(3).join("\t");
  if (path === "") return null;
  const isDir = mode.startsWith("d");
  return {
    path: isDir && !path.endsWith("/") ? `${path}/` : path,
    is_dir: isDir,
    size: Number(sizeText),
    modified_at: new Date(Number(mtimeText) * 1000).toISOString(),
  };
}

export function parseStatOutput(output) {
  return output.split("\n").map(parseStatLine).filter((info) => info !== null);
}

// "path:line:text" as printed by grep -Hn. The first ":<digits>:" ends the
// path; the text keeps any further colons.
export function parseGrepOutput(output) {
  const matches = [];
  for (const line of output.split("\n")) {
    const m = /^(.+?):(\d+):(.*)$/s.exec(line);
    if (m) matches.push({ path: m[1], line: Number(m[2]), text: m[3] });
  }
  return matches;
}

// The numbered read: "%6d\t<line>" rows, closed by the marker line with the
// file's total line count. Returns the source lines without their numbers.
export function parseNumberedRead(output, start) {
  const rows = output.split("\n");
  if (rows.at(-1) === "") rows.pop();
  const markerIndex = rows.findLastIndex((row) => row.startsWith(`${READ_MARKER}\t`));
  if (markerIndex === -1) return null;
  const total = Number(rows[markerIndex].slice(READ_MARKER.length + 1));
  if (!Number.isSafeInteger(total) || total < 0) return null;
  const lines = [];
  let expected = start;
  for (const row of rows.slice(0, markerIndex)) {
    const m = /^ *(\d+)\t(.*)$/s.exec(row);
    if (!m || Number(m[1]) !== expected) return null;
    lines.push(m[2]);
    expected += 1;
  }
  return { lines, total };
}

// A read the app cut (very long lines, or its time limit): the whole
// numbered rows that arrived, and where to read on.
function cutRead(output, start) {
  const lines = [];
  for (const row of completeLines(output, "cut")) {
    const m = /^ *(\d+)\t(.*)$/s.exec(row);
    if (!m || Number(m[1]) !== start + lines.length) break;
    lines.push(m[2]);
  }
  if (lines.length === 0) {
    return { error: `The line at ${start} is too long to read whole. Search the file for a text with grep instead.` };
  }
  const endLine = start + lines.length - 1;
  return { content: `${lines.join("\n")}\n`, startLine: start, endLine, nextOffset: endLine };
}

function relativeTo(base, path) {
  const prefix = base.endsWith("/") ? base : `${base}/`;
  return path.startsWith(prefix) ? path.slice(prefix.length) : path;
}

// The lines of an output that a cut may have ended in the middle of: the
// last one counts only when it was finished.
export function completeLines(output, cut) {
  const lines = output.split("\n");
  const last = lines.pop();
  if (!cut && last !== "") lines.push(last);
  return lines;
}

// One word of a shell line that the app's command check accepts: single
// quotes, with each ' of the text spelled '"'"'.
export function shellWord(text) {
  return `'${text.split("'").join(`'"'"'`)}'`;
}

function decodeBase64(data) {
  return new Uint8Array(Buffer.from(data, "base64"));
}

export class MacBackend {
  // `home` is the user's home folder from the run's context; `ask` sends one
  // request to the app and returns its answer (an interrupt in a graph).
  constructor({ home = "", ask = interrupt } = {}) {
    this.home = home;
    this.ask = ask;
    this.id = "orvane-mac";
  }

  // No path means the home folder; "~" is spelled out, since the app hands
  // listing and search paths to its programs exactly as given.
  resolve(path) {
    if (path === undefined || path === null || path === "") return this.home || "/";
    if (this.home && (path === "~" || path.startsWith("~/"))) return this.home + path.slice(1);
    return path;
  }

  // "~/x" in a pattern, spelled out like a path.
  expandPattern(pattern) {
    return this.home && pattern.startsWith("~/") ? this.home + pattern.slice(1) : pattern;
  }

  // The entries directly inside a folder. `cut` tells why the list may be
  // incomplete (see cuts.js); `truncated` says whether it is.
  async ls(path) {
    const target = this.resolve(path);
    const result = commandResult(await this.ask({ mac: "ls", path: target }));
    if (!result) return { error: UNREADABLE };
    const { output, cut, seconds } = appCut(result);
    return { files: parseStatOutput(completeLines(output, cut).join("\n")), cut, seconds, truncated: cut !== null };
  }

  async read(filePath, offset = 0, limit = 500) {
    const path = this.resolve(filePath);
    const from = Number.isFinite(offset) && offset > 0 ? Math.floor(offset) : 0;
    const count = Number.isFinite(limit) && limit > 0 ? Math.floor(limit) : 500;
    if (!isTextPath(path)) {
      const [file] = await this.downloadFiles([path]);
      if (file.error || !file.content) return { error: `File '${filePath}' not found` };
      return { content: file.content, mimeType: mimeTypeOf(path) };
    }
    const start = from + 1;
    const end = from + count;
    const result = commandResult(await this.ask({ mac: "read", path, start, end }));
    if (!result) return { error: UNREADABLE };
    const { output, cut } = appCut(result);
    if (cut) return cutRead(output, start);
    if (result.exitCode !== 0) return { error: `File '${filePath}' not found` };
    if (output.trim() === EMPTY_FILE) return { content: EMPTY_FILE };
    const parsed = parseNumberedRead(output, start);
    if (!parsed) return { content: output };
    const { lines, total } = parsed;
    const content = lines.length > 0 ? `${lines.join("\n")}\n` : "";
    if (lines.length === 0) return { content };
    const endLine = from + lines.length;
    return {
      content,
      totalLines: total,
      startLine: start,
      endLine,
      nextOffset: endLine < total ? endLine : undefined,
    };
  }

  async readRaw(filePath) {
    const path = this.resolve(filePath);
    const [file] = await this.downloadFiles([path]);
    if (file.error || !file.content) return { error: `File '${filePath}' not found` };
    const now = new Date().toISOString();
    const mimeType = mimeTypeOf(path);
    const content = isTextPath(path) ? new TextDecoder().decode(file.content) : file.content;
    return { data: { content, mimeType, created_at: now, modified_at: now } };
  }

  // Matching lines as "file:line:text". `cut` as for ls.
  async grep(pattern, path = null, glob = null) {
    // The grep tool fills in "/" when the model names no folder; searching
    // the whole disk would only run into the app's time limit.
    const request = { mac: "grep", pattern, path: this.resolve(path === "/" ? null : path) };
    if (glob) request.glob = glob;
    const result = commandResult(await this.ask(request));
    if (!result) return { error: UNREADABLE };
    const { output, cut, seconds } = appCut(result);
    return { matches: parseGrepOutput(completeLines(output, cut).join("\n")), cut, seconds, truncated: cut !== null };
  }

  // The paths below `path` (default: home) that `pattern` matches, from the
  // name index where the pattern allows it (see globPlan.js).
  async glob(pattern, path) {
    const plan = planGlob(this.expandPattern(pattern), this.resolve(path));
    const found = plan.fragments ? await this.globFromIndex(plan) : null;
    return found ?? this.globByListing(plan);
  }

  // Null when the index program failed: the tree is listed instead.
  async globFromIndex({ root, pattern, fragments }) {
    const seen = new Set();
    const files = [];
    let cut = null;
    let seconds = null;
    for (const fragment of fragments) {
      const command = `mdfind -onlyin ${shellWord(root)} -name ${shellWord(fragment)}`;
      const result = commandResult(await this.ask({ mac: "execute", command }));
      if (!result) return null;
      const answer = appCut(result);
      if (!answer.cut && result.exitCode !== 0) return null;
      cut ??= answer.cut;
      seconds ??= answer.seconds;
      for (const line of completeLines(answer.output, answer.cut)) {
        if (seen.has(line)) continue;
        seen.add(line);
        const rel = relativeTo(root, line);
        if (rel !== line && globMatches(rel, pattern)) files.push({ path: line });
      }
    }
    return { files, cut, seconds, truncated: cut !== null };
  }

  async globByListing({ root, pattern }) {
    const result = commandResult(await this.ask({ mac: "find", path: root }));
    if (!result) return { error: UNREADABLE };
    const { output, cut, seconds } = appCut(result);
    const files = [];
    for (const info of parseStatOutput(completeLines(output, cut).join("\n"))) {
      const full = info.is_dir ? info.path.slice(0, -1) : info.path;
      const rel = relativeTo(root, full);
      if (rel !== full && globMatches(rel, pattern)) files.push({ ...info, path: full });
    }
    // Newest first, as the name index answers.
    files.sort((a, b) => (a.modified_at < b.modified_at ? 1 : a.modified_at > b.modified_at ? -1 : 0));
    return { files, cut, seconds, truncated: cut !== null };
  }

  async execute(command) {
    const result = commandResult(await this.ask({ mac: "execute", command }));
    if (!result) return { output: UNREADABLE, exitCode: 1, truncated: false };
    const { output, cut, seconds } = appCut(result);
    if (!cut && output.length <= MAX_OUTPUT_CHARS) return result;
    // Whole lines only, within the budget, then what happened to the rest.
    const lines = completeLines(output, cut);
    // One unfinished or overlong line: part of it beats none.
    if (lines.length === 0) lines.push(output);
    let kept = fitting(lines, MAX_OUTPUT_CHARS);
    if (kept === 0) {
      lines[0] = lines[0].slice(0, MAX_OUTPUT_CHARS);
      kept = 1;
    }
    const notice = cutNotice({
      shown: kept,
      total: kept < lines.length && !cut ? lines.length : null,
      unit: "line",
      cut: cut ?? "budget",
      seconds,
      narrow: EXECUTE_NARROWING,
    });
    const shown = lines.slice(0, kept).join("\n");
    return { output: `${shown}${shown ? "\n" : ""}${notice}`, exitCode: result.exitCode, truncated: true };
  }

  async downloadFiles(paths) {
    const answer = await this.ask({ mac: "download", paths });
    const byIndex = Array.isArray(answer) ? answer : [];
    return paths.map((path, i) => {
      const item = byIndex[i];
      if (!item || typeof item !== "object") return { path, content: null, error: "invalid_path" };
      if (typeof item.error === "string") return { path, content: null, error: item.error };
      if (typeof item.data !== "string") return { path, content: null, error: "invalid_path" };
      return { path, content: decodeBase64(item.data), error: null };
    });
  }

  async uploadFiles(files) {
    const request = {
      mac: "upload",
      files: files.map(([path, bytes]) => ({ path, content: Buffer.from(bytes).toString("base64") })),
    };
    const answer = await this.ask(request);
    const byIndex = Array.isArray(answer) ? answer : [];
    return files.map(([path], i) => {
      const item = byIndex[i];
      if (!item || typeof item !== "object") return { path, error: "permission_denied" };
      return { path, error: typeof item.error === "string" ? item.error : null };
    });
  }

  async write(filePath, content) {
    const path = this.resolve(filePath);
    const bytes = isTextPath(path) ? new TextEncoder().encode(content) : decodeBase64(content);
    const [result] = await this.uploadFiles([[path, bytes]]);
    if (result.error) return { error: `Failed to write to ${filePath}: ${result.error}` };
    return { path: filePath, filesUpdate: null };
  }

  async edit(filePath, oldString, newString, replaceAll = false) {
    const path = this.resolve(filePath);
    const [file] = await this.downloadFiles([path]);
    if (file.error || !file.content) return { error: `Error: File '${filePath}' not found` };
    const text = new TextDecoder().decode(file.content);
    const first = oldString === "" ? -1 : text.indexOf(oldString);
    if (first === -1) return { error: `String not found in file '${filePath}'` };
    const again = text.indexOf(oldString, first + oldString.length);
    if (!replaceAll && again !== -1) {
      return { error: `Multiple occurrences found in '${filePath}'. Use replaceAll=true to replace all.` };
    }
    const occurrences = replaceAll ? text.split(oldString).length - 1 : 1;
    const updated = replaceAll ? text.split(oldString).join(newString) : text.replace(oldString, () => newString);
    const [result] = await this.uploadFiles([[path, new TextEncoder().encode(updated)]]);
    if (result.error) return { error: `Failed to write edited file '${filePath}': ${result.error}` };
    return { path: filePath, filesUpdate: null, occurrences };
  }

  async delete(filePath) {
    const answer = await this.ask({ mac: "delete", paths: [this.resolve(filePath)] });
    if (answer && typeof answer === "object" && typeof answer.error === "string") return { error: answer.error };
    return { path: filePath, filesUpdate: null };
  }
}

const BINARY_TYPES = {
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".jpeg": "image/jpeg",
  ".gif": "image/gif",
  ".webp": "image/webp",
  ".pdf": "application/pdf",
};

export function mimeTypeOf(path) {
  const dot = path.lastIndexOf(".");
  const ext = dot > path.lastIndexOf("/") ? path.slice(dot).toLowerCase() : "";
  return BINARY_TYPES[ext] ?? "text/plain";
}

function isTextPath(path) {
  return mimeTypeOf(path) === "text/plain";
}
