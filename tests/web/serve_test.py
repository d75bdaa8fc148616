#!/usr/bin/env python3
"""The page's server (tools/web/serve.py): isolation headers or none, types, and no way out of its folder."""
import http.client
import os
import subprocess
import sys
import tempfile
import unittest

SERVE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "web", "serve.py")
ISOLATION = ("Cross-Origin-Opener-Policy", "Cross-Origin-Embedder-Policy")


class Served:
    """serve.py on a free port over a folder of a few files, with a secret just outside it."""

    def __init__(self, *flags):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.tmp.name, "dist")
        os.makedirs(os.path.join(self.root, "sub"))
        for name, text in [("index.html", "<!doctype html>"), ("vantorel.js", "postMessage(1)"),
                           ("vantorel-single.wasm", "\0asm"), ("page.css", "body{}"), ("sub/a.json", "{}")]:
            with open(os.path.join(self.root, name), "w") as f:
                f.write(text)
        with open(os.path.join(self.tmp.name, "secret.txt"), "w") as f:
            f.write("outside")
        os.symlink(os.path.join(self.tmp.name, "secret.txt"), os.path.join(self.root, "link.txt"))
        self.proc = subprocess.Popen([sys.executable, SERVE, "--port", "0", "--quiet", "--directory", self.root,
                                      *flags], stdout=subprocess.PIPE, text=True)
        self.banner = self.proc.stdout.readline()
        self.port = int(self.banner.split("http://127.0.0.1:")[1].split("/")[0])

    def get(self, path, method="GET"):
        # http.client sends the path as it stands, so ".." reaches the server unresolved.
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        conn.request(method, path)
        response = conn.getresponse()
        body = response.read()
        conn.close()
        return response, body

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()
        self.tmp.cleanup()


class Serving(unittest.TestCase):
    def serve(self, *flags):
        served = Served(*flags)
        self.addCleanup(served.close)
        return served

    def test_isolated_by_default_and_plain_without(self):
        for flags, isolated in [((), True), (("--no-isolation",), False)]:
            served = self.serve(*flags)
            self.assertIn("127.0.0.1", served.banner)
            for path in ["/", "/vantorel.js", "/vantorel-single.wasm"]:
                response, _ = served.get(path)
                self.assertEqual(response.status, 200, path)
                for header in ISOLATION:
                    self.assertEqual(response.getheader(header) is not None, isolated, (flags, path, header))
            response, _ = served.get("/")
            if isolated:
                self.assertEqual(response.getheader("Cross-Origin-Opener-Policy"), "same-origin")
                self.assertEqual(response.getheader("Cross-Origin-Embedder-Policy"), "require-corp")

    def test_types_a_browser_insists_on(self):
        served = self.serve()
        for path, kind in [("/", "text/html"), ("/vantorel.js", "text/javascript"),
                           ("/vantorel-single.wasm", "application/wasm"), ("/page.css", "text/css"),
                           ("/sub/a.json", "application/json")]:
            response, _ = served.get(path)
            self.assertEqual(response.getheader("Content-Type").split(";")[0], kind, path)

    def test_nothing_outside_the_folder(self):
        # Any ".." is refused (a browser resolves them before it asks), and so is a link out.
        served = self.serve()
        for path in ["/../secret.txt", "/sub/../../secret.txt", "/%2e%2e/secret.txt", "/sub/%2E%2E/%2e%2e/secret.txt",
                     "/..%2fsecret.txt", "/link.txt", "/sub/../vantorel.js", "/%00", "/missing.js"]:
            response, body = served.get(path)
            self.assertEqual(response.status, 404, path)
            self.assertNotIn(b"outside", body, path)

    def test_refuses_a_folder_with_no_page(self):
        with tempfile.TemporaryDirectory() as empty:
            run = subprocess.run([sys.executable, SERVE, "--port", "0", "--directory", empty],
                                 capture_output=True, text=True, timeout=30)
        self.assertEqual(run.returncode, 1)
        self.assertIn("no index.html", run.stderr)


if __name__ == "__main__":
    unittest.main()
