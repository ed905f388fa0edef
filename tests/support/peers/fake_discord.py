#!/usr/bin/env python3
"""A stand-in for the Discord desktop client's local IPC socket, for the launcher's tests.

Written from the protocol alone: frames are a little-endian u32 opcode and u32 length followed by a
JSON payload; opcodes 0 handshake, 1 frame, 2 close, 3 ping, 4 pong. It checks every frame it gets
and answers as the test tells it.

    fake_discord.py SOCKET_PATH CLIENT_ID PID

Commands arrive on stdin, one JSON object per line:
    {"op": "listen"}                      create the socket; answers {"event": "listening"}
    {"op": "ready", "send": false}        whether READY follows a handshake (default true)
    {"op": "activity", "mode": M}         how SET_ACTIVITY is answered from now on: "echo" (the
                                          activity as Discord would confirm it, the default),
                                          "null" (data null), "error" (an ERROR reply), "silent"
    {"op": "drop"}                        close the current connection; answers {"event": "dropped"}
    {"op": "ping"}                        send a PING; the pong is checked
    {"op": "error_event"}                 send an ERROR event that answers no call
Reports go to stdout, one JSON object per line; each command ends with {"event": "done"}:
    {"event": "connected"}, {"event": "disconnected"},
    {"event": "frame", "opcode": N, "json": PAYLOAD}   every frame received that passed the checks
    {"event": "violation", "what": TEXT}               a frame that broke the protocol
"""
import asyncio
import json
import os
import struct
import sys

HANDSHAKE, FRAME, CLOSE, PING, PONG = range(5)
ACTIVITY_EVENTS = {"ACTIVITY_JOIN", "ACTIVITY_SPECTATE", "ACTIVITY_JOIN_REQUEST"}


def report(**fields):
    sys.stdout.write(json.dumps(fields) + "\n")
    sys.stdout.flush()


def frame(opcode, payload):
    data = json.dumps(payload).encode()
    return struct.pack("<II", opcode, len(data)) + data


class Fake:
    def __init__(self, path, client_id, pid):
        self.path = path
        self.client_id = client_id
        self.pid = pid
        self.send_ready = True
        self.activity_mode = "echo"
        self.writer = None
        self.ping_payload = None
        self.server = None

    def violation(self, what):
        report(event="violation", what=what)

    async def serve(self, reader, writer):
        if self.writer is not None:
            self.violation("a second connection while one is open")
        self.writer = writer
        report(event="connected")
        nonces = set()
        handshaken = False
        try:
            while True:
                head = await reader.readexactly(8)
                opcode, length = struct.unpack("<II", head)
                body = await reader.readexactly(length)
                try:
                    payload = json.loads(body.decode("utf-8"))
                except (UnicodeDecodeError, json.JSONDecodeError) as e:
                    self.violation(f"payload is not JSON: {e}")
                    continue
                if not isinstance(payload, dict):
                    self.violation("payload is not an object")
                    continue
                if not handshaken:
                    if opcode != HANDSHAKE:
                        self.violation(f"first frame has opcode {opcode}")
                    elif payload != {"v": 1, "client_id": self.client_id}:
                        self.violation(f"handshake {payload}")
                    handshaken = True
                    if self.send_ready:
                        writer.write(frame(FRAME, {
                            "cmd": "DISPATCH", "evt": "READY", "nonce": None,
                            "data": {"v": 1, "user": {"id": "1", "username": "tester"}},
                        }))
                    report(event="frame", opcode=opcode, json=payload)
                    continue
                if opcode == FRAME:
                    if not self.check_command(payload, nonces):
                        continue
                    # Answer first: once the test sees the report, nothing more is written.
                    self.answer(writer, payload)
                    report(event="frame", opcode=opcode, json=payload)
                elif opcode == PONG:
                    if payload != self.ping_payload:
                        self.violation(f"pong {payload} for ping {self.ping_payload}")
                    report(event="frame", opcode=opcode, json=payload)
                elif opcode == CLOSE:
                    report(event="frame", opcode=opcode, json=payload)
                else:
                    self.violation(f"unexpected opcode {opcode}")
                try:
                    await writer.drain()
                except ConnectionError:
                    pass  # the launcher went away; what it sent before is still read
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        finally:
            if self.writer is writer:
                self.writer = None
            writer.close()
            report(event="disconnected")

    def check_command(self, payload, nonces):
        nonce = payload.get("nonce")
        if not isinstance(nonce, str) or not nonce or nonce in nonces:
            self.violation(f"nonce missing or reused: {payload}")
            return False
        nonces.add(nonce)
        cmd = payload.get("cmd")
        args = payload.get("args")
        if cmd == "SET_ACTIVITY":
            if not isinstance(args, dict) or args.get("pid") != self.pid:
                self.violation(f"SET_ACTIVITY without our pid: {payload}")
                return False
        elif cmd == "SUBSCRIBE":
            if payload.get("evt") not in ACTIVITY_EVENTS:
                self.violation(f"subscription to {payload.get('evt')}")
                return False
        else:
            self.violation(f"unknown command {cmd}")
            return False
        return True

    def answer(self, writer, payload):
        cmd, nonce = payload["cmd"], payload["nonce"]
        if cmd == "SUBSCRIBE":
            writer.write(frame(FRAME, {"cmd": cmd, "evt": None, "nonce": nonce, "data": {"evt": payload["evt"]}}))
            return
        activity = payload["args"].get("activity")
        if self.activity_mode == "silent":
            return
        if self.activity_mode == "error":
            writer.write(frame(FRAME, {"cmd": cmd, "evt": "ERROR", "nonce": nonce,
                                       "data": {"code": 4000, "message": "child \"activity\" fails"}}))
            return
        data = None
        if activity is not None and self.activity_mode == "echo":
            data = dict(activity)
            data.update(name="Tervane", application_id=self.client_id, type=0)
            if "buttons" in activity:
                data["buttons"] = [b["label"] for b in activity["buttons"]]
                data["metadata"] = {"button_urls": [b["url"] for b in activity["buttons"]]}
        writer.write(frame(FRAME, {"cmd": cmd, "evt": None, "nonce": nonce, "data": data}))

    async def command(self, line):
        c = json.loads(line)
        op = c["op"]
        if op == "listen":
            if os.path.exists(self.path):
                os.unlink(self.path)
            self.server = await asyncio.start_unix_server(self.serve, path=self.path)
            report(event="listening")
        elif op == "ready":
            self.send_ready = c["send"]
        elif op == "activity":
            self.activity_mode = c["mode"]
        elif op == "drop":
            if self.writer is not None:
                self.writer.transport.abort()
            report(event="dropped")
        elif op == "ping":
            self.ping_payload = {"probe": 7}
            self.writer.write(frame(PING, self.ping_payload))
        elif op == "error_event":
            self.writer.write(frame(FRAME, {"cmd": "DISPATCH", "evt": "ERROR", "nonce": None,
                                            "data": {"code": 1000, "message": "something went wrong"}}))


async def main():
    fake = Fake(sys.argv[1], sys.argv[2], int(sys.argv[3]))
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while line := await reader.readline():
        await fake.command(line)
        report(event="done")


asyncio.run(main())
