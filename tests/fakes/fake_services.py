#!/usr/bin/env python3
"""Fake maker services for the tests: the backend (plain HTTP) and the hosted authentication
service (HTTPS with a throw-away CA), plus any number of further listeners, plain (GitHub API,
GitHub downloads) or HTTPS (the update host). Standard library only.

Every request is recorded; answers come from scripted rules first, else from a small built-in
simulation (accounts, rotating refresh tokens, PKCE, bearer checks). The control interface is
served under /__fake/ on every listener and is described in README.md.
"""

import argparse
import base64
import hashlib
import http.server
import json
import os
import secrets
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

LOCK = threading.RLock()
HOLD_LIMIT_S = 120  # a held answer is sent after this long even if never released
# Meeting notes requests are told apart from the wiki's requests to /v1/notes by this value.
MEETING_NOTES_MAX_TOKENS = 1600


def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


# -- insights: the language coach (/v1/coach) and day and week summaries (/v1/summarize) ------

# A graded analysis as the coach's model would write it (its filler counts are replaced locally).
DEFAULT_COACH_ANALYSIS = {
    "score": 72,
    "breakdown": {"vocabulary": 70, "grammar": 75, "fluency": 68, "fillers": 60, "variety": 71},
    "summary": "Clear but repetitive.",
    "top_filler_words": [],
    "weak_phrases": [{"phrase": "kind of good", "better": "good"}],
    "actionable_advice": ["Cut 'like' from your next recording. You used it often."],
    "encouragement": "Your sentences are getting tighter.",
    "vocabulary_suggestions": [{"word": "elaborate", "part_of_speech": "verb",
                                "definition": "To explain in more detail.",
                                "example": "Let me elaborate on the plan.",
                                "why": "It replaces a pause with 'uh'."}],
}


def insights_config():
    """Config keys of the insights routes: the chat content each one answers."""
    return {"coach_content": json.dumps(DEFAULT_COACH_ANALYSIS),
            "summary_text": "You planned the week.\n\n- Wrote the plan\n- Sent it"}


def chat_reply(content):
    return {"id": "fake-chat", "object": "chat.completion",
            "choices": [{"index": 0, "message": {"role": "assistant", "content": content},
                         "finish_reason": "stop"}]}


def coach_route(rec):
    return 200, chat_reply(WORLD.config["coach_content"]), None


def summarize_route(rec):
    return 200, chat_reply(WORLD.config["summary_text"]), None


INSIGHTS_ROUTES = {"/v1/coach": coach_route, "/v1/summarize": summarize_route}


class World:
    """Everything the fakes know; guarded by LOCK."""

    def __init__(self):
        self.reset()

    def reset(self):
        for held in getattr(self, "holds", {}).values():
            held.set()  # no answer stays held past a reset
        self.holds = {}  # hold name -> threading.Event, set once released
        self.rules = []
        self.requests = []
        self.users = {}  # email -> {"password", "user_metadata"}
        self.refresh_tokens = {}  # token -> email
        self.access_tokens = {}  # token -> (email, exp)
        self.codes = {}  # auth code -> {"challenge", "email"}
        self.config = {
            "expires_in": 3600,
            "google_email": "google.user@example.com",
            "google_metadata": {"full_name": "Grace Hopper"},
            "google_mode": "code",  # "code", "cancel" (error=access_denied) or "no_email"
            "feedback_daily_limit": 0,  # 0: no limit
            "omit_email": False,  # token replies without user.email
            "notes_title": "Meeting notes",  # the title of simulated meeting notes
            "diarize_segments": None,  # simulated diarization pieces (None: one piece)
        }
        self.config.update(insights_config())
        self.feedback_count = 0


WORLD = World()


def issue_tokens(email, metadata):
    cfg = WORLD.config
    expires_in = int(cfg["expires_in"])
    now = int(time.time())
    payload = {"sub": hashlib.sha256(email.encode()).hexdigest()[:16], "email": email,
               "exp": now + expires_in, "user_metadata": metadata or {}}
    header = b64url(json.dumps({"alg": "HS256", "typ": "JWT"}).encode())
    nonce = secrets.token_hex(4)
    access = header + "." + b64url(json.dumps(payload).encode()) + "." + b64url(nonce.encode())
    refresh = "rt-" + secrets.token_hex(12)
    WORLD.access_tokens[access] = (email, now + expires_in)
    WORLD.refresh_tokens[refresh] = email
    user = {"id": payload["sub"]}
    if not cfg.get("omit_email"):
        user["email"] = email
    return {"access_token": access, "token_type": "bearer", "expires_in": expires_in,
            "refresh_token": refresh, "user": user}


