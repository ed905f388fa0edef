#!/usr/bin/env python3
"""A game server's event feed for the launcher's tests: a WebSocket server over TLS (the websockets
package), driven by JSON lines.

    feed_peer.py HOST CERT_FILE KEY_FILE

Reports on stdout, one JSON object per line:
    {"event": "listening", "port": N}
    {"event": "request", "path": P, "user_agent": U, "authorization": A, "sni": NAME_OR_NULL}
    {"event": "closed"}                    a connection ended
    {"event": "done"}                      after each command
Commands on stdin (they act on the newest connection):
    {"op": "text", "data": S}              a text message
    {"op": "binary", "data": S}            a binary message holding S's UTF-8 bytes
    {"op": "raw_text", "hex": H}           a text frame holding exactly these bytes, UTF-8 or not
    {"op": "close", "code": N, "reason": S}  the closing handshake
    {"op": "drop"}                         end the connection without closing it
    {"op": "sync"}                         nothing; "done" shows everything before it was reported
"""
import asyncio
import json
import logging
import ssl
import sys

import websockets

logging.getLogger("websockets").setLevel(logging.CRITICAL)


def report(**fields):
    sys.stdout.write(json.dumps(fields) + "\n")
    sys.stdout.flush()


class Peer:
    def __init__(self):
        self.sni = None
        self.current = None
        self.opened = asyncio.Event()

    def remember_sni(self, sslobj, server_name, context):
        self.sni = server_name

    def process_request(self, path, headers):
        report(event="request", path=path, user_agent=headers.get("User-Agent"),
               authorization=headers.get("Authorization"), sni=self.sni)
        return None  # go on with the handshake

    async def handler(self, ws, path=None):
        self.current = ws
        self.opened.set()
        try:
            await ws.wait_closed()
        finally:
            report(event="closed")

    async def command(self, c):
        op = c["op"]
        if op == "sync":
            return
        await self.opened.wait()
        ws = self.current
        if op == "text":
            await ws.send(c["data"])
        elif op == "binary":
            await ws.send(c["data"].encode())
        elif op == "raw_text":
            await ws.write_frame(True, 1, bytes.fromhex(c["hex"]))
        elif op == "close":
            await ws.close(c["code"], c["reason"])
        elif op == "drop":
            ws.transport.abort()


async def main():
    host, cert, key = sys.argv[1:4]
    peer = Peer()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    context.sni_callback = peer.remember_sni
    server = await websockets.serve(peer.handler, host, 0, ssl=context, process_request=peer.process_request,
                                    ping_interval=None)
    report(event="listening", port=server.sockets[0].getsockname()[1])
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader(limit=1 << 22)  # commands may carry long messages
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while line := await reader.readline():
        await peer.command(json.loads(line))
        report(event="done")


asyncio.run(main())
