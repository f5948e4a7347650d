#!/usr/bin/env python3
"""A client process of the device's command channel over local TCP, for tests.

Written from the description of the channel, with the standard library only,
so that the hub's side is checked against an independent one.

Frames: every command travels behind an 8-byte header, little-endian:
header size (2 bytes, 8), frame version (2 bytes, 1), payload length (4 bytes),
then the payload. A command (the payload) is its type byte, its parameter
count byte, then per parameter in ascending id order the id byte, the length
as a signed 32-bit little-endian number and the bytes. Parameter 254 is the
command class (one byte); texts are UTF-16LE with a closing zero unit.

The handshake (control class 1):
  client: type 45 {9: client challenge (16 random bytes)}
  hub:    type 45 {10: MD5(client challenge | hub key), 9: hub challenge}
  client: type 45 {10: MD5(hub challenge | client key)}
  client: type 1 (InitIPC) {1 process id, 2 process type, 3 false, 13 false,
          9/10/11 "11", "0", "71671", 121 session; 243 own type, 253 the
          destination mask, 255 a command id}
  hub:    type 2 (InitIPC_Response) {1: 1, 3: running mask, ...}
  client: type 60 (IPC_Connected) to the hub
With --subscribe-router-time it then sends type 106 {1: 0} and waits for the
hub's type 107 {1: the router time as text}.

  channel_client.py PORT [--subscribe-router-time]

Prints one line per step ("authenticated", "initialised running=N",
"router time TEXT") and exits 0; on a failure it prints "failed: REASON" and
exits 1.
"""
import hashlib
import os
import socket
import struct
import sys

HUB_KEY = bytes([0x5a, 0x1f, 0xc3, 0x82, 0x4e, 0x97, 0x0b, 0xd6,
                 0x73, 0x28, 0xe1, 0x9c, 0x45, 0xba, 0x60, 0x3d])
CLIENT_KEY = bytes([0xa4, 0x6e, 0x13, 0xf9, 0x2c, 0x85, 0xd0, 0x37,
                    0x9b, 0x52, 0x0e, 0xc8, 0x71, 0x3a, 0xe6, 0x04])
CONTROL = 1
AUTH, INIT, INIT_RESPONSE, CONNECTED = 45, 1, 2, 60
SUBSCRIBE_ROUTER_TIME, ROUTER_TIME = 106, 107
OWN_TYPE = 2
NETWORK_SIDE = 1
ALL_KNOWN = 0xFCFFF
TIMEOUT_SECONDS = 60


class Failed(Exception):
    pass


def u32(value):
    return struct.pack('<I', value)


def i32(value):
    return struct.pack('<i', value)


def text(value):
    return value.encode('utf-16-le') + b'\0\0'


def encode(command_type, params):
    params = dict(params)
    params[254] = bytes([CONTROL])
    out = bytes([command_type, len(params)])
    for pid in sorted(params):
        out += bytes([pid]) + i32(len(params[pid])) + params[pid]
    return out


def decode(payload):
    if len(payload) < 2:
        raise Failed('payload of %d bytes' % len(payload))
    command_type, count = payload[0], payload[1]
    params, at = {}, 2
    for _ in range(count):
        if at + 5 > len(payload):
            raise Failed('parameter cut short')
        pid = payload[at]
        (length,) = struct.unpack_from('<i', payload, at + 1)
        at += 5
        if length < 0 or at + length > len(payload):
            raise Failed('parameter %d of length %d' % (pid, length))
        params[pid] = payload[at:at + length]
        at += length
    return command_type, params


class Channel:
    def __init__(self, port):
        self.sock = socket.create_connection(('127.0.0.1', port), timeout=TIMEOUT_SECONDS)
        self.next_id = 1

    def send(self, command_type, params):
        payload = encode(command_type, params)
        self.sock.sendall(struct.pack('<HHI', 8, 1, len(payload)) + payload)

    def send_routed(self, command_type, params, mask):
        params = dict(params)
        params[243] = u32(OWN_TYPE)
        params[253] = u32(mask)
        params[255] = u32(self.next_id)
        self.next_id += 1
        self.send(command_type, params)

    def read_exactly(self, count):
        data = b''
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                raise Failed('the hub closed the connection')
            data += chunk
        return data

    def receive(self):
        size, _version, length = struct.unpack('<HHI', self.read_exactly(8))
        if size != 8:
            raise Failed('header size %d' % size)
        return decode(self.read_exactly(length))

    def receive_control(self, wanted):
        while True:
            command_type, params = self.receive()
            if params.get(254) == bytes([CONTROL]) and command_type == wanted:
                return params


def md5(*parts):
    digest = hashlib.md5()
    for part in parts:
        digest.update(part)
    return digest.digest()


def run(port, subscribe):
    channel = Channel(port)
    challenge = os.urandom(16)
    channel.send(AUTH, {9: challenge})
    answer = channel.receive_control(AUTH)
    if answer.get(10) != md5(challenge, HUB_KEY):
        raise Failed('the hub did not prove the hub key')
    channel.send(AUTH, {10: md5(answer.get(9, b''), CLIENT_KEY)})
    print('authenticated', flush=True)

    mask = NETWORK_SIDE | (ALL_KNOWN & ~OWN_TYPE & ~NETWORK_SIDE)
    channel.send_routed(INIT, {1: i32(os.getpid()), 2: u32(OWN_TYPE), 3: b'\0', 13: b'\0',
                               9: text('11'), 10: text('0'), 11: text('71671'), 121: u32(4242)}, mask)
    response = channel.receive_control(INIT_RESPONSE)
    if response.get(1) != u32(NETWORK_SIDE):
        raise Failed('an init response from another process')
    (running,) = struct.unpack('<i', response.get(3, i32(0)))
    print('initialised running=%d' % running, flush=True)
    channel.send_routed(CONNECTED, {}, NETWORK_SIDE)

    if subscribe:
        channel.send_routed(SUBSCRIBE_ROUTER_TIME, {1: u32(0)}, NETWORK_SIDE)
        time = channel.receive_control(ROUTER_TIME).get(1, b'')
        print('router time ' + time[:-2].decode('utf-16-le'), flush=True)


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        run(int(argv[1]), '--subscribe-router-time' in argv[2:])
    except (Failed, OSError) as error:
        print('failed: %s' % error, flush=True)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
