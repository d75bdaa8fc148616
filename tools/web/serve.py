#!/usr/bin/env python3
"""Serves the web page and the engine (web/dist/) on this machine.

By default the page is cross-origin isolated (Cross-Origin-Opener-Policy: same-origin and
Cross-Origin-Embedder-Policy: require-corp), so that the browser gives it shared memory and the
engine can search on several threads. With --no-isolation it serves as a plain static host does,
without those headers: the engine then runs its single-thread build.

Usage: python3 tools/web/serve.py [--port N] [--bind ADDRESS] [--no-isolation] [--directory DIR]

--port 0 takes a free port; the first line printed names the address being served.
"""

import argparse
import http.server
import os
import socket
import sys
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_DIRECTORY = os.path.normpath(os.path.join(HERE, "..", "..", "web", "dist"))

# Types a browser insists on: a module or worker script must be JavaScript, and
# WebAssembly.instantiateStreaming needs application/wasm.
MIME_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".mjs": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".json": "application/json",
    ".map": "application/json",
    ".wasm": "application/wasm",
    ".svg": "image/svg+xml",
    ".png": "image/png",
    ".ico": "image/x-icon",
    ".txt": "text/plain; charset=utf-8",
    ".pgn": "application/x-chess-pgn",
    ".gz": "application/gzip",
    ".tgz": "application/gzip",
}

ISOLATION_HEADERS = (
    ("Cross-Origin-Opener-Policy", "same-origin"),
    ("Cross-Origin-Embedder-Policy", "require-corp"),
    ("Cross-Origin-Resource-Policy", "same-origin"),
)


def make_handler(directory, isolated, quiet):
    root = os.path.realpath(directory)

    class Handler(http.server.SimpleHTTPRequestHandler):
        extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, **MIME_TYPES}

        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=root, **kwargs)

        def send_head(self):
            # Refuse any ".." (a browser resolves them before it asks) and anything whose real
            # path lies outside the folder, as a symbolic link leading out would.
            raw = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
            if "\0" in raw or ".." in raw.replace("\\", "/").split("/"):
                self.send_error(404, "File not found")
                return None
            real = os.path.realpath(self.translate_path(self.path))
            if real != root and not real.startswith(root + os.sep):
                self.send_error(404, "File not found")
                return None
            return super().send_head()

        def end_headers(self):
            if isolated:
                for name, value in ISOLATION_HEADERS:
                    self.send_header(name, value)
            # The page and the engine change with every build: always ask again.
            self.send_header("Cache-Control", "no-cache")
            super().end_headers()

        def log_message(self, format, *args):
            if not quiet:
                super().log_message(format, *args)

    return Handler


def main(argv=None):
    parser = argparse.ArgumentParser(description="Serve Vantorel's web page (web/dist/).")
    parser.add_argument("--port", type=int, default=8000, help="port (0: any free one); default 8000")
    parser.add_argument("--bind", default="127.0.0.1", help="address to listen on; default 127.0.0.1")
    parser.add_argument("--no-isolation", action="store_true",
                        help="no COOP/COEP headers, as a plain static host serves")
    parser.add_argument("--directory", default=DEFAULT_DIRECTORY, help="folder to serve; default web/dist")
    parser.add_argument("--quiet", action="store_true", help="do not log requests")
    args = parser.parse_args(argv)

    if not os.path.isfile(os.path.join(args.directory, "index.html")):
        print(f"serve.py: no index.html in {args.directory}: build the page first (make web)",
              file=sys.stderr)
        return 1
    handler = make_handler(args.directory, not args.no_isolation, args.quiet)
    server_class = http.server.ThreadingHTTPServer
    if ":" in args.bind:
        server_class = type("Server6", (http.server.ThreadingHTTPServer,), {"address_family": socket.AF_INET6})
    with server_class((args.bind, args.port), handler) as server:
        host, port = server.server_address[:2]
        shown = f"[{host}]" if ":" in host else host
        mode = "cross-origin isolated" if not args.no_isolation else "without isolation"
        print(f"Serving {args.directory} at http://{shown}:{port}/ ({mode})", flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
