// The LangGraph server logs through one winston logger, in colour and with
// multi-line objects. In a terminal that stays; anywhere else (the journal,
// a log file) each entry becomes one plain line without escape codes.
import { format } from "node:util";

const MESSAGE = Symbol.for("message"); // what winston's transports print
const ESCAPES = /\x1b\[[0-9;]*[A-Za-z]/g;

// Under plain Node the server cannot read its peers' versions (it imports
// their package.json without a JSON attribute), so this warning comes on
// every start whatever the versions are; npm's lock file keeps them right.
const falseAlarm = (info) => typeof info.message === "string" && info.message.startsWith("Some LangGraph.js dependencies are not up to date");

const plainText = (value) => (typeof value === "string" ? value : format("%o", value)).replace(ESCAPES, "");

export function plainLine(info) {
  const { level, message, timestamp, stack, ...rest } = info;
  const details = Object.keys(rest).length > 0 ? ` ${JSON.stringify(rest)}` : "";
  const trace = typeof stack === "string" && !plainText(message).includes(stack) ? `\n${stack}` : "";
  return `${timestamp ?? new Date().toISOString()} ${plainText(level)}: ${plainText(message)}${details}${trace}`.replace(ESCAPES, "");
}

// Sets the format of the server's logger; `terminal` keeps its own.
export function configureLogger(logger, { terminal }) {
  const upstream = logger.format;
  logger.format = {
    transform(info, options) {
      if (falseAlarm(info)) return false;
      if (terminal) return upstream.transform(info, options);
      info[MESSAGE] = plainLine(info);
      return info;
    },
  };
}
