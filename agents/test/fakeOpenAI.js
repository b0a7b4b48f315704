// A stand-in for an OpenAI-compatible model server, for the tests and the
// start-up benchmark.
import { createServer } from "node:http";
import { HOME } from "./fixtures.js";

// An OpenAI-compatible endpoint that streams a tool call, then an answer,
// and keeps what it was asked.
export async function fakeOpenAI() {
  const bodies = [];
  const server = createServer((req, res) => {
    let raw = "";
    req.on("data", (d) => (raw += d));
    req.on("end", () => {
      const body = JSON.parse(raw);
      bodies.push({ path: req.url, body });
      // A question gets a listing first; a tool's answer gets the final text.
      const first = body.messages.at(-1).role === "user";
      const chunk = (delta, finish = null) =>
        `data: ${JSON.stringify({ id: "c", object: "chat.completion.chunk", created: 1, model: body.model, choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      if (first) {
        res.write(chunk({ role: "assistant", content: "Looking " }));
        res.write(chunk({ content: "around." }));
        res.write(
          chunk({
            tool_calls: [{ index: 0, id: "call_1", type: "function", function: { name: "ls", arguments: JSON.stringify({ path: HOME }) } }],
          }),
        );
        res.write(chunk({}, "tool_calls"));
      } else {
        res.write(chunk({ role: "assistant", content: "All done." }));
        res.write(chunk({}, "stop"));
      }
      res.end("data: [DONE]\n\n");
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, bodies, url: `http://127.0.0.1:${server.address().port}/v1` };
}
