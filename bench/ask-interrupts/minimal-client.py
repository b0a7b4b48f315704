#!/usr/bin/env python3
"""The least a client can do for `orvane --ask` against an agents server:
the same HTTP requests (thread, streamed runs, resumes) and the same
programs for the same local-tool requests, with nothing else around them.

    minimal-client.py BASE_URL QUESTION HOME

Answers the "execute" and "ls" requests of the benchmark's scripted server;
prints the answer text."""
import http.client
import json
import subprocess
import sys
from urllib.parse import urlsplit

STAT_TAIL = ["-exec", "/usr/bin/stat", "-c", "%s\t%Y\t%A\t%n", "{}", "+"]


def run(request, home):
    if request.get("mac") == "execute":
        argv = ["/bin/bash", "--noprofile", "--norc", "-c", request["command"]]
        env = {"PATH": "/usr/bin:/bin:/usr/sbin:/sbin", "HOME": home, "LANG": "en_US.UTF-8"}
        done = subprocess.run(argv, cwd=home, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return {"output": done.stdout.decode("utf-8", "replace"), "exitCode": done.returncode, "truncated": False}
    path = request["path"]
    argv = ["/usr/bin/find", "-L", path, "-maxdepth", "1", "-not", "-path", path] + STAT_TAIL
    done = subprocess.run(argv, cwd=home, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL)
    return {"output": done.stdout.decode("utf-8", "replace"), "exitCode": 0, "truncated": False}


def main():
    base, question, home = sys.argv[1:4]
    url = urlsplit(base)
    prefix = url.path.rstrip("/") + "/agent"
    conn = http.client.HTTPConnection(url.hostname, url.port)
    headers = {"Content-Type": "application/json"}

    def post(path, body):
        conn.request("POST", prefix + path, json.dumps(body), headers)
        return conn.getresponse().read()

    thread = json.loads(post("/threads", {}))["thread_id"]
    context = {"folder": home, "effort": "low", "today": "today", "mcpTools": []}
    body = {"input": {"messages": [{"role": "user", "content": question}]}, "context": context}
    answered = set()
    text = []
    while True:
        body.update(assistant_id="finder", stream_mode=["messages-tuple", "updates"],
                    on_disconnect="cancel", multitask_strategy="interrupt")
        stream = post(f"/threads/{thread}/runs/stream", body).decode("utf-8")
        interrupts = []
        name = ""
        for line in stream.splitlines():
            if line.startswith("event: "):
                name = line[7:]
            elif line.startswith("data: "):
                data = json.loads(line[6:])
                if name == "updates":
                    interrupts += data.get("__interrupt__", [])
                elif name == "messages":
                    text.append(data[0]["content"])
        pending = [i for i in interrupts if i["id"] not in answered]
        if not pending:
            break
        resume = {}
        for i in pending:
            answered.add(i["id"])
            resume[i["id"]] = run(i["value"], home)
        body = {"command": {"resume": resume}, "context": context}
    print("".join(text))


main()