def subset(want, have):
    if isinstance(want, dict):
        return isinstance(have, dict) and all(k in have and subset(v, have[k]) for k, v in want.items())
    return want == have


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    server_version = "fake"
    sys_version = ""

    def log_message(self, fmt, *args):
        if os.environ.get("FAKE_SERVICES_VERBOSE"):
            sys.stderr.write("%s %s\n" % (self.server.name, fmt % args))

    def setup(self):
        # TLS is negotiated here, on the connection's own thread, so a client that never
        # finishes its handshake cannot hold up the accept loop.
        if getattr(self.server, "tls", None) is not None:
            self.request.settimeout(10)
            self.request = self.server.tls.wrap_socket(self.request, server_side=True)
        super().setup()

    # -- plumbing ---------------------------------------------------------------------------

    def _read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _send(self, status, body=b"", headers=None, content_type=None, truncate_to=None):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
            content_type = content_type or "application/json"
        elif isinstance(body, str):
            body = body.encode()
        self.send_response_only(status, None)
        sent = {k.lower() for k in (headers or {})}
        if content_type and "content-type" not in sent:
            self.send_header("Content-Type", content_type)
        for k, v in (headers or {}).items():
            self.send_header(k, str(v))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            # A truncated answer announces the whole length but ends the connection early.
            try:
                self.wfile.write(body if truncate_to is None else body[:int(truncate_to)])
            except OSError:
                self.close_connection = True  # the client gave up (e.g. an answer too large)

    def _send_file(self, status, path, headers, content_type):
        """The bytes of the file at `path` as the body, read and sent piece by piece."""
        with open(path, "rb") as f:
            self.send_response_only(status, None)
            self.send_header("Content-Type", content_type)
            for k, v in headers.items():
                self.send_header(k, str(v))
            self.send_header("Content-Length", str(os.fstat(f.fileno()).st_size))
            self.end_headers()
            if self.command == "HEAD":
                return
            try:
                while piece := f.read(1 << 20):
                    self.wfile.write(piece)
            except OSError:
                self.close_connection = True  # the client gave up (e.g. an answer too large)

    def _handle(self):
        url = urllib.parse.urlsplit(self.path)
        path, query = url.path, url.query
        body = self._read_body()
        if path.startswith("/__fake/"):
            return self._control(path[len("/__fake/"):], urllib.parse.parse_qs(query), body)
        params = {k: v[0] for k, v in urllib.parse.parse_qs(query, keep_blank_values=True).items()}
        headers = {}
        for k, v in self.headers.items():
            k = k.lower()
            headers[k] = headers[k] + ", " + v if k in headers else v
        text = body.decode("utf-8", "replace")
        try:
            body_json = json.loads(text) if text else None
        except ValueError:
            body_json = None
        record = {"listener": self.server.name, "method": self.command, "path": path,
                  "query": query, "params": params, "headers": headers, "body": text,
                  "body_b64": base64.b64encode(body).decode(), "json": body_json,
                  "time": time.time()}
        with LOCK:
            WORLD.requests.append(record)
            rule = self._match(record)
        if rule is not None:
            return self._answer_rule(rule, record)
        status, payload, extra = self._simulate(record)
        self._send(status, payload, extra)

    def _match(self, rec):
        for rule in WORLD.rules:
            if rule.get("times") is not None and rule["times"] <= 0:
                continue
            if rule.get("listener") not in (None, rec["listener"]):
                continue
            if rule.get("method") not in (None, rec["method"]):
                continue
            if rule.get("path") not in (None, rec["path"]):
                continue
            if "params" in rule and not subset(rule["params"], rec["params"]):
                continue
            if "json" in rule and not subset(rule["json"], rec["json"]):
                continue
            if rule.get("times") is not None:
                rule["times"] -= 1
            rule["hits"] = rule.get("hits", 0) + 1
            return dict(rule)
        return None

    def _answer_rule(self, rule, rec):
        if rule.get("hold"):
            with LOCK:
                held = WORLD.holds.setdefault(rule["hold"], threading.Event())
            held.wait(timeout=HOLD_LIMIT_S)
        if rule.get("delay_ms"):
            time.sleep(rule["delay_ms"] / 1000.0)
        if rule.get("require_bearer"):
            with LOCK:
                bearer_ok = self._bearer(rec) is not None
            if not bearer_ok:
                return self._send(401, {"message": "invalid token"})
        if rule.get("simulate"):
            status, payload, extra = self._simulate(rec)
            return self._send(status, payload, extra)
        if rule.get("drop"):
            # Close the connection without any answer.
            self.close_connection = True
            try:
                self.connection.shutdown(2)
            except OSError:
                pass
            return
        body = rule.get("body", "")
        ctype = rule.get("content_type")
        if "body_file" in rule:
            return self._send_file(int(rule.get("status", 200)), rule["body_file"],
                                   rule.get("headers") or {},
                                   ctype or "application/octet-stream")
        if "body_b64" in rule:
            body = base64.b64decode(rule["body_b64"])
            ctype = ctype or "application/octet-stream"
        elif not isinstance(body, str):
            ctype = ctype or "application/json"
            body = json.dumps(body)
        self._send(int(rule.get("status", 200)), body, rule.get("headers") or {}, ctype,
                   rule.get("truncate_to"))

    # -- the built-in services --------------------------------------------------------------

    def _simulate(self, rec):
        with LOCK:
            if rec["listener"] == "auth":
                return self._auth(rec)
            if rec["listener"] == "backend":
                return self._backend(rec)
        return 404, {"message": "not found"}, None

    def _auth(self, rec):
        path, body = rec["path"], rec["json"] if isinstance(rec["json"], dict) else {}
        if path == "/auth/v1/authorize":
            p = rec["params"]
            redirect = p.get("redirect_to", "")
            # Added to the redirect address's own query, which the client may have given.
            redirect += "&" if "?" in redirect else "?"
            mode = WORLD.config["google_mode"]
            if mode == "cancel":
                return 302, b"", {"Location": redirect + "error=access_denied"}
            code = "gc-" + secrets.token_hex(8)
            WORLD.codes[code] = {"challenge": p.get("code_challenge", ""),
                                 "email": WORLD.config["google_email"]}
            return 302, b"", {"Location": redirect + "code=" + code}
        if rec["headers"].get("apikey") is None:
            return 401, {"message": "No API key found in request"}, None
        if path == "/auth/v1/signup" and rec["method"] == "POST":
            email, password = body.get("email"), body.get("password")
            if not email or not password:
                return 422, {"code": 422, "msg": "Signup requires a valid password"}, None
            if email in WORLD.users:
                return 422, {"code": 422, "msg": "User already registered"}, None
            WORLD.users[email] = {"password": password, "user_metadata": body.get("data") or {}}
            return 200, issue_tokens(email, WORLD.users[email]["user_metadata"]), None
        if path == "/auth/v1/token" and rec["method"] == "POST":
            grant = rec["params"].get("grant_type")
            bad = (400, {"error": "invalid_grant", "error_description": "Invalid login credentials"}, None)
            if grant == "password":
                user = WORLD.users.get(body.get("email"))
                if not user or user["password"] != body.get("password"):
                    return bad
                return 200, issue_tokens(body["email"], user["user_metadata"]), None
            if grant == "refresh_token":
                email = WORLD.refresh_tokens.pop(body.get("refresh_token"), None)
                if email is None:
                    return 400, {"error": "invalid_grant",
                                 "error_description": "Invalid Refresh Token: Already Used"}, None
                meta = WORLD.users.get(email, {}).get("user_metadata", {})
                return 200, issue_tokens(email, meta), None
            if grant == "pkce":
                entry = WORLD.codes.pop(body.get("auth_code"), None)
                verifier = body.get("code_verifier") or ""
                if entry is None or b64url(hashlib.sha256(verifier.encode()).digest()) != entry["challenge"]:
                    return 400, {"error": "invalid_grant", "error_description": "invalid flow state"}, None
                email = entry["email"]
                WORLD.users.setdefault(email, {"password": secrets.token_hex(8),
                                               "user_metadata": WORLD.config["google_metadata"]})
                reply = issue_tokens(email, WORLD.users[email]["user_metadata"])
                if WORLD.config["google_mode"] == "no_email":
                    reply["user"].pop("email", None)
                return 200, reply, None
        return 404, {"message": "not found"}, None

    def _bearer(self, rec):
        auth = rec["headers"].get("authorization", "")
        if not auth.startswith("Bearer "):
            return None
        entry = WORLD.access_tokens.get(auth[len("Bearer "):])
        if entry is None or entry[1] < time.time():
            return None
        return entry[0]

    def _backend(self, rec):
        path, method = rec["path"], rec["method"]
        if path == "/app/ping" and method == "POST":
            return 200, {"ok": True}, None
        if path.startswith("/v1/"):
            email = self._bearer(rec)
            if email is None:
                return 401, {"message": "invalid token"}, None
            if path == "/v1/feedback" and method == "POST":
                limit = int(WORLD.config.get("feedback_daily_limit") or 0)
                if limit and WORLD.feedback_count >= limit:
                    return 429, {"message": "daily limit"}, None
                WORLD.feedback_count += 1
                return 200, {"ok": True}, None
            if path == "/v1/notes" and method == "POST" and isinstance(rec["json"], dict) \
                    and rec["json"].get("max_tokens") == MEETING_NOTES_MAX_TOKENS:
                return self._meeting_notes(rec)
            if path == "/v1/diarize" and method == "POST":
                return self._diarize(rec)
            if path in INSIGHTS_ROUTES and method == "POST":
                return INSIGHTS_ROUTES[path](rec)
            if path == "/v1/account" and method == "DELETE":
                WORLD.users.pop(email, None)
                for tok in [t for t, e in WORLD.access_tokens.items() if e[0] == email]:
                    del WORLD.access_tokens[tok]
                return 204, b"", None
        return 404, {"message": "not found"}, None

    # -- meetings: notes and diarization -----------------------------------------------------

    def _meeting_notes(self, rec):
        """A chat reply whose content is notes made from the transcript (the user message)."""
        messages = rec["json"].get("messages") or [{}, {}]
        transcript = (messages[-1].get("content") or "").strip()
        first = transcript.splitlines()[0] if transcript else ""
        notes = {"title": WORLD.config["notes_title"], "tldr": first[:120],
                 "summary": "%d transcript lines." % len(transcript.splitlines()),
                 "key_topics": [{"heading": "Discussion", "points": [first[:60]]}],
                 "action_items": []}
        return 200, {"choices": [{"index": 0, "message": {"role": "assistant",
                                                          "content": json.dumps(notes)}}]}, None

    def _diarize(self, rec):
        """The configured pieces, or one piece telling how much audio arrived."""
        segments = WORLD.config.get("diarize_segments")
        if segments is None:
            size = len(base64.b64decode(rec["body_b64"]))
            segments = [{"t_ms": 0, "speaker": "s1", "text": "%d bytes of audio" % size}]
        return 200, {"segments": segments, "error": None}, None

    # -- control ----------------------------------------------------------------------------

    def _control(self, op, query, body):
        try:
            data = json.loads(body.decode() or "null")
        except ValueError:
            return self._send(400, {"error": "control body is not JSON"})
        with LOCK:
            if op == "reset":
                WORLD.reset()
                return self._send(200, {"ok": True})
            if op == "rules" and self.command == "POST":
                rules = data if isinstance(data, list) else [data]
                WORLD.rules.extend(rules)
                return self._send(200, {"ok": True, "count": len(WORLD.rules)})
            if op == "rules" and self.command == "DELETE":
                WORLD.rules = []
                return self._send(200, {"ok": True})
            if op == "rules":
                return self._send(200, WORLD.rules)
            if op == "requests" and self.command == "DELETE":
                WORLD.requests = []
                return self._send(200, {"ok": True})
            if op == "requests":
                reqs = WORLD.requests
                if "listener" in query:
                    reqs = [r for r in reqs if r["listener"] == query["listener"][0]]
                if "path" in query:
                    reqs = [r for r in reqs if r["path"] == query["path"][0]]
                return self._send(200, reqs)
            if op == "users" and self.command == "POST":
                users = data if isinstance(data, list) else [data]
                for u in users:
                    WORLD.users[u["email"]] = {"password": u.get("password", ""),
                                               "user_metadata": u.get("user_metadata") or {}}
                return self._send(200, {"ok": True})
            if op == "users":
                return self._send(200, sorted(WORLD.users))
            if op == "config" and self.command == "POST":
                WORLD.config.update(data or {})
                return self._send(200, WORLD.config)
            if op == "config":
                return self._send(200, WORLD.config)
            if op == "tokens" and self.command == "POST":
                # Issues a session for a known user without a request being recorded.
                email = (data or {}).get("email")
                meta = WORLD.users.get(email, {}).get("user_metadata", {})
                return self._send(200, issue_tokens(email, meta))
            if op == "release" and self.command == "POST":
                name = (data or {}).get("hold")
                if not isinstance(name, str):
                    return self._send(400, {"error": "release needs {\"hold\": name}"})
                WORLD.holds.setdefault(name, threading.Event()).set()
                return self._send(200, {"ok": True})
            if op == "expire" and self.command == "POST":
                # Makes every access token issued so far invalid (as if the service rejected it).
                WORLD.access_tokens.clear()
                return self._send(200, {"ok": True})
        return self._send(404, {"error": "unknown control operation " + op})

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = _handle


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def make_tls(tls_dir):
    """A throw-away CA and a server certificate for 127.0.0.1/localhost, made with openssl."""
    os.makedirs(tls_dir, exist_ok=True)
    ca_key, ca_pem = os.path.join(tls_dir, "ca.key"), os.path.join(tls_dir, "ca.pem")
    key, csr, pem = (os.path.join(tls_dir, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(tls_dir, "server.ext")
    if os.path.exists(pem) and os.path.exists(ca_pem):
        return pem, key, ca_pem
    run = lambda *a: subprocess.run(a, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_pem,
        "-days", "2", "-subj", "/CN=Dictora Test CA")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
        "-subj", "/CN=127.0.0.1")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
        "-out", pem, "-days", "2", "-extfile", ext)
    return pem, key, ca_pem


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--backend-port", type=int, default=0, help="0 (the default): a free port")
    ap.add_argument("--auth-port", type=int, default=0, help="0 (the default): a free port")
    ap.add_argument("--listen", action="append", default=[],
                    help="extra plain-HTTP listener NAME:PORT (e.g. github_api:0)")
    ap.add_argument("--listen-tls", action="append", default=[],
                    help="extra HTTPS listener NAME:PORT (e.g. updates:0)")
    ap.add_argument("--tls-dir", required=True, help="where the CA and server certificate go")
    ap.add_argument("--ready-file", help="written with the listener ports once all listen")
    args = ap.parse_args()

    pem, key, ca_pem = make_tls(args.tls_dir)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(pem, key)

    listeners = [("backend", args.backend_port, None), ("auth", args.auth_port, ctx)]
    for spec in args.listen:
        name, port = spec.split(":")
        listeners.append((name, int(port), None))
    for spec in args.listen_tls:
        name, port = spec.split(":")
        listeners.append((name, int(port), ctx))
    servers = {}
    for name, port, tls in listeners:
        try:
            srv = Server(("127.0.0.1", port), Handler)
        except OSError as e:
            sys.stderr.write("fake_services: cannot listen on 127.0.0.1:%d (%s)\n" % (port, e))
            return 2
        srv.name = name
        srv.tls = tls
        servers[name] = srv
        threading.Thread(target=srv.serve_forever, daemon=True).start()
    if args.ready_file:
        tmp = args.ready_file + ".tmp"
        with open(tmp, "w") as f:
            json.dump({"ca": ca_pem, "ports": {n: s.server_address[1] for n, s in servers.items()},
                       "tls": sorted(n for n, s in servers.items() if s.tls is not None)}, f)
        os.rename(tmp, args.ready_file)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
