"""A loopback fake of the cloud backend (Supabase conventions: /auth/v1 and /rest/v1).

Each route answers with a scripted reply; every request is logged. Tests script replies with
`cloud.reply(method, path, status, body)`; later front-end tests add routes the same way. The page
reaches the fake through VANTOREL_CLOUD_URL (see the `program` fixture). Only 127.0.0.1 is bound.
"""
import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

CORS_HEADERS = {
    "Access-Control-Allow-Origin": "*",
    "Access-Control-Allow-Methods": "GET, POST, PATCH, PUT, DELETE, OPTIONS",
    "Access-Control-Allow-Headers": "apikey, authorization, content-type, prefer, x-client-info",
    "Access-Control-Max-Age": "600",
}

# The backend's routes with the reply each gives until a test scripts another.
DEFAULT_ROUTES = {
    ("POST", "/auth/v1/token"): (400, {"error": "invalid_grant"}),
    ("POST", "/rest/v1/rpc/project_overview"): (200, {}),
    ("GET", "/rest/v1/projects"): (200, []),
    ("PATCH", "/rest/v1/projects"): (204, None),
    ("POST", "/rest/v1/device_samples"): (201, None),
    ("POST", "/rest/v1/rpc/get_platform_selectors"): (200, {"selectors": []}),
    ("POST", "/rest/v1/rpc/app_config"): (200, {"config": {}}),
    ("POST", "/rest/v1/rpc/fetch_crowd_tasks"): (200, []),
    ("POST", "/rest/v1/rpc/create_share"): (200, {}),
    ("GET", "/console"): (200, "<!doctype html><meta charset=utf-8><title>console</title>"
                                "<body style='font:14px sans-serif;padding:24px'><h3>线上工作台（测试）</h3></body>"),
}


class FakeCloud:
    def __init__(self, routes=None, ssl_context=None):
        """routes: the replies to start with (the backend's by default); ssl_context: serve https."""
        self.routes = dict(DEFAULT_ROUTES if routes is None else routes)
        self.log = []  # dicts: method, path, query, headers, body (parsed JSON or text)
        self._lock = threading.Lock()
        self._server = ThreadingHTTPServer(("127.0.0.1", 0), self._handler())
        self._server.daemon_threads = True
        self.scheme = "https" if ssl_context else "http"
        if ssl_context:
            self._server.socket = ssl_context.wrap_socket(self._server.socket, server_side=True)
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    @property
    def base(self):
        return "%s://127.0.0.1:%d" % (self.scheme, self._server.server_address[1])

    def reply(self, method, path, status, body):
        """Scripts the reply of a route (path without query). body: JSON value, text, bytes or None."""
        with self._lock:
            self.routes[(method, path)] = (status, body)

    def requests(self, method=None, path=None):
        with self._lock:
            return [r for r in self.log if (method is None or r["method"] == method)
                    and (path is None or r["path"] == path)]

    def close(self):
        self._server.shutdown()
        self._server.server_close()

    def _handler(self):
        cloud = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _answer(self, status, body):
                if body is None:
                    data, ctype = b"", None
                elif isinstance(body, bytes):
                    data, ctype = body, "application/octet-stream"
                elif isinstance(body, str):
                    data, ctype = body.encode(), "text/html; charset=utf-8"
                else:
                    data, ctype = json.dumps(body, ensure_ascii=False).encode(), "application/json"
                self.send_response(status)
                for k, v in CORS_HEADERS.items():
                    self.send_header(k, v)
                if ctype:
                    self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def _serve(self):
                parts = urlsplit(self.path)
                length = int(self.headers.get("Content-Length") or 0)
                raw = self.rfile.read(length) if length else b""
                if self.command == "OPTIONS":
                    return self._answer(204, None)
                try:
                    body = json.loads(raw) if raw else None
                except ValueError:
                    body = raw.decode("utf-8", "replace")
                with cloud._lock:
                    cloud.log.append({"method": self.command, "path": parts.path, "query": parts.query,
                                      "headers": {k.lower(): v for k, v in self.headers.items()}, "body": body})
                    route = cloud.routes.get((self.command, parts.path))
                if route is None:
                    return self._answer(404, {"message": "no route " + parts.path})
                self._answer(*route)

            do_GET = do_POST = do_PATCH = do_PUT = do_DELETE = do_OPTIONS = _serve

        return Handler
