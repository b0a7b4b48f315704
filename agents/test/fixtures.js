// What the fake app answers, in the forms the app's local tools print them,
// and the context it sends with every run.
export const HOME = "/home/ada";
export const CONTEXT = {
  folder: HOME,
  effort: "low",
  today: "Thursday, December 17, 2026",
  mcpTools: [
    {
      name: "show_results",
      description: "Show files in Orvane's result list, best match first. This replaces what the list shows.",
      inputSchema: { type: "object", properties: { files: { type: "array" } }, required: ["files"] },
    },
  ],
};
export const REFUSAL =
  "Orvane refused this command. Run only cut, du, file, grep, head, ls, mdfind, mdls, sort, stat, tail, uniq, wc, alone or joined with |.";

export const command = (output, exitCode = 0) => ({ output, exitCode, truncated: false });

// The app's answers, in the forms its local tools print them.
export function fakeApp(request) {
  switch (request.mac) {
    case "ls":
      return command(
        `4096\t1765000000\tdrwxr-xr-x\t${HOME}/Documents/Taxes\n12\t1765000100\t-rw-r--r--\t${HOME}/Documents/notes.txt\n`,
      );
    case "find":
      return command(
        `4096\t1765000000\tdrwxr-xr-x\t${HOME}/Documents\n53211\t1765000200\t-rw-r--r--\t${HOME}/Documents/Taxes/2025 return.pdf\n12\t1765000100\t-rw-r--r--\t${HOME}/Documents/notes.txt\n`,
      );
    case "grep":
      return command(`${HOME}/Documents/notes.txt:2:invoice: paid 12:30\n`);
    case "read":
      return command(
        "     1\tTaxes 2025\n     2\tinvoice: paid 12:30\n     3\tcall the advisor\n__DEEPAGENTS_READ_METADATA__\t3\n",
      );
    case "execute":
      if (request.command.startsWith("rm ")) return command(REFUSAL, 1);
      // The name index: how many entries a folder has (few), and every path
      // below the folder whose name holds the text.
      if (request.command.startsWith("mdfind ") && request.command.includes(" -count ")) return command("12\n");
      if (request.command.startsWith("mdfind ")) {
        return command(`${HOME}/Documents/Taxes/2025 return.pdf\n${HOME}/Documents/pdf notes.txt\n`);
      }
      return command("2\n");
    case "mcp":
      return { content: [{ type: "text", text: "The list shows them." }], isError: false };
    default:
      return { content: [{ type: "text", text: "Orvane does not support this. Update the app." }], isError: true };
  }
}
