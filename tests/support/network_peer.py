#!/usr/bin/python3
# A network peer that behaves as no good device server or gateway does, on
# 127.0.0.1 at a port it picks: its first line on standard output is the
# port. Each connection is served the same way:
#   silent     accepts and never sends a byte
#   junk       sends bytes that frame nothing, without end
#   negotiate  asks for Telnet options, without end
#   huge       answers every request with an MBAP header of length 65535
#   drop       closes the connection at the first bytes it gets
#   rfc2217 LOG  an RFC 2217 server at 19200 8N1 that takes every setting,
#              writing each command it gets to LOG ("baud 9600", ...)
#   rfc2217-no-parity LOG  the same, but it keeps its line without parity
#   gateway    a Modbus TCP gateway with three nodes: unit 1 gives its
#              identification objects (function 43), unit 2 refuses 43 and
#              gives a server id (function 17), unit 3 refuses both; every
#              other unit is silent behind it (exception 11)
#   queueing   a gateway of the common kind: it serves one request at a time,
#              in turn, and waits 1 s for a silent unit before its exception
#              11; units 1, 4 and 6 answer at once, every other is silent
#   split      the gateway's three nodes, each answer sent in two parts, the
#              second 300 ms after the first
#   other-unit a gateway that answers every request for the next unit up, as
#              one whose unit mapping is off by one does
#   unit-0     a gateway that answers every request for unit 0
#              (the last two take one connection only: a reconnect fails)
import os
import socket
import sys
import threading
import time

mode = sys.argv[1]
log = open(sys.argv[2], "a", buffering=1) if mode.startswith("rfc2217") else None
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 0))
server.listen()
print(server.getsockname()[1], flush=True)

NAMES = {1: "baud", 2: "data_bits", 3: "parity", 4: "stop_bits"}


def rfc2217(connection):
    settings = {1: 19200, 2: 8, 3: 1, 4: 1}
    buffer = b""
    while True:
        data = connection.recv(4096)
        if not data:
            return
        buffer += data.replace(b"\xff\xff", b"\x00")  # doubled 0xFF only in data and values here
        while True:
            start = buffer.find(b"\xff\xfa\x2c")
            end = buffer.find(b"\xff\xf0", start + 3)
            if start < 0 or end < 0:
                break
            body = buffer[start + 3:end]
            buffer = buffer[end + 2:]
            command, value = body[0], int.from_bytes(body[1:], "big")
            if command in NAMES:
                log.write(f"{NAMES[command]} {value}\n")
                if value != 0 and not (command == 3 and mode == "rfc2217-no-parity"):
                    settings[command] = value
                length = 4 if command == 1 else 1
                connection.sendall(b"\xff\xfa\x2c" + bytes([command + 100]) +
                                   settings[command].to_bytes(length, "big") + b"\xff\xf0")


GATEWAY_REGISTERS = {1: [1, 1, 8, 8, 8], 2: [0, 8, 8, 8, 8], 3: [0, 8, 8, 8, 8]}


def gateway_answer(unit, pdu):
    function = pdu[0]
    refused = bytes([function | 0x80, 1])
    if unit not in GATEWAY_REGISTERS:
        return bytes([function | 0x80, 11])
    if function == 4:
        words = GATEWAY_REGISTERS[unit]
        return bytes([4, 10]) + b"".join(w.to_bytes(2, "big") for w in words)
    if function == 43 and unit == 1:
        objects = [b"Acme Gateways", b"GW-1", b"3.1"]
        body = b"".join(bytes([i, len(o)]) + o for i, o in enumerate(objects))
        return bytes([43, 14, pdu[2], 0x01, 0, 0, len(objects)]) + body
    if function == 17 and unit == 2:
        data = b"\x2a\xffPUMP-7"
        return bytes([17, len(data)]) + data
    return refused


QUEUED_REGISTERS = {1: [1, 1, 8, 8, 8], 4: [2, 0, 1, 8, 8], 6: [0, 8, 8, 8, 8]}


def queued_answer(unit, pdu):
    if unit not in QUEUED_REGISTERS:
        time.sleep(1)  # the gateway's own wait for the silent node
        return bytes([pdu[0] | 0x80, 11])
    return bytes([4, 10]) + b"".join(w.to_bytes(2, "big") for w in QUEUED_REGISTERS[unit])


def gateway(connection):
    buffer = b""
    while True:
        data = connection.recv(4096)
        if not data:
            return
        buffer += data
        # One request at a time: the next is read once this one is answered.
        while len(buffer) >= 7 and len(buffer) >= 6 + int.from_bytes(buffer[4:6], "big"):
            length = int.from_bytes(buffer[4:6], "big")
            transaction, unit, pdu = buffer[0:2], buffer[6], buffer[7:6 + length]
            buffer = buffer[6 + length:]
            answer = queued_answer(unit, pdu) if mode == "queueing" else gateway_answer(unit, pdu)
            if mode == "other-unit":
                unit = unit + 1
            elif mode == "unit-0":
                unit = 0
            frame = transaction + b"\x00\x00" + (len(answer) + 1).to_bytes(2, "big") + bytes([unit]) + answer
            if mode == "split":
                connection.sendall(frame[:9])
                time.sleep(0.3)
                frame = frame[9:]
            connection.sendall(frame)


def serve(connection):
    try:
        if mode == "silent":
            while connection.recv(4096):
                pass
        elif mode == "junk":
            noise = bytes(range(1, 255)) * 64
            while True:
                connection.sendall(noise)
        elif mode == "negotiate":
            options = bytes(b for option in range(256) for b in (0xFF, 0xFD, option, 0xFF, 0xFB, option))
            while True:
                connection.sendall(options + b"\xff\xfa\x18" + os.urandom(64).replace(b"\xff", b"") + b"\xff\xf0")
        elif mode == "huge":
            while True:
                request = connection.recv(4096)
                if not request:
                    return
                connection.sendall(request[:4] + b"\xff\xff" + request[6:7])
        elif mode == "drop":
            connection.recv(4096)
        elif mode.startswith("rfc2217"):
            rfc2217(connection)
        elif mode in ("gateway", "queueing", "split", "other-unit", "unit-0"):
            gateway(connection)
    except OSError:
        pass
    finally:
        connection.close()


while True:
    connection, _ = server.accept()
    if mode in ("other-unit", "unit-0"):
        server.close()
        serve(connection)
        break
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
