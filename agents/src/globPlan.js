// How a glob is answered. The name index answers "which names below this
// folder contain this text" in milliseconds, where listing a whole home
// folder runs into the app's output and time limits. So a pattern whose last
// segment holds a literal text asks the index for that text and keeps the
// paths the pattern matches; only a pattern without one lists the tree.
import { posix } from "node:path";
import micromatch from "micromatch";

// Matching ignores case (a scanner's REPORT.PDF is a PDF too) and, like a
// shell, leaves hidden entries out unless the pattern names them.
export const MATCH_OPTIONS = { nocase: true, dot: false };

// More alternatives than this ({a,b,c,...}) list the tree once instead.
const MAX_INDEX_QUERIES = 8;

// The longest run of literal characters in one path segment of a glob: a
// text that every matching name contains. Classes ([...]) and extended
// groups (@(...), !(...)) are skipped whole, since their text is optional.
export function literalFragment(segment) {
  if (segment.startsWith("!")) return "";
  let best = "";
  let run = "";
  const end = () => {
    if (run.length > best.length) best = run;
    run = "";
  };
  for (let i = 0; i < segment.length; i += 1) {
    const c = segment[i];
    if (c === "\\" && i + 1 < segment.length) {
      run += segment[++i];
    } else if (c === "[" || c === "(") {
      end();
      const close = c === "[" ? "]" : ")";
      let depth = 1;
      while (i + 1 < segment.length && depth > 0) {
        i += 1;
        if (segment[i] === "\\") i += 1;
        else if (segment[i] === c && c === "(") depth += 1;
        else if (segment[i] === close) depth -= 1;
      }
    } else if ("*?{}]),|!+@".includes(c)) {
      end();
    } else {
      run += c;
    }
  }
  end();
  return best;
}

// A pattern names a hidden entry when one of its segments begins with ".".
function namesHidden(pattern) {
  return pattern.split("/").some((segment) => segment.startsWith(".") && segment !== "." && segment !== "..");
}

// The plan for `pattern` below the absolute folder `base`:
//   root: the folder to search (the pattern's literal leading folders added),
//   pattern: the part of the pattern matched against paths relative to root,
//   fragments: the texts to ask the name index for (any match contains one
//     of them), or null when the tree must be listed.
export function planGlob(pattern, base) {
  const scan = micromatch.scan(pattern);
  let root;
  let rest;
  if (!scan.isGlob) {
    // A plain path: the entry itself, found by its name in its folder.
    const full = posix.resolve(base, pattern);
    root = posix.dirname(full);
    rest = posix.basename(full);
  } else {
    root = posix.resolve(base, scan.base || ".");
    rest = scan.glob;
  }
  let alternatives;
  try {
    alternatives = micromatch.braces(rest, { expand: true });
  } catch {
    alternatives = [rest];
  }
  if (alternatives.length === 0 || alternatives.length > MAX_INDEX_QUERIES || namesHidden(rest)) {
    return { root, pattern: rest, fragments: null };
  }
  const found = [];
  for (const alternative of alternatives) {
    const fragment = literalFragment(alternative.split("/").at(-1));
    if (fragment === "") return { root, pattern: rest, fragments: null };
    found.push(fragment);
  }
  // The index ignores case; a text containing another is already covered.
  const lower = found.map((f) => f.toLowerCase());
  const fragments = found.filter(
    (f, i) => !lower.some((other, j) => j !== i && lower[i].includes(other) && (lower[i] !== other || j < i)),
  );
  return { root, pattern: rest, fragments };
}

export function globMatches(relativePath, pattern) {
  return micromatch.isMatch(relativePath, pattern, MATCH_OPTIONS);
}
