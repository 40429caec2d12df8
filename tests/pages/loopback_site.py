"""Small loopback peers for the page tests of the me, facts and publish panes.

loopback_site(folder, https): a scripted web site on 127.0.0.1 - the fake cloud's server without
the backend's routes - for the update server (version file and installer) and a WordPress site.
With https it has a throw-away certificate (site.cert) that the program's curl trusts through
CURL_CA_BUNDLE. Routes: site.reply(method, path, status, body); unknown routes answer 404.

stub_opener(folder): an `xdg-open` that only writes its arguments, one call per line, to
folder/xdg-open.log; put the folder first on the program's PATH so nothing is really opened.
"""
import base64
import pathlib
import ssl
import subprocess

from fake_cloud import FakeCloud


def loopback_site(folder, https=False):
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    context = cert = None
    if https:
        cert, key = folder / "cert.pem", folder / "key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", str(key), "-out", str(cert), "-days", "2", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True, timeout=60)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(str(cert), str(key))
    site = FakeCloud(routes={}, ssl_context=context)
    site.cert = cert
    return site


def basic_auth(request):
    """(user, password) of a request's Basic authorisation, or None."""
    value = request["headers"].get("authorization", "")
    if not value.startswith("Basic "):
        return None
    user, _, password = base64.b64decode(value[6:]).decode().partition(":")
    return user, password


def stub_opener(folder):
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    script = folder / "xdg-open"
    script.write_text('#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s"\n' % (folder / "xdg-open.log"))
    script.chmod(0o755)
    return folder / "xdg-open.log"
