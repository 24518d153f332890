"""A page of another origin on this machine, served over loopback http for as long as a test
runs: what a frame inside the app shows, or what the window must never show."""
import http.server
import threading


def serve_page(test, title):
    """Serves one small page titled `title` until `test` ends; gives its address."""
    body = f"<!doctype html><title>{title}</title><p>{title}".encode()

    class Page(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    threading.Thread(target=site.serve_forever, daemon=True).start()
    test.addCleanup(site.server_close)
    test.addCleanup(site.shutdown)
    return f"http://127.0.0.1:{site.server_address[1]}/"
