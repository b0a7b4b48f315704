// When a tool's answer is incomplete, the model must hear it in that answer:
// how much it is shown, that there is more, and how to ask for less. A list
// that ends quietly reads as "that is all there is".

// The app ends the output of a program it stopped at its time limit with
// "\n[stopped after 30 s]" (a listing or search adds a hint after the number).
const STOP_MARK = /\n?\[stopped after (\d+) s[^\]\n]*\]$/;

// How the app's command result was cut, and its output without the app's own
// stop mark: `cut` is "time" (the time limit), "cap" (the output limit) or null.
export function appCut(result) {
  const stop = STOP_MARK.exec(result.output);
  if (stop) return { output: result.output.slice(0, stop.index), cut: "time", seconds: Number(stop[1]) };
  return { output: result.output, cut: result.truncated ? "cap" : null, seconds: null };
}

const count = (n) => n.toLocaleString("en-US");

// "3 matches", "1 entry", "2 matching lines".
function counted(n, unit) {
  if (n === 1) return `${count(n)} ${unit}`;
  const plural = /(ch|sh|s|x)$/.test(unit) ? `${unit}es` : /[^aeiou]y$/.test(unit) ? `${unit.slice(0, -1)}ies` : `${unit}s`;
  return `${count(n)} ${plural}`;
}

// One bracketed line for the model. `shown` items of `unit` (singular) are in
// the answer; `total` is the whole count when known. `cut` says why the rest
// is missing: "budget" (this server kept the answer short), "cap" (the app's
// output limit), "time" (the app's time limit, after `seconds`) or "files"
// (only the first `files.read` of the `files.of` files the content index
// chose were read; `files.more`: the index found still more). `narrow` says
// how to ask for less.
export function cutNotice({ shown, total = null, unit, cut, seconds = 30, files = null, narrow }) {
  let what;
  if (cut === "files" && files) {
    const read =
      files.read === files.of ? `the ${count(files.read)} files the content index listed before its answer was cut` : `the first ${count(files.read)} of the ${count(files.of)}${files.more ? " or more" : ""} files the content index chose`;
    what = `Showing the ${counted(shown, unit)} found in ${read}; there may be more.`;
  } else if (cut === "time") {
    what = `Showing the ${counted(shown, unit)} found before it stopped at its time limit (${seconds} s); there may be more.`;
  } else if (total !== null && total > shown) {
    what = `Showing ${count(shown)} of ${counted(total, unit)}.`;
  } else {
    what = `Showing the first ${counted(shown, unit)}; the rest was cut, and there are more.`;
  }
  return `[${what} Narrow the search: ${narrow}.]`;
}

// Keeps the leading items whose lines fit in `budget` characters.
export function fitting(lines, budget) {
  let used = 0;
  let n = 0;
  for (const line of lines) {
    used += line.length + 1;
    if (used > budget) break;
    n += 1;
  }
  return n;
}
