// grep in a large folder through the content index, against canned app
// answers: when the index is asked, which files are read, and what the model
// is told about the files it chose.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { INDEX_MIN_ENTRIES, MAX_INDEX_FILES, grepCommands, indexWords } from "../src/contentGrep.js";
import { grepTool } from "../src/fileTools.js";
import { MacBackend } from "../src/macBackend.js";

const HOME = "/home/ada";
const command = (output, exitCode = 0, truncated = false) => ({ output, exitCode, truncated });
const execute = (text) => ({ mac: "execute", command: text });
const COUNT = execute(`mdfind -onlyin '${HOME}' -count -name ''`);
const STATUS = execute("mdfind --status");
const COMPLETE = command("contents: complete (41,234 files)\n");
const MANY = command(`${INDEX_MIN_ENTRIES}\n`);

// An app that answers each request in turn; an execute of grep over files
// answers from `contents` (path -> lines), as grep -Hn would.
function app(answers, contents = {}) {
  const requests = [];
  const backend = new MacBackend({
    home: HOME,
    ask: async (request) => {
      requests.push(request);
      if (request.mac === "execute" && request.command.startsWith("grep ")) {
        const files = [...request.command.matchAll(/ '((?:[^']|'"'"')*)'/g)].slice(1).map((m) => m[1].replaceAll(`'"'"'`, "'"));
        const pattern = /-e '((?:[^']|'"'"')*)' --/.exec(request.command)[1].replaceAll(`'"'"'`, "'");
        const lines = files.flatMap((f) =>
          (contents[f] ?? []).flatMap((text, i) => (text.includes(pattern) ? [`${f}:${i + 1}:${text}\n`] : [])),
        );
        return command(lines.join(""), lines.length ? 0 : 1);
      }
      return answers.shift();
    },
  });
  return { backend, requests };
}

const grep = (backend, input) => grepTool(() => backend).invoke({ pattern: "tax return", ...input });

describe("which words the index is asked for", () => {
  const cases = [
    ["Tax Return 2024", ["tax", "return", "2024"]],
    ["don't panic", ["don", "t", "panic"]],
    ["AT&T, 3.14 and NOT", ["at", "t", "3", "14", "and", "not"]],
    ["e-mail: ada@example.org", ["e", "mail", "ada", "example", "org"]],
    ["Café  café", ["café"]],
    ["my_var = 1;", ["my_var", "1"]],
    [`sha ${"f".repeat(64)} ok`, ["sha", "ok"]],
    ["'\"(*)\"' -- ::", []],
  ];
  for (const [pattern, words] of cases) {
    test(JSON.stringify(pattern), () => assert.deepEqual(indexWords(pattern), words));
  }
});

describe("when the whole folder is read instead", () => {
  const cases = [
    ["a text without words", "::", [], []],
    ["a folder of few entries", "tax return", [command(`${INDEX_MIN_ENTRIES - 1}\n`)], [COUNT]],
    ["no answer to the count", "tax return", [command("usage: mdfind\n", 1)], [COUNT]],
    ["a content index still at work", "tax return", [MANY, command("contents: 1,200 of 41,234 files\n")], [COUNT, STATUS]],
    ["an index program without contents", "tax return", [MANY, command("usage: mdfind\n", 1)], [COUNT, STATUS]],
    [
      "a content index that is not built",
      "tax return",
      [MANY, COMPLETE, command("", 3)],
      [COUNT, STATUS, execute(`mdfind -onlyin '${HOME}' 'tax return'`)],
    ],
  ];
  for (const [name, pattern, answers, asked] of cases) {
    test(name, async () => {
      const { backend, requests } = app([...answers, command(`${HOME}/a.txt:3:${pattern}\n`)]);
      const text = await grepTool(() => backend).invoke({ pattern });
      assert.deepEqual(requests, [...asked, { mac: "grep", pattern, path: HOME }]);
      assert.equal(text, `${HOME}/a.txt:\n  3: ${pattern}`);
    });
  }
});

describe("a large folder through the content index", () => {
  test("only the files the index chose are read, and the model hears how they were chosen", async () => {
    const found = [
      `${HOME}/Notes/taxes.md`,
      `${HOME}/Notes/Ada's list.txt`,
      `${HOME}/Documents/2024 return.pdf`,
      `${HOME}/Documents/letter.docx`,
      `${HOME}/Notes/summary.txt`,
      `${HOME}/Documents/minutes.odt`,
      "/elsewhere/stray.txt",
    ];
    const contents = {
      [`${HOME}/Notes/taxes.md`]: ["# The tax return", "due in May", "tax return filed"],
      [`${HOME}/Notes/Ada's list.txt`]: ["send the tax return"],
      // Both words, but not the text: grep decides.
      [`${HOME}/Notes/summary.txt`]: ["return the tax forms"],
    };
    const { backend, requests } = app([MANY, COMPLETE, command(`${found.join("\n")}\n`)], contents);
    const text = await grep(backend, {});
    assert.deepEqual(requests.slice(0, 3), [COUNT, STATUS, execute(`mdfind -onlyin '${HOME}' 'tax return'`)]);
    assert.deepEqual(requests.slice(3), [
      execute(`grep -HnIsF -e 'tax return' -- '${HOME}/Notes/taxes.md' '${HOME}/Notes/Ada'"'"'s list.txt' '${HOME}/Notes/summary.txt'`),
    ]);
    assert.deepEqual(text.split("\n"), [
      `${HOME}/Notes/Ada's list.txt:`,
      "  1: send the tax return",
      `${HOME}/Notes/taxes.md:`,
      "  1: # The tax return",
      "  3: tax return filed",
      "[grep read the 3 files that the content index found with the words 'tax', 'return'. A text that is only part of a longer word is missed this way: grep a folder of fewer than 3,000 files for it.]",
      `[PDFs that the content index found with these words, which grep does not read line by line: ${HOME}/Documents/2024 return.pdf. read_file shows their pages.]`,
      // read_file would hand over the zip: the model is pointed at what works.
      `[Documents that the content index found with these words, which grep does not read line by line: ${HOME}/Documents/letter.docx, ${HOME}/Documents/minutes.odt. read_file cannot show their text. To keep those that hold the words as one phrase: execute mdfind -onlyin '${HOME}' '"tax return"'. For a document's title, author and page count: execute mdls PATH. Show the ones that fit to the user with show_results.]`,
    ]);
  });

  test("a glob keeps the files whose names match it, and no match still says how files were chosen", async () => {
    const found = [`${HOME}/a.md`, `${HOME}/b.txt`, `${HOME}/c.MD`, `${HOME}/d.pdf`];
    const { backend, requests } = app([MANY, COMPLETE, command(`${found.join("\n")}\n`)]);
    const text = await grep(backend, { glob: "*.md" });
    assert.deepEqual(requests.at(-1), execute(`grep -HnIsF -e 'tax return' -- '${HOME}/a.md'`));
    assert.match(text, /^No matches found for pattern 'tax return'\n\[grep read the 1 file that the content index found/);
  });

  test("many files are read in commands that bash accepts, each file once", () => {
    const files = Array.from({ length: 3000 }, (_, i) => `${HOME}/${"deep/".repeat(20)}note ${i}'s.txt`);
    const commands = grepCommands("tax", files);
    assert.ok(commands.length > 1);
    const read = [];
    for (const { command: line, count } of commands) {
      assert.ok(Buffer.byteLength(line) <= 100_000, `${Buffer.byteLength(line)} bytes`);
      const named = [...line.matchAll(/ '((?:[^']|'"'"')*)'/g)].slice(1).map((m) => m[1].replaceAll(`'"'"'`, "'"));
      assert.equal(named.length, count);
      read.push(...named);
    }
    assert.deepEqual(read, files);
  });

  const cuts = [
    ["more files than are read", MAX_INDEX_FILES + 500, false, "in the first 1,000 of the 1,500 files the content index chose"],
    ["the index's own list cut at the app's output limit", 40, true, "in the 40 files the content index listed before its answer was cut"],
  ];
  for (const [name, n, truncated, where] of cuts) {
    test(`${name} tells the model`, async () => {
      const files = Array.from({ length: n }, (_, i) => `${HOME}/notes/n${i}.txt`);
      const contents = Object.fromEntries(files.map((f) => [f, ["the tax return"]]));
      const listing = `${files.join("\n")}\n${truncated ? `${HOME}/notes/unfini` : ""}`;
      const { backend, requests } = app([MANY, COMPLETE, command(listing, 0, truncated)], contents);
      const lines = (await grep(backend, { output_mode: "files_with_matches" })).split("\n");
      const notice = lines.at(-2);
      assert.match(notice, /^\[Showing the ([\d,]+) files found (.+); there may be more\. Narrow the search: [^\]]+\.\]$/);
      assert.equal(/found (.+); there/.exec(notice)[1], where);
      // The files shown are the ones counted, and all were read.
      const shown = Number(/Showing the ([\d,]+)/.exec(notice)[1].replaceAll(",", ""));
      assert.equal(lines.length - 2, shown);
      assert.ok(!requests.some((r) => r.command?.includes("unfini")));
    });
  }

  test("a search that reaches the app's time limit says so", async () => {
    const files = [`${HOME}/a.txt`, `${HOME}/b.txt`];
    const { backend } = app([MANY, COMPLETE, command(`${files.join("\n")}\n`)]);
    const ask = backend.ask;
    backend.ask = async (request) =>
      request.command?.startsWith("grep ") ? command(`${HOME}/a.txt:1:tax return\n${HOME}/b.txt:4:tax ret\n[stopped after 30 s]`, null) : ask(request);
    const text = await grep(backend, {});
    assert.match(text, /^\/home\/ada\/a\.txt:\n {2}1: tax return\n\[Showing the 1 matching line found before it stopped at its time limit \(30 s\)/);
  });
});
