// MacBackend against canned app answers: what it asks for, and how it reads
// the app's output forms.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { appToolAnswer, appToolSpecs } from "../src/appTools.js";
import { MAX_OUTPUT_CHARS, MacBackend, parseGrepOutput, parseNumberedRead, parseStatLine } from "../src/macBackend.js";

const HOME = "/home/ada";

// A backend whose app answers with `answers` in turn and records the requests.
function backendAnswering(...answers) {
  const requests = [];
  const backend = new MacBackend({
    home: HOME,
    ask: async (request) => {
      requests.push(request);
      return answers.shift();
    },
  });
  return { backend, requests };
}

const command = (output, exitCode = 0, truncated = false) => ({ output, exitCode, truncated });

describe("reading the app's output lines", () => {
  const statCases = [
    ["a file", "12\t1765000100\t-rw-r--r--\t/h/notes.txt", { path: "/h/notes.txt", is_dir: false, size: 12 }],
    ["a folder gets a slash", "4096\t1765000000\tdrwxr-xr-x\t/h/Taxes", { path: "/h/Taxes/", is_dir: true, size: 4096 }],
    ["a tab inside the path", "5\t1765000000\t-rw-------\t/h/a\tb", { path: "/h/a\tb", is_dir: false, size: 5 }],
    ["a symbolic link is a file", "7\t1765000000\tlrwxrwxrwx\t/h/link", { path: "/h/link", is_dir: false, size: 7 }],
    ["not a number", "x\t1765000000\t-rw-r--r--\t/h/a", null],
    ["too few fields", "12\t1765000000\t/h/a", null],
    ["an error line", "find: '/h/locked': Permission denied", null],
  ];
  for (const [name, line, expected] of statCases) {
    test(`stat line: ${name}`, () => {
      const info = parseStatLine(line);
      if (expected === null) return assert.equal(info, null);
      assert.deepEqual({ path: info.path, is_dir: info.is_dir, size: info.size }, expected);
      assert.equal(info.modified_at, new Date(Number(line.split("\t")[1]) * 1000).toISOString());
    });
  }

  test("grep lines keep colons in the text and skip other lines", () => {
    assert.deepEqual(parseGrepOutput("/h/a.txt:3:time: 12:30\n/h/b c.md:10:x\nBinary file /h/x matches\n"), [
      { path: "/h/a.txt", line: 3, text: "time: 12:30" },
      { path: "/h/b c.md", line: 10, text: "x" },
    ]);
  });

  const readCases = [
    ["three lines", "     1\ta\n     2\t\n     3\tc\t d\n__DEEPAGENTS_READ_METADATA__\t3\n", 1, { lines: ["a", "", "c\t d"], total: 3 }],
    ["a window past the end", "__DEEPAGENTS_READ_METADATA__\t5\n", 10, { lines: [], total: 5 }],
    ["a window in the middle", "    11\tk\n    12\tl\n__DEEPAGENTS_READ_METADATA__\t40\n", 11, { lines: ["k", "l"], total: 40 }],
    ["no marker (cut output)", "     1\ta\n     2\tb", 1, null],
    ["numbers out of order", "     2\ta\n__DEEPAGENTS_READ_METADATA__\t2\n", 1, null],
  ];
  for (const [name, output, start, expected] of readCases) {
    test(`numbered read: ${name}`, () => {
      assert.deepEqual(parseNumberedRead(output, start), expected);
    });
  }
});

