// The agent's file system is the user's own computer, reached only through
// the Orvane app: every operation becomes an interrupt whose value is a "mac"
// request, and the app's answer (the resume value) is parsed here into the
// shapes the file tools expect. Nothing in this server touches local files.
import { interrupt } from "@langchain/langgraph";
import micromatch from "micromatch";

const READ_MARKER = "__DEEPAGENTS_READ_METADATA__";
const EMPTY_FILE = "System reminder: File exists but has empty contents";
// Tool results past this size would be moved into a file by the file
// middleware, which here would mean asking the app to write one.
export const MAX_OUTPUT_CHARS = 60_000;

const UNREADABLE = "Orvane sent an answer this server cannot read.";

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

function relativeTo(base, path) {
  const prefix = base.endsWith("/") ? base : `${base}/`;
  return path.startsWith(prefix) ? path.slice(prefix.length) : path;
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

  async ls(path) {
    const target = this.resolve(path);
    const result = commandResult(await this.ask({ mac: "ls", path: target }));
    if (!result) return { error: UNREADABLE };
    return { files: parseStatOutput(result.output) };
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
    if (result.exitCode !== 0) return { error: `File '${filePath}' not found` };
    if (result.output.trim() === EMPTY_FILE) return { content: EMPTY_FILE };
    const parsed = parseNumberedRead(result.output, start);
    if (!parsed) return { content: result.output };
    const { lines, total } = parsed;
    const content = lines.length > 0 ? `${lines.join("\n")}\n` : "";
    if (lines.length === 0 || result.truncated) return { content };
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

  async grep(pattern, path = null, glob = null, maxCount = null) {
    // The grep tool fills in "/" when the model names no folder; searching
    // the whole disk would only run into the app's time limit.
    const request = { mac: "grep", pattern, path: this.resolve(path === "/" ? null : path) };
    if (glob) request.glob = glob;
    const result = commandResult(await this.ask(request));
    if (!result) return { error: UNREADABLE };
    let matches = parseGrepOutput(result.output);
    let truncated = result.truncated;
    if (maxCount && matches.length > maxCount) {
      matches = matches.slice(0, maxCount);
      truncated = true;
    }
    return truncated ? { matches, truncated } : { matches };
  }

  async glob(pattern, path) {
    const base = this.resolve(path);
    const result = commandResult(await this.ask({ mac: "find", path: base }));
    if (!result) return { error: UNREADABLE };
    const files = [];
    for (const info of parseStatOutput(result.output)) {
      const full = info.is_dir ? info.path.slice(0, -1) : info.path;
      const rel = relativeTo(base, full);
      const matches = pattern.startsWith("/")
        ? micromatch.isMatch(full, pattern, { dot: true })
        : micromatch.isMatch(rel, pattern, { dot: true });
      if (matches) files.push({ ...info, path: full });
    }
    return result.truncated ? { files, truncated: true } : { files };
  }

  async execute(command) {
    const result = commandResult(await this.ask({ mac: "execute", command }));
    if (!result) return { output: UNREADABLE, exitCode: 1, truncated: false };
    if (result.output.length > MAX_OUTPUT_CHARS) {
      return { ...result, output: result.output.slice(0, MAX_OUTPUT_CHARS), truncated: true };
    }
    return result;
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
