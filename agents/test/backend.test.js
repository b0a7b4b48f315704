// MacBackend against canned app answers: what it asks for, and how it reads
// the app's output forms.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { appToolAnswer, appToolSpecs } from "../src/appTools.js";
import { LIST_BUDGET_CHARS, globTool, grepTool, lsTool } from "../src/fileTools.js";
import { literalFragment, planGlob } from "../src/globPlan.js";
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
const mdfindName = (folder, text) => ({ mac: "execute", command: `mdfind -onlyin '${folder}' -name '${text}'` });
const statLine = (path, mtime = 1765000000, mode = "-rw-r--r--", size = 9) => `${size}\t${mtime}\t${mode}\t${path}`;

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

  test("grep passes the glob only when there is one and searches the home folder for /", async () => {
    const { backend, requests } = backendAnswering(command("/h/a:1:x\n/h/b:1:x\n"), command(""));
    const found = await backend.grep("x", "/h", "*.txt");
    assert.deepEqual(found.matches.length, 2);
    assert.equal(found.truncated, false);
    assert.deepEqual(await backend.grep("x", "/"), { matches: [], cut: null, seconds: null, truncated: false });
    assert.deepEqual(requests, [
      { mac: "grep", pattern: "x", path: "/h", glob: "*.txt" },
      { mac: "grep", pattern: "x", path: HOME },
    ]);
  });

  test("execute passes the command result on", async () => {
    const { backend, requests } = backendAnswering(command("ok\n", 0), command("", null));
    assert.deepEqual(await backend.execute("ls"), { output: "ok\n", exitCode: 0, truncated: false });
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

describe("glob asks the name index where it can", () => {
  const plans = [
    ["**/*.pdf", HOME, [".pdf"]],
    ["*.{pdf,PDF,docx}", HOME, [".pdf", ".docx"]],
    ["**/*.{doc,docx}", HOME, [".doc"]],
    ["Projects/**/report-[0-9]*.txt", `${HOME}/Projects`, ["report-"]],
    ["/srv/shared/*invoice*", "/srv/shared", ["invoice"]],
    ["notes.txt", HOME, ["notes.txt"]],
    ["~/Documents/*.md", `${HOME}/Documents`, [".md"]],
    // No literal text in the name: the tree is listed.
    ["Taxes/*", `${HOME}/Taxes`, null],
    ["/home/ada/Taxes/**", `${HOME}/Taxes`, null],
    ["**/{*.pdf,*}", HOME, null],
    // The index leaves hidden entries out; a pattern that names one lists.
    ["**/.config/*.json", HOME, null],
  ];
  for (const [pattern, root, fragments] of plans) {
    test(`${pattern} searches ${root} ${fragments ? `for ${fragments.join(", ")}` : "by listing"}`, async () => {
      const { backend, requests } = backendAnswering(...Array(4).fill(command("")));
      await backend.glob(pattern);
      const expected = fragments ? fragments.map((f) => mdfindName(root, f)) : [{ mac: "find", path: root }];
      assert.deepEqual(requests, expected);
    });
  }

  const fragments = [
    ["*.pdf", ".pdf"],
    ["report-[0-9]*-final.txt", "-final.txt"],
    ["a\\*b*", "a*b"],
    ["@(foo|bar)quarterly*", "quarterly"],
    ["!(*.pdf)", ""],
    ["*", ""],
  ];
  for (const [segment, fragment] of fragments) {
    test(`the literal text of ${segment} is ${JSON.stringify(fragment)}`, () => assert.equal(literalFragment(segment), fragment));
  }

  test("the index's paths are kept when the pattern matches them, ignoring case, without hidden ones", async () => {
    const found = [
      `${HOME}/Music/booklet.pdf`,
      `${HOME}/Scans/SCAN 12.PDF`,
      `${HOME}/Archive/old.pdf.txt`,
      `${HOME}/Documents/.pdf-cache`,
      `${HOME}/x.pdf`,
      "",
    ].join("\n");
    const { backend } = backendAnswering(command(found));
    const { files, truncated } = await backend.glob("**/*.pdf", HOME);
    assert.deepEqual(
      files.map((f) => f.path),
      [`${HOME}/Music/booklet.pdf`, `${HOME}/Scans/SCAN 12.PDF`, `${HOME}/x.pdf`],
    );
    assert.equal(truncated, false);
  });

  test("alternatives are asked one by one and each path is given once", async () => {
    const { backend, requests } = backendAnswering(command(`${HOME}/a.jpg\n${HOME}/b.jpg\n`), command(`${HOME}/c.png\n${HOME}/a.jpg\n`));
    const { files } = await backend.glob("*.{jpg,png}");
    assert.deepEqual(requests, [mdfindName(HOME, ".jpg"), mdfindName(HOME, ".png")]);
    assert.deepEqual(
      files.map((f) => f.path),
      [`${HOME}/a.jpg`, `${HOME}/b.jpg`, `${HOME}/c.png`],
    );
  });

  test("a folder name with a quote is quoted for the command check", async () => {
    const { backend, requests } = backendAnswering(command(""));
    await backend.glob("*.pdf", "/home/ada/Ada's files");
    assert.deepEqual(requests, [{ mac: "execute", command: `mdfind -onlyin '/home/ada/Ada'"'"'s files' -name '.pdf'` }]);
  });

  test("when the index program fails, the tree is listed", async () => {
    const { backend, requests } = backendAnswering(
      command("The command could not start: No such file or directory", 127),
      command([statLine(`${HOME}/a.pdf`, 1), statLine(`${HOME}/b.pdf`, 3), statLine(`${HOME}/c.txt`, 2)].join("\n")),
    );
    const { files } = await backend.glob("**/*.pdf");
    assert.deepEqual(requests, [mdfindName(HOME, ".pdf"), { mac: "find", path: HOME }]);
    // Newest first, as the index answers.
    assert.deepEqual(
      files.map((f) => f.path),
      [`${HOME}/b.pdf`, `${HOME}/a.pdf`],
    );
  });

  test("a listed tree keeps folders the pattern matches", async () => {
    const listing = [statLine(`${HOME}/Taxes`, 1, "drwxr-xr-x", 4096), statLine(`${HOME}/Taxes/r.pdf`, 2), statLine(`${HOME}/Taxes/.x`, 3)];
    const { backend } = backendAnswering(command(listing.join("\n")));
    const { files } = await backend.glob("/home/ada/Taxes/**");
    assert.deepEqual(
      files.map((f) => f.path),
      [`${HOME}/Taxes/r.pdf`],
    );
  });
});

describe("a cut answer tells the model", () => {
  const paths = (n, from = 0) => Array.from({ length: n }, (_, i) => `${HOME}/Projects/p${from + i}/scan-${from + i}.pdf`);
  // grep first asks how many entries the folder has: few, so it reads them all.
  const run = (tool, answer, input) =>
    tool((runtime) => backendAnswering(...(tool === grepTool ? [command("12\n")] : []), answer).backend).invoke(input);
  const narrowing = /Narrow the search: [^\]]+\.\]$/;
  const cases = [
    [
      "glob: more matches than fit",
      globTool,
      command(`${paths(20_000).join("\n")}\n`),
      { pattern: "**/*.pdf" },
      /^\[Showing ([\d,]+) of 20,000 matches\. Narrow the search: a more specific pattern/,
    ],
    [
      "glob: the app's output limit",
      globTool,
      command(`${paths(50).join("\n")}\n${HOME}/Projects/p50/sc`, 0, true),
      { pattern: "**/*.pdf" },
      /^\[Showing the first 50 matches; the rest was cut, and there are more\./,
    ],
    [
      "glob: the app's time limit",
      globTool,
      command(`${paths(3).join("\n")}\n\n[stopped after 30 s]`, null),
      { pattern: "**/*.pdf" },
      /^\[Showing the 3 matches found before it stopped at its time limit \(30 s\); there may be more\./,
    ],
    [
      "ls: the app's output limit",
      lsTool,
      command(`${paths(40).map((p) => statLine(p)).join("\n")}\n12\t17650`, 0, true),
      { path: HOME },
      /^\[Showing the first 40 entries; the rest was cut, and there are more\. Narrow the search: glob/,
    ],
    [
      "grep: the app's time limit",
      grepTool,
      command(`${HOME}/a.txt:1:tax\n${HOME}/a.txt:7:tax\n${HOME}/b.txt:2:tax\n\n[stopped after 30 s: search one folder, or use mdfind]`),
      { pattern: "tax", output_mode: "content" },
      /^\[Showing the 3 matching lines found before it stopped at its time limit \(30 s\); there may be more\. Narrow the search: a folder deeper down/,
    ],
    [
      "grep: more lines than fit",
      grepTool,
      command(Array.from({ length: 3000 }, (_, i) => `${HOME}/notes/n${i % 7}.txt:${i}:the tax return of ${i}`).join("\n")),
      { pattern: "tax", output_mode: "content" },
      /^\[Showing ([\d,]+) of 3,000 matching lines\./,
    ],
  ];
  for (const [name, tool, answer, input, notice] of cases) {
    test(name, async () => {
      const text = await run(tool, answer, input);
      const lines = text.split("\n");
      const last = lines.pop();
      assert.match(last, notice);
      assert.match(last, narrowing);
      assert.ok(text.length <= LIST_BUDGET_CHARS + last.length + 1, `${text.length} characters`);
      // The number shown is the number of items above the notice.
      const shown = Number((/Showing (?:the (?:first )?)?([\d,]+)/.exec(last)[1] ?? "").replaceAll(",", ""));
      const items = tool === grepTool ? lines.filter((l) => l.startsWith("  ")) : lines;
      assert.equal(items.length, shown);
      // An unfinished last line of a cut output is left out, not shown as a path.
      assert.ok(!lines.some((l) => /\/sc$|17650/.test(l)));
    });
  }

  test("a whole answer has no notice", async () => {
    const text = await run(globTool, command(`${paths(3).join("\n")}\n`), { pattern: "**/*.pdf" });
    assert.deepEqual(text.split("\n"), paths(3));
  });

  const executeCases = [
    ["the app's output limit", command("a\nb\nc\npartial", 0, true), "a\nb\nc", /^\[Showing the first 3 lines; the rest was cut, and there are more\. Narrow the search: search one folder/],
    ["the app's time limit", command("a\nb\n\n[stopped after 30 s]", null), "a\nb", /^\[Showing the 2 lines found before it stopped at its time limit \(30 s\)/],
    ["more than fits", command(`${"x".repeat(MAX_OUTPUT_CHARS - 2)}\nyy\n${"z".repeat(20)}\n`), "x".repeat(MAX_OUTPUT_CHARS - 2), /^\[Showing 1 of 3 lines\./],
    ["one overlong line", command("y".repeat(MAX_OUTPUT_CHARS + 5)), "y".repeat(MAX_OUTPUT_CHARS), /^\[Showing the first 1 line; the rest was cut/],
  ];
  for (const [name, answer, kept, notice] of executeCases) {
    test(`execute: ${name}`, async () => {
      const { backend } = backendAnswering(answer);
      const result = await backend.execute("mdfind -name pdf");
      const at = result.output.lastIndexOf("\n[");
      assert.ok(result.output.slice(0, at) === kept, `kept ${result.output.slice(0, at).length} characters`);
      assert.match(result.output.slice(at + 1), notice);
      assert.equal(result.truncated, true);
      assert.equal(result.exitCode, answer.exitCode);
    });
  }

  test("read: a cut read keeps its whole rows and says where to read on", async () => {
    const { backend } = backendAnswering(command(`     1\ta\n     2\tb\n     3\tcc`, 0, true));
    assert.deepEqual(await backend.read(`${HOME}/long.txt`), { content: "a\nb\n", startLine: 1, endLine: 2, nextOffset: 2 });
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
