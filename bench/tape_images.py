"""The tape images the MO5, VG5000 and Hector benchmarks play and decode, each about ten minutes
of tape, and what is needed to check a decoded one. Seeded: every run measures the same tape.
(The Alice images are made by alice_decode_image.py.)
"""
import random


# MO5: a file-name block, 280 data blocks of 254 bytes and an end block.

def mo5_block(kind, payload, length=None):
    length = len(payload) + 2 if length is None else length
    return (bytes([0x3C, 0x5A, kind, length & 0xFF]) + bytes(payload) +
            bytes([-sum(payload) & 0xFF]))


def mo5_blocks():
    rnd = random.Random(5)
    blocks = [mo5_block(0, b"BENCH   BIN" + bytes([2, 0, 0]))]
    blocks += [mo5_block(1, [rnd.randrange(256) for _ in range(254)], 0) for _ in range(280)]
    blocks += [mo5_block(0xFF, [])]
    return blocks


def mo5_image(blocks):
    """The raw image: each block after 16 leader bytes."""
    return b"".join(b"\x01" * 16 + b for b in blocks)


def mo5_decoded_blocks(decoded):
    """The blocks of an image written by our decoder: each record is a 16-byte header whose last
    four bytes give the leader's length, the leader, then the block."""
    found, pos = [], 0
    while pos < len(decoded):
        leader = int.from_bytes(decoded[pos + 12:pos + 16], "little")
        start = pos + 16 + leader
        end = start + 4 + (decoded[start + 3] - 2) % 256 + 1
        found.append(decoded[start:end])
        pos = end
    return found


# VG5000: four files of 29000 data bytes each.

def vg5000_tape_file(kind, name, data):
    n, checksum = len(data), sum(data) & 0xFFFF
    header = (b"\xD3" * 10 + kind + name.ljust(7, b"\0") + bytes(10) +
              bytes([n & 0xFF, n >> 8, checksum & 0xFF, checksum >> 8]))
    return header + b"\xD6" * 10 + bytes(data) + bytes(10)


def vg5000_image():
    rnd = random.Random(5)
    return b"".join(vg5000_tape_file(b"M", b"BENCH%d" % i,
                                     [rnd.randrange(256) for _ in range(29000)])
                    for i in range(4))


# Hector: 340 blocks of 256 bytes, each after its length byte (0: 256).

def hector_blocks(rnd, sizes):
    """A Hector image: each block its length byte (0: 256), then that many random bytes."""
    image = bytearray()
    for size in sizes:
        image.append(size & 0xFF)
        image += bytes(rnd.randrange(256) for _ in range(size))
    return bytes(image)


def hector_image():
    return hector_blocks(random.Random(6), [256] * 340)


# TO7/TO8: a file-name block, 256 data blocks of 255 bytes and an end block (64 KB of data).

def to7_block(kind, payload):
    payload = bytes(payload)
    return (bytes([0x01, 0x3C, kind, len(payload)]) + payload +
            bytes([(kind + len(payload) + sum(payload)) & 0xFF]))


def to7_blocks():
    rnd = random.Random(7)
    blocks = [to7_block(0, b"BENCH   BIN" + bytes([2, 0, 0xFF, 0, 0, 0, 0, 0, 0]))]
    blocks += [to7_block(1, [rnd.randrange(256) for _ in range(255)]) for _ in range(256)]
    blocks += [to7_block(0xFF, [])]
    return blocks


def to7_image(blocks):
    """The emulators' byte stream: each block after 16 fillers."""
    return b"".join(b"\xff" * 16 + b for b in blocks)