describe("file operations become app requests", () => {
  const paths = [
    [undefined, HOME],
    ["", HOME],
    ["~", HOME],
    ["~/Documents", `${HOME}/Documents`],
    ["~ada/x", "~ada/x"],
    ["Documents", "Documents"],
    ["/srv/x", "/srv/x"],
  ];
  for (const [given, sent] of paths) {
    test(`the path ${JSON.stringify(given)} is sent as ${sent}`, async () => {
      const { backend, requests } = backendAnswering(command(""));
      await backend.ls(given);
      assert.deepEqual(requests, [{ mac: "ls", path: sent }]);
    });
  }

  test("ls asks for the folder and lists its entries", async () => {
    const { backend, requests } = backendAnswering(command(`4096\t1\tdrwxr-xr-x\t${HOME}/D\n3\t1\t-rw-r--r--\t${HOME}/f\n`));
    const result = await backend.ls(`${HOME}`);
    assert.deepEqual(requests, [{ mac: "ls", path: HOME }]);
    assert.deepEqual(
      result.files.map((f) => [f.path, f.size]),
      [
        [`${HOME}/D/`, 4096],
        [`${HOME}/f`, 3],
      ],
    );
  });

  test("read asks for a line window and returns the file's own lines with their range", async () => {
    const { backend, requests } = backendAnswering(command("    21\tu\n    22\tv\n__DEEPAGENTS_READ_METADATA__\t90\n"));
    const result = await backend.read(`${HOME}/n.txt`, 20, 2);
    assert.deepEqual(requests, [{ mac: "read", path: `${HOME}/n.txt`, start: 21, end: 22 }]);
    assert.deepEqual(result, { content: "u\nv\n", totalLines: 90, startLine: 21, endLine: 22, nextOffset: 22 });
  });

  const readAnswers = [
    ["a missing file", command("Error: File not found\n", 1), { error: "File '/home/ada/n.txt' not found" }],
    ["an empty file", command("System reminder: File exists but has empty contents\n"), { content: "System reminder: File exists but has empty contents" }],
    ["an answer that is not a command result", "nonsense", { error: "Orvane sent an answer this server cannot read." }],
  ];
  for (const [name, answer, expected] of readAnswers) {
    test(`read of ${name}`, async () => {
      const { backend } = backendAnswering(answer);
      assert.deepEqual(await backend.read(`${HOME}/n.txt`), expected);
    });
  }

  test("reading a PDF downloads it", async () => {
    const { backend, requests } = backendAnswering([{ path: `${HOME}/a.pdf`, data: Buffer.from("%PDF").toString("base64"), error: null }]);
    const result = await backend.read(`${HOME}/a.pdf`);
    assert.deepEqual(requests, [{ mac: "download", paths: [`${HOME}/a.pdf`] }]);
    assert.equal(Buffer.from(result.content).toString(), "%PDF");
    assert.equal(result.mimeType, "application/pdf");
  });

  test("grep passes the glob only when there is one, searches the home folder for /, and caps the matches", async () => {
    const { backend, requests } = backendAnswering(command("/h/a:1:x\n/h/a:2:x\n/h/b:1:x\n"), command(""));
    const capped = await backend.grep("x", "/h", "*.txt", 2);
    assert.deepEqual(capped.matches.length, 2);
    assert.equal(capped.truncated, true);
    assert.deepEqual(await backend.grep("x", "/"), { matches: [] });
    assert.deepEqual(requests, [
      { mac: "grep", pattern: "x", path: "/h", glob: "*.txt" },
      { mac: "grep", pattern: "x", path: HOME },
    ]);
  });

  const globCases = [
    ["**/*.pdf", ["Taxes/r.pdf", "top.pdf"]],
    ["*.pdf", ["top.pdf"]],
    ["Taxes/*", ["Taxes/r.pdf"]],
    ["/home/ada/Taxes/**", ["Taxes", "Taxes/r.pdf"]],
  ];
  for (const [pattern, expected] of globCases) {
    test(`glob ${pattern} filters the app's full listing`, async () => {
      const listing = command(
        `4096\t1\tdrwxr-xr-x\t${HOME}/Taxes\n9\t1\t-rw-r--r--\t${HOME}/Taxes/r.pdf\n9\t1\t-rw-r--r--\t${HOME}/top.pdf\n2\t1\t-rw-r--r--\t${HOME}/n.txt\n`,
      );
      const { backend, requests } = backendAnswering(listing);
      const { files } = await backend.glob(pattern);
      assert.deepEqual(requests, [{ mac: "find", path: HOME }]);
      assert.deepEqual(
        files.map((f) => f.path),
        expected.map((p) => `${HOME}/${p}`),
      );
    });
  }

  test("execute passes the command result on and caps long output", async () => {
    const { backend, requests } = backendAnswering(command("ok\n", 0), command("x".repeat(MAX_OUTPUT_CHARS + 5), 0), command("", null));
    assert.deepEqual(await backend.execute("ls"), { output: "ok\n", exitCode: 0, truncated: false });
    const long = await backend.execute("du");
    assert.equal(long.output.length, MAX_OUTPUT_CHARS);
    assert.equal(long.truncated, true);
    assert.equal((await backend.execute("tail")).exitCode, null);
    assert.deepEqual(requests[0], { mac: "execute", command: "ls" });
  });

  test("downloads and uploads map the app's answers path by path", async () => {
    const { backend, requests } = backendAnswering(
      [
        { path: "/a", data: Buffer.from("hi").toString("base64"), error: null },
        { path: "/b", data: null, error: "is_directory" },
      ],
      [{ path: "/c", error: "permission_denied" }],
    );
    const [a, b] = await backend.downloadFiles(["/a", "/b"]);
    assert.equal(Buffer.from(a.content).toString(), "hi");
    assert.deepEqual(b, { path: "/b", content: null, error: "is_directory" });
    assert.deepEqual(await backend.write("/c", "text"), { error: "Failed to write to /c: permission_denied" });
    assert.deepEqual(requests[1], { mac: "upload", files: [{ path: "/c", content: Buffer.from("text").toString("base64") }] });
  });

  test("an edit downloads, replaces literally and uploads", async () => {
    const { backend, requests } = backendAnswering(
      [{ path: "/n.txt", data: Buffer.from("a $1 a").toString("base64"), error: null }],
      [{ path: "/n.txt", error: null }],
    );
    const result = await backend.edit("/n.txt", "a", "$&b", true);
    assert.equal(result.occurrences, 2);
    assert.equal(Buffer.from(requests[1].files[0].content, "base64").toString(), "$&b $1 $&b");
  });

  test("delete asks the app and passes its refusal on", async () => {
    const { backend, requests } = backendAnswering({ error: "Orvane can't delete files. Use trash_files, which asks the user." });
    assert.deepEqual(await backend.delete("/x"), { error: "Orvane can't delete files. Use trash_files, which asks the user." });
    assert.deepEqual(requests, [{ mac: "delete", paths: ["/x"] }]);
  });
});

describe("app tools from the context", () => {
  test("only well-formed, new tool names are offered", () => {
    const specs = appToolSpecs(
      {
        mcpTools: [
          { name: "show_results", description: "Show", inputSchema: { type: "object", properties: { files: { type: "array" } } } },
          { name: "ls", description: "clash" },
          { name: "bad name" },
          { name: "show_results", description: "twice" },
          { name: "trash_files" },
          "junk",
        ],
      },
      new Set(["ls"]),
    );
    assert.deepEqual(
      specs.map((s) => [s.name, s.description, s.schema.type]),
      [
        ["show_results", "Show", "object"],
        ["trash_files", "trash_files", "object"],
      ],
    );
    assert.deepEqual(appToolSpecs({}), []);
  });

  const answers = [
    ["a result", { content: [{ type: "text", text: "The list shows them." }], isError: false }, { text: "The list shows them.", isError: false }],
    ["an error", { content: [{ type: "text", text: "No." }], isError: true }, { text: "No.", isError: true }],
    ["not an object", 3, { text: "Orvane sent an answer this server cannot read.", isError: true }],
  ];
  for (const [name, answer, expected] of answers) {
    test(`app-tool answer: ${name}`, () => assert.deepEqual(appToolAnswer(answer), expected));
  }
});
