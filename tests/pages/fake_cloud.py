"""A loopback fake of the cloud backend (Supabase conventions: /auth/v1 and /rest/v1).

Each route answers with a scripted reply; every request is logged. Tests script replies with
`cloud.reply(method, path, status, body)`; later front-end tests add routes the same way. The page
reaches the fake through VANTOREL_CLOUD_URL (see the `program` fixture). Only 127.0.0.1 is bound.
"""
import json
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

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


# A route answered by the fake's tables instead of a scripted reply (see keep_samples, keep_projects).
TABLE = object()

SAMPLES = ("POST", "/rest/v1/device_samples")
PROJECTS_GET = ("GET", "/rest/v1/projects")
PROJECTS_PATCH = ("PATCH", "/rest/v1/projects")


def _eq_filters(query):
    """{column: value} of the PostgREST filters "column=eq.value" of a query."""
    return {k: v[3:] for k, v in parse_qsl(query, keep_blank_values=True) if v.startswith("eq.")}


class FakeCloud:
    def __init__(self, routes=None, ssl_context=None):
        """routes: the replies to start with (the backend's by default); ssl_context: serve https."""
        self.routes = dict(DEFAULT_ROUTES if routes is None else routes)
        self.log = []  # dicts: method, path, query, headers, body (parsed JSON or text)
        self.samples = []  # rows of device_samples kept while keep_samples() is on
        self.projects = []  # rows of projects kept while keep_projects() is on
        self.unique = "sig"
        self.preference_covers = True
        self.delays = {}  # (method, path) -> seconds the reply waits
        self.refuse = {}  # value of the unique column -> (status, body): a batch holding it gets that reply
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

    def keep_samples(self, rows=(), unique="sig", preference_covers=True):
        """device_samples becomes a table (self.samples) with `unique` as its unique column. A batch
        that holds a row already kept is refused whole with 409 ("duplicate key"), unless the request
        asks for "Prefer: resolution=ignore-duplicates" and the preference covers that column (it
        covers only the primary key in the real backend): then only the new rows are added. Rows
        kept so far stay; `rows` are added first."""
        with self._lock:
            self.samples.extend(rows)
            self.unique = unique
            self.preference_covers = preference_covers
            self.routes[SAMPLES] = TABLE

    def keep_projects(self, rows):
        """projects becomes a table: GET filters by the "eq." filters of the query (and limit),
        PATCH sets the body's columns on the rows its filters select."""
        with self._lock:
            self.projects = [dict(r) for r in rows]
            self.routes[PROJECTS_GET] = TABLE
            self.routes[PROJECTS_PATCH] = TABLE

    def _table_reply(self, key, query, headers, body):
        if key == SAMPLES:
            rows = body if isinstance(body, list) else [body]
            held = {r.get(self.unique) for r in self.samples}
            ignore = self.preference_covers and "resolution=ignore-duplicates" in headers.get("prefer", "")
            fresh = []
            for r in rows:  # the first row that fails decides the reply, as in the database
                if r.get(self.unique) in self.refuse:
                    return self.refuse[r.get(self.unique)]
                if r.get(self.unique) in held:
                    if ignore:
                        continue
                    return 409, {"code": "23505", "message": 'duplicate key value violates unique constraint "device_samples_sig_key"'}
                held.add(r.get(self.unique))
                fresh.append(r)
            self.samples.extend(fresh)
            return 201, None
        filters = _eq_filters(query)
        chosen = [p for p in self.projects if all(str(p.get(k)) == v for k, v in filters.items())]
        if key == PROJECTS_PATCH:
            for p in chosen:
                p.update(body or {})
            return 204, None
        limit = dict(parse_qsl(query)).get("limit")
        if limit:
            chosen = chosen[:int(limit)]
        select = dict(parse_qsl(query)).get("select")
        cols = select.split(",") if select else None
        return 200, [{c: p.get(c) for c in cols} if cols else dict(p) for p in chosen]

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
                    if route is TABLE:
                        route = cloud._table_reply((self.command, parts.path), parts.query,
                                                   cloud.log[-1]["headers"], body)
                delay = cloud.delays.get((self.command, parts.path))
                if delay:
                    time.sleep(delay)
                if route is None:
                    return self._answer(404, {"message": "no route " + parts.path})
                self._answer(*route)

            do_GET = do_POST = do_PATCH = do_PUT = do_DELETE = do_OPTIONS = _serve

        return Handler
