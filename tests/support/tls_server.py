#!/usr/bin/env python3
# Loopback HTTPS server for the HTTPS client's tests and benchmark: makes its certificates,
# serves fixed routes on 127.0.0.1, logs each request, and ends itself after a bounded time.
#
# Usage: tls_server.py --dir DIR --hosts h1,h2,... [--lifetime SECONDS]
# Writes DIR/ca.pem (the certificate clients should trust, for every host given),
# DIR/untrusted.pem (the same hosts, signed by nobody the clients trust) and DIR/requests.log
# (one line per request: time, path, Host, User-Agent, tab-separated). Prints
# "ports <trusted> <untrusted> <stall>" once all three listen; the stall port accepts
# connections and never answers. Ends when standard input closes or the lifetime is over.
#
# Routes (every answer closes its connection):
#   /x, /hello            200 with a short body
#   /chain/N              N > 0: 302 to https://<host N mod count>/chain/N-1 over the hosts
#                         not ending in ".invalid"; /chain/0: 200
#   /relative             302 with "Location: /x"
#   /foreign              302 to https://evil.invalid/x
#   /nolocation           302 without a Location
#   /longlocation/N       302 to an address of N bytes: https://<first host>/x?aaa...
#   /status/N             status N with a body
#   /bytes/N              200 with N bytes of "abc...z" repeated
#   /gzip                 200 with a gzip body and "Content-Encoding: gzip"
#   /slow/COUNT/MS        200 chunked: COUNT chunks of 1000 bytes, MS milliseconds apart
#   /short                Content-Length 1000, then 500 bytes and a clean close
#   /brokenchunk          200 chunked with a malformed chunk size, then a close
#   /stall                reads the request, never answers
#   /stallbody            200 with Content-Length 1000, 100 bytes, then silence
import argparse
import gzip
import http.server
import os
import socket
import ssl
import subprocess
import sys
import threading
import time

PATTERN = bytes(range(ord('a'), ord('z') + 1))
BLOCK = PATTERN * (1 << 16)  # 1.6 MiB, whole periods, so every block continues the pattern
STALL_SECONDS = 60
log_lock = threading.Lock()


def make_cert(folder, name, hosts):
    key = os.path.join(folder, name + '.key')
    cert = os.path.join(folder, name + '.pem')
    subprocess.run(['openssl', 'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
                    '-nodes', '-keyout', key, '-out', cert, '-days', '2', '-subj', '/CN=' + hosts[0],
                    '-addext', 'subjectAltName=' + ','.join('DNS:' + h for h in hosts)],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def answer(self, status, body=b'', headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header('Content-Length', str(len(body)))
        self.send_header('Connection', 'close')
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, location):
        headers = [('Location', location)] if location is not None else []
        self.answer(302, b'moved\n', headers)

    def head_only(self, status, headers):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header('Connection', 'close')
        self.end_headers()

    def do_GET(self):
        self.close_connection = True
        with log_lock, open(self.server.log_path, 'a') as log:
            log.write('%.3f\t%s\t%s\t%s\n' % (time.time(), self.path, self.headers.get('Host', ''),
                                               self.headers.get('User-Agent', '')))
        parts = self.path.split('?')[0].strip('/').split('/')
        route, args = parts[0], parts[1:]
        hosts = [h for h in self.server.hosts if not h.endswith('.invalid')]
        if route in ('x', 'hello'):
            self.answer(200, b'hello from the test server\n')
        elif route == 'chain' and args:
            n = int(args[0])
            if n == 0:
                self.answer(200, b'end of the chain\n')
            else:
                self.redirect('https://%s/chain/%d' % (hosts[n % len(hosts)], n - 1))
        elif route == 'relative':
            self.redirect('/x')
        elif route == 'foreign':
            self.redirect('https://evil.invalid/x')
        elif route == 'nolocation':
            self.redirect(None)
        elif route == 'longlocation' and args:
            start = 'https://%s/x?' % hosts[0]
            self.redirect(start + 'a' * (int(args[0]) - len(start)))
        elif route == 'status' and args:
            self.answer(int(args[0]), b'an error page that no sink should see\n')
        elif route == 'bytes' and args:
            left = int(args[0])
            self.head_only(200, [('Content-Length', str(left))])
            while left > 0:
                piece = BLOCK if left >= len(BLOCK) else BLOCK[:left]
                self.wfile.write(piece)
                left -= len(piece)
        elif route == 'gzip':
            self.answer(200, gzip.compress(b'squeezed ' * 100), [('Content-Encoding', 'gzip')])
        elif route == 'slow' and len(args) == 2:
            self.head_only(200, [('Transfer-Encoding', 'chunked')])
            for i in range(int(args[0])):
                if i:
                    time.sleep(int(args[1]) / 1000.0)
                self.wfile.write(b'3e8\r\n' + PATTERN * 38 + PATTERN[:12] + b'\r\n')
            self.wfile.write(b'0\r\n\r\n')
        elif route == 'short':
            self.head_only(200, [('Content-Length', '1000')])
            self.wfile.write(b'a' * 500)
        elif route == 'brokenchunk':
            self.head_only(200, [('Transfer-Encoding', 'chunked')])
            self.wfile.write(b'10\r\n' + b'b' * 16 + b'\r\nzz\r\n')
        elif route == 'stall':
            time.sleep(STALL_SECONDS)
        elif route == 'stallbody':
            self.head_only(200, [('Content-Length', '1000')])
            self.wfile.write(b'c' * 100)
            self.wfile.flush()
            time.sleep(STALL_SECONDS)
        else:
            self.answer(404, b'no such route\n')


class TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, context, hosts, log_path):
        super().__init__(('127.0.0.1', 0), Handler)
        self.context, self.hosts, self.log_path = context, hosts, log_path

    # The handshake runs in the connection's own thread, so one slow client holds up no other.
    def finish_request(self, request, client_address):
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
            tls.unwrap()  # close_notify: a short body ends cleanly, so only its length is wrong
        except (ssl.SSLError, OSError, ValueError):
            pass
        finally:
            tls.close()


def stall_forever(listener):
    held = []
    while True:
        connection, _ = listener.accept()
        held.append(connection)  # never read, never closed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--dir', required=True)
    parser.add_argument('--hosts', required=True)
    parser.add_argument('--lifetime', type=float, default=300)
    options = parser.parse_args()
    hosts = [h for h in options.hosts.split(',') if h]
    log_path = os.path.join(options.dir, 'requests.log')
    open(log_path, 'w').close()
    trusted = TlsServer(make_cert(options.dir, 'ca', hosts), hosts, log_path)
    untrusted = TlsServer(make_cert(options.dir, 'untrusted', hosts), hosts, log_path)
    stall = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    stall.bind(('127.0.0.1', 0))
    stall.listen(64)
    for target, arg in ((trusted.serve_forever, None), (untrusted.serve_forever, None), (stall_forever, stall)):
        threading.Thread(target=target, args=(arg,) if arg else (), daemon=True).start()
    threading.Timer(options.lifetime, lambda: os._exit(0)).start()
    sys.stdout.write('ports %d %d %d\n' % (trusted.server_address[1], untrusted.server_address[1],
                                           stall.getsockname()[1]))
    sys.stdout.flush()
    sys.stdin.buffer.read()  # the parent closed our input, or went away
    os._exit(0)


if __name__ == '__main__':
    main()
