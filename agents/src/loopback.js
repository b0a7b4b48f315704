// The server answers on the loopback interface only: what it keeps and what
// a run can do are the user's, and the app reaches it there. These tell
// whether an address, or the socket that systemd passed, is a loopback one.
import { readFileSync, readlinkSync } from "node:fs";
import { BlockList, isIP } from "node:net";

const LOOPBACK = new BlockList();
LOOPBACK.addSubnet("127.0.0.0", 8, "ipv4");
LOOPBACK.addAddress("::1", "ipv6"); // IPv4-mapped 127.x match the rule above

export function isLoopbackAddress(address) {
  const name = address.replace(/^\[(.*)\]$/, "$1").toLowerCase();
  if (name === "localhost") return true;
  const family = isIP(name);
  return family !== 0 && LOOPBACK.check(name, family === 4 ? "ipv4" : "ipv6");
}

// The local address in /proc/net/tcp form (hex, in the kernel's byte order
// per 32-bit word) as text.
function decode(hex) {
  const words = hex.match(/.{8}/g).map((w) => Buffer.from(w, "hex").reverse());
  if (words.length === 1) return [...words[0]].join(".");
  const bytes = Buffer.concat(words);
  const groups = [];
  for (let i = 0; i < 16; i += 2) groups.push(bytes.readUInt16BE(i).toString(16));
  return groups.join(":");
}

// The address and port a listening TCP socket descriptor is bound to, or
// null when the descriptor is not one.
export function listeningAddress(fd) {
  let link;
  try {
    link = readlinkSync(`/proc/self/fd/${fd}`);
  } catch {
    return null;
  }
  const inode = /^socket:\[(\d+)\]$/.exec(link)?.[1];
  if (!inode) return null;
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    let lines;
    try {
      lines = readFileSync(table, "utf-8").split("\n").slice(1);
    } catch {
      continue;
    }
    for (const line of lines) {
      const f = line.trim().split(/\s+/);
      // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
      if (f.length < 10 || f[9] !== inode || f[3] !== "0A") continue;
      const [hex, port] = f[1].split(":");
      return { address: decode(hex), port: Number.parseInt(port, 16) };
    }
  }
  return null;
}
