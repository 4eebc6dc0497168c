#!/usr/bin/python3
"""A loopback ingest service for the sync-once tests: answers every POST with 202 and "{}", and
writes each request's body, gunzipped, to <folder>/<n>.json (n from 1) and its secret header to
<folder>/<n>.secret. HTTPS with the given certificate and key, else plain HTTP.

    ingest_host.py <folder> <port file> [<cert.pem> <key.pem>]
"""
import gzip
import http.server
import os
import ssl
import sys
import threading

folder, port_file = sys.argv[1:3]
tls = sys.argv[3:5]
lock = threading.Lock()
count = 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        global count
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with lock:
            count += 1
            n = count
        with open(os.path.join(folder, f"{n}.json"), "wb") as f:
            f.write(gzip.decompress(body))
        with open(os.path.join(folder, f"{n}.secret"), "w") as f:
            f.write(self.headers.get("X-Wendlow-Collector-Secret", ""))
        answer = b"{}"
        self.send_response(202)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
if tls:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(*tls)
    server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
