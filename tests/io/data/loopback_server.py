"""A small HTTP server for the address-load tests, on 127.0.0.1 only.

Prints its port on the first line of stdout, serves the files of the folder
given as the first argument and a few misbehaving answers, and ends by itself
after a minute at the latest (each answer is bounded too).
"""
import base64
import http.server
import os
import sys
import threading
import time

ROOT = sys.argv[1]
LIFETIME = 60
ANSWER_LIMIT = 20  # seconds any one answer may take


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive: the body's end is its length, not a closed socket

    def log_message(self, *args):
        pass

    def send_body(self, status, body, ctype="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def file(self, name):
        path = os.path.join(ROOT, os.path.basename(name))
        with open(path, "rb") as f:
            return f.read()

    def do_GET(self):
        path = self.path
        if path.startswith("http://"):  # asked as a proxy: the credentials must come along
            want = "Basic " + base64.b64encode(b"quel:mar").decode()
            if self.headers.get("Proxy-Authorization") != want:
                self.send_body(407, b"proxy authentication required", "text/plain")
                return
            path = "/" + path.split("/", 3)[3]
        if path.startswith("/file/"):
            self.send_body(200, self.file(path[6:]), "image/png")
        elif path.startswith("/status404/"):
            self.send_body(404, self.file(path[11:]), "image/png")  # an image, but an error
        elif path == "/missing":
            self.send_body(404, b"<html><body>Not Found</body></html>", "text/html")
        elif path.startswith("/redirect/"):
            self.send_response(302)
            self.send_header("Location", "/file/" + path[10:])
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/endless":
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.send_header("Connection", "close")
            self.end_headers()
            block = b"\x89PNG" + b"\0" * 65532
            end = time.time() + ANSWER_LIMIT
            try:
                while time.time() < end:
                    self.wfile.write(block)
            except OSError:
                pass
            self.close_connection = True
        elif path == "/trickle":
            self.send_response(200)
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            end = time.time() + ANSWER_LIMIT
            try:
                while time.time() < end:
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(0.05)
            except OSError:
                pass
            self.close_connection = True
        elif path == "/slow":
            time.sleep(ANSWER_LIMIT)
            self.close_connection = True
        else:
            self.send_body(404, b"unknown", "text/plain")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    threading.Timer(LIFETIME, lambda: os._exit(0)).start()
    server.serve_forever()


main()
