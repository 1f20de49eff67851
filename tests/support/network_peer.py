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
import os
import socket
import sys
import threading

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
    except OSError:
        pass
    finally:
        connection.close()


while True:
    connection, _ = server.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
