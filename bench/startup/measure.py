#!/usr/bin/env python3
"""measure.py MODE COMMAND...: starts COMMAND and prints the seconds from its
start to its first sign of life, and the seconds its main thread ran on a
processor until then (which load on the machine barely changes), then ends it.
MODE "post": the first POST reaching the service address of the end-to-end
program (127.86.51.7:8731), which this script serves itself.
MODE "shown": the line "shown" on COMMAND's standard output."""
import http.server
import socketserver
import subprocess
import sys
import threading
import time

mode, command = sys.argv[1], sys.argv[2:]
arrived = threading.Event()
stamp = {}


class Service(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        stamp.setdefault("t", time.monotonic())
        arrived.set()
        length = int(self.headers.get("Content-Length", 0))
        self.rfile.read(length)
        body = b'{"DownloadUrl":"http://127.0.0.1:1/x.zip","DownloadFileName":"x.zip"}'
        try:
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        except OSError:
            pass  # the program was already ended

    def log_message(self, *args):
        pass


def main_thread_cpu(pid):
    """Seconds on a processor of the main thread, read once it waits (the
    kernel adds up a running thread's time only at its next tick)."""
    for _ in range(500):
        with open(f"/proc/{pid}/task/{pid}/stat") as stat:
            if stat.read().rsplit(")", 1)[1].split()[0] != "R":
                break
        time.sleep(0.001)
    with open(f"/proc/{pid}/task/{pid}/schedstat") as schedstat:
        return int(schedstat.read().split()[0]) / 1e9


server = None
if mode == "post":
    socketserver.TCPServer.allow_reuse_address = True
    # The end-to-end tests serve the same address: wait for it to be free.
    for attempt in range(600):
        try:
            server = socketserver.TCPServer(("127.86.51.7", 8731), Service)
            break
        except OSError:
            if attempt == 599:
                raise
            time.sleep(0.1)
    threading.Thread(target=server.serve_forever, daemon=True).start()

start = time.monotonic()
process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
try:
    if mode == "post":
        if not arrived.wait(60):
            sys.exit(f"no request from {' '.join(command)}")
        elapsed = stamp["t"] - start
        cpu = main_thread_cpu(process.pid)
    else:
        line = process.stdout.readline()
        if line.strip() != b"shown":
            sys.exit(f"{' '.join(command)} did not show")
        elapsed = time.monotonic() - start
        cpu = main_thread_cpu(process.pid)
finally:
    process.terminate()
    process.wait()
    if server:
        server.shutdown()
        server.server_close()
print(f"{elapsed:.4f} {cpu:.4f}")
