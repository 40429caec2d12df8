#!/usr/bin/env python3
"""A scripted web site on 127.0.0.1 for the request-runner, updater and WordPress tests.

Routes come from a JSON file that is read again for every request, so a test can change them
between calls: {"/path": {"status": 200, "body": "text", "body_size": n, "body_file": path,
"headers": {...}, "delay": seconds, "cut_at": n}}; with cut_at the connection closes after n
bytes of the body although Content-Length announced all of it. The query is not part of the match. Unknown paths get 404
with an empty body. Every request is logged before it is answered, one JSON line each:
{"method", "target", "path", "headers" (lower-case names), "body_b64"}.
"""
import argparse
import base64
import http.server
import json
import os
import ssl
import time
import urllib.parse


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--routes", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    opts = ap.parse_args()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def handle_any(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            path = urllib.parse.urlsplit(self.path).path
            entry = {
                "method": self.command,
                "target": self.path,
                "path": path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body_b64": base64.b64encode(body).decode(),
            }
            with open(opts.log, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")
            try:
                with open(opts.routes, encoding="utf-8") as f:
                    routes = json.load(f)
            except (OSError, ValueError):
                routes = {}
            route = routes.get(path, {"status": 404})
            if route.get("delay"):
                time.sleep(route["delay"])
            if "body_file" in route:
                with open(route["body_file"], "rb") as f:
                    payload = f.read()
            elif "body_size" in route:
                payload = b"x" * route["body_size"]
            else:
                payload = route.get("body", "").encode("utf-8", "surrogateescape")
            self.send_response(route.get("status", 200))
            for name, value in route.get("headers", {}).items():
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(payload)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(payload[: route.get("cut_at", len(payload))])

        do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = handle_any

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if opts.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(opts.cert, opts.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    tmp = opts.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, opts.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
