"""A Chromium typing target for tests: a loopback page with one focused textarea, shown by
Debian's chromium in an app window.
    python3 chromium_textarea.py <window name> <output file>
The page posts the textarea's whole value after every input; it is written to <output file>
(through a temporary file and a rename). The first post waits until the page has the keyboard
focus, as keys sent to the window before then are lost, so the file exists once the page takes
keys. The browser is ended when this script is."""
import html
import http.server
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>{title}</title></head>
<body style="margin:0"><textarea id="t" style="width:100%;height:95vh" autofocus></textarea>
<script>
const t = document.getElementById('t');
let sending = false, dirty = false;
function send() {{
  if (sending) {{ dirty = true; return; }}
  sending = true; dirty = false;
  fetch('/text', {{method: 'POST', body: t.value}}).finally(() => {{
    sending = false; if (dirty) send();
  }});
}}
t.addEventListener('input', send);
t.focus();
if (document.hasFocus()) send(); else window.addEventListener('focus', send, {{once: true}});
</script></body></html>"""


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: chromium_textarea.py <window name> <output file>")
    title, output = sys.argv[1], sys.argv[2]
    page = PAGE.format(title=html.escape(title)).encode()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(page)))
            self.end_headers()
            self.wfile.write(page)

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
            with open(output + ".tmp", "wb") as f:
                f.write(body)
            os.replace(output + ".tmp", output)
            self.send_response(204)
            self.end_headers()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    profile = tempfile.mkdtemp(prefix="dictora-chromium.")
    browser = subprocess.Popen(
        ["chromium", f"--app=http://127.0.0.1:{server.server_port}/", "--no-sandbox",
         "--no-first-run", "--disable-background-networking", "--disable-component-update",
         "--disable-sync", "--disable-gpu", "--password-store=basic",
         f"--user-data-dir={profile}", "--window-size=500,300"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)

    def stop(*_):
        try:
            os.killpg(browser.pid, signal.SIGTERM)
            browser.wait(timeout=10)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            try:
                os.killpg(browser.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(profile, ignore_errors=True)
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    browser.wait()
    stop()


if __name__ == "__main__":
    main()
