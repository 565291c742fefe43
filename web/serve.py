"""Serves the web build's folder: its files only, each file X as X.gz where
that lies beside it and the browser takes gzip, over HTTP or HTTPS.

python3 serve.py --directory SITE [--listen ADDRESS] [--port PORT] [--cert FILE --key FILE]
"""
import argparse
import http.server
import os
import ssl
import sys
import urllib.parse

TYPES = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.json': 'application/json',
    '.wasm': 'application/wasm',
    '.png': 'image/png',
    '.webmanifest': 'application/manifest+json',
    '.dat': 'application/octet-stream',
    '.txt': 'text/plain; charset=utf-8',
}

HEADERS = {
    'X-Content-Type-Options': 'nosniff',
    'Referrer-Policy': 'no-referrer',
    # Every file is checked again at each use, so a new build reaches the
    # devices the next time they look (the service worker keeps them offline).
    'Cache-Control': 'no-cache',
}


def site_files(root):
    """The folder's files, read once: a request never names a path of its own."""
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            files['/' + os.path.relpath(path, root).replace(os.sep, '/')] = path
    return files


def takes_gzip(accept_encoding):
    """Whether an Accept-Encoding header takes gzip (a q of 0 refuses it)."""
    for part in accept_encoding.split(','):
        coding, _, params = part.strip().partition(';')
        if coding.strip().lower() not in ('gzip', '*'):
            continue
        quality = 1.0
        for param in params.split(';'):
            key, _, value = param.strip().partition('=')
            if key.strip() == 'q':
                try:
                    quality = float(value)
                except ValueError:
                    quality = 0.0
        return quality > 0
    return False


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = 'drills-serve'
    sys_version = ''
    files = {}

    def send_file(self, head):
        path = urllib.parse.urlsplit(self.path).path
        name = urllib.parse.unquote(path)
        if name.endswith('/'):
            name += 'index.html'
        if name.endswith('.gz') or name not in self.files:
            self.send_error(404)
            return
        file = self.files[name]
        encoding = None
        if takes_gzip(self.headers.get('Accept-Encoding', '')) and name + '.gz' in self.files:
            file = self.files[name + '.gz']
            encoding = 'gzip'
        try:
            with open(file, 'rb') as f:
                body = f.read()
        except OSError:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header('Content-Type', TYPES.get(os.path.splitext(name)[1], 'application/octet-stream'))
        self.send_header('Content-Length', str(len(body)))
        self.send_header('Vary', 'Accept-Encoding')
        if encoding:
            self.send_header('Content-Encoding', encoding)
        for key, value in HEADERS.items():
            self.send_header(key, value)
        self.end_headers()
        if not head:
            self.wfile.write(body)

    def do_GET(self):
        self.send_file(False)

    def do_HEAD(self):
        self.send_file(True)

    def log_message(self, format, *args):
        # Which file was asked for, and the answer; no addresses, no query
        # strings.
        sys.stderr.write('%s %s\n' % (self.command, urllib.parse.urlsplit(self.path).path))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--directory', required=True)
    parser.add_argument('--listen', default='127.0.0.1')
    parser.add_argument('--port', type=int, default=8000)
    parser.add_argument('--cert')
    parser.add_argument('--key')
    args = parser.parse_args()
    if bool(args.cert) != bool(args.key):
        parser.error('--cert and --key go together')
    Handler.files = site_files(os.path.abspath(args.directory))
    if '/index.html' not in Handler.files:
        parser.error('no index.html in ' + args.directory)
    family = http.server.ThreadingHTTPServer
    if ':' in args.listen:
        class Server6(http.server.ThreadingHTTPServer):
            address_family = __import__('socket').AF_INET6
        family = Server6
    server = family((args.listen.strip('[]'), args.port), Handler)
    scheme = 'http'
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        scheme = 'https'
    host = '[%s]' % args.listen.strip('[]') if ':' in args.listen else args.listen
    port = server.server_address[1]  # the one the system chose for port 0
    print('serving %s on %s://%s:%d/' % (args.directory, scheme, host, port), file=sys.stderr, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == '__main__':
    main()
