// Bundles the agents server into a few files in <server>/dist, from its
// sources and its production packages: at every start Node.js then reads and
// compiles a couple of dozen files instead of a thousand module files. The
// launcher runs dist/main.js when it is there.
//   node tools/bundle.mjs ESBUILD SERVER
// ESBUILD is the esbuild package's folder; SERVER holds src/ and node_modules/.
import { readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";

const [esbuildFolder, server] = process.argv.slice(2).map((p) => resolve(p));
if (!esbuildFolder || !server) {
  process.stderr.write("usage: bundle.mjs ESBUILD SERVER\n");
  process.exit(2);
}
const esbuild = createRequire(import.meta.url)(esbuildFolder);
const out = join(server, "dist");
const packageJson = (name) => JSON.parse(readFileSync(join(server, "node_modules", name, "package.json"), "utf-8"));

// The API server reads its own package.json beside its sources, and asks its
// peers for their versions by importing their package.json: in a bundle the
// first is copied beside the bundle and the versions are written in.
const VERSIONED = ["@langchain/core", "@langchain/langgraph", "@langchain/langgraph-checkpoint"];
const versions = Object.fromEntries(VERSIONED.map((name) => [name, packageJson(name).version]));
const OWN_PACKAGE = 'path.resolve(url.fileURLToPath(import.meta.url), "../../../package.json")';
const BESIDE = 'url.fileURLToPath(new URL("./langgraph-api.package.json", import.meta.url))';
const EDITS = {
  "semver/index.mjs": [
    [OWN_PACKAGE, BESIDE],
    ["await import(`${name}/package.json`)", "({ default: { version: ORVANE_PEER_VERSIONS[name] } })"],
  ],
  "api/meta.mjs": [
    [OWN_PACKAGE, BESIDE],
    ['await import("@langchain/langgraph/package.json")', '({ default: { version: ORVANE_PEER_VERSIONS["@langchain/langgraph"] } })'],
  ],
};

const edits = {
  name: "orvane-edits",
  setup(build) {
    build.onLoad({ filter: /@langchain[\\/]langgraph-api[\\/]dist[\\/](semver[\\/]index|api[\\/]meta)\.mjs$/ }, ({ path }) => {
      const [file, changes] = Object.entries(EDITS).find(([name]) => path.replaceAll("\\", "/").endsWith(`/dist/${name}`));
      let text = readFileSync(path, "utf-8");
      for (const [from, to] of changes) {
        // A new version of the package that reads these differently must
        // fail the build, not the installed server.
        if (!text.includes(from)) throw new Error(`@langchain/langgraph-api/dist/${file} no longer holds: ${from}`);
        text = text.replace(from, to);
      }
      return { contents: text, loader: "js" };
    });
    // The tests' scripted model is not part of an installed server.
    build.onResolve({ filter: /[\\/]scriptedModel\.js$/ }, ({ path }) => ({ path, external: true }));
  },
};

rmSync(out, { recursive: true, force: true });
const result = await esbuild.build({
  absWorkingDir: server,
  entryPoints: ["src/main.js", "src/graph.js", "src/httpApp.js"],
  outdir: out,
  bundle: true,
  splitting: true,
  format: "esm",
  platform: "node",
  target: "node22",
  // Only LangGraph Studio's graph schemas and UI builds load these; the
  // installed server does not serve them.
  // (scripts/agents-bundle leaves them out of its packages).
  external: ["typescript", "@typescript/*", "tsx", "esbuild", "@esbuild/*", "@langchain/langgraph-ui", "tailwindcss", "@tailwindcss/*", "lightningcss", "lightningcss-*"],
  define: { ORVANE_PEER_VERSIONS: JSON.stringify(versions) },
  // Packages written as CommonJS call require(), which an ES module lacks.
  banner: { js: 'import { createRequire as orvaneCreateRequire } from "node:module"; const require = orvaneCreateRequire(import.meta.url);' },
  plugins: [edits],
  logLevel: "warning",
  metafile: true,
});
writeFileSync(join(out, "langgraph-api.package.json"), readFileSync(join(server, "node_modules", "@langchain", "langgraph-api", "package.json")));
const files = Object.keys(result.metafile.outputs).length;
const bytes = Object.values(result.metafile.outputs).reduce((sum, o) => sum + o.bytes, 0);
console.log(`bundle.mjs: ${files} files, ${(bytes / 1048576).toFixed(1)} MiB in ${out}`);
