"""An SMTP server on the loopback address that accepts every message and
keeps it, for the tests of the outgoing hand-off.

    sink = SmtpSink()          # listens on 127.0.0.1, a free port
    sink.port                  # the port to give the client
    sink.messages              # list of Delivery(mail_from, rcpt_to, data)
    sink.close()

`data` is the message as it crossed the wire: CR LF line ends, the dot
stuffing undone, without the final "." line. The server speaks plain
SMTP/ESMTP without authentication or TLS, which is all the clients under
test are set up to use.
"""

import collections
import socketserver
import threading

Delivery = collections.namedtuple("Delivery", "mail_from rcpt_to data")


def _address(arg):
    # "FROM:<a@b> SIZE=12" -> "a@b"
    arg = arg.split(":", 1)[1].strip()
    if arg.startswith("<"):
        return arg[1:arg.index(">")]
    return arg.split()[0] if arg else ""


class _Session(socketserver.StreamRequestHandler):
    def reply(self, line):
        self.wfile.write(line.encode("ascii") + b"\r\n")
        self.wfile.flush()

    def handle(self):
        sink = self.server.sink
        self.reply("220 sink.test ESMTP ready")
        mail_from, rcpt_to = None, []
        while True:
            line = self.rfile.readline()
            if not line:
                return
            command = line.decode("ascii", "replace").rstrip("\r\n")
            verb = command[:4].upper()
            if verb == "EHLO":
                self.wfile.write(b"250-sink.test\r\n250-8BITMIME\r\n250 SIZE 10000000\r\n")
                self.wfile.flush()
            elif verb == "HELO":
                self.reply("250 sink.test")
            elif verb == "MAIL":
                mail_from, rcpt_to = _address(command), []
                self.reply("250 OK")
            elif verb == "RCPT":
                if mail_from is None:
                    self.reply("503 MAIL first")
                    continue
                rcpt_to.append(_address(command))
                self.reply("250 OK")
            elif verb == "DATA":
                if not rcpt_to:
                    self.reply("503 RCPT first")
                    continue
                self.reply("354 End data with <CR><LF>.<CR><LF>")
                data = bytearray()
                while True:
                    chunk = self.rfile.readline()
                    if not chunk:
                        return
                    if chunk == b".\r\n":
                        break
                    if chunk.startswith(b"."):
                        chunk = chunk[1:]
                    data += chunk
                with sink.lock:
                    sink.messages.append(Delivery(mail_from, list(rcpt_to), bytes(data)))
                mail_from, rcpt_to = None, []
                self.reply("250 OK queued")
            elif verb == "RSET":
                mail_from, rcpt_to = None, []
                self.reply("250 OK")
            elif verb == "NOOP":
                self.reply("250 OK")
            elif verb == "QUIT":
                self.reply("221 Bye")
                return
            else:
                self.reply("502 Command not implemented")


class _Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


class SmtpSink:
    def __init__(self):
        self.messages = []
        self.lock = threading.Lock()
        self._server = _Server(("127.0.0.1", 0), _Session)
        self._server.sink = self
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def close(self):
        self._server.shutdown()
        self._server.server_close()


class ClosedPort:
    """A loopback port where nothing answers: bound, never listening, so a
    client is refused at once and no other server can take the port while
    this object lives."""

    def __init__(self):
        import socket
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._socket.bind(("127.0.0.1", 0))
        self.port = self._socket.getsockname()[1]

    def close(self):
        self._socket.close()
