#!/usr/bin/env python3
"""Writes the example loader and firmware S-record files of examples/.

The files are made-up data (seeded, so every run writes the same bytes) laid out to
exercise the download order rules on the example Q810 flash devices:

  r_INTEL.mot     a small loader at RAM address 0x00800100
  Vovu.q810.mot   a version image in device 0, blocks 0xC0000..0xFFFFF, carrying the
                  version text "VOVU.90.01.01"
  LP.q810.mot     a language pack: 200 KiB at the start of device 1 plus a few records
                  that end device 0's data right below the calibration block
  App.q810.mot    an application at 0x60000..0xBFFFF, records out of address order and
                  crossing block ends, and one record in the first block of the boot
                  core (below 0x20000) so that the boot-core option decides whether
                  it is written

Usage: scripts/make-examples.py [OUTPUT_DIR]   (default: examples/ beside this script)
"""

import os
import random
import sys

RECORD = 32  # data bytes per record unless a layout says otherwise


def record(kind, address, data=b""):
    body = address.to_bytes(4, "big") + bytes(data)
    count = len(body) + 1
    checksum = ~(count + sum(body)) & 0xFF
    return "S%s%02X%s%02X" % (kind, count, body.hex().upper(), checksum)


def header(text):
    body = b"\x00\x00" + text.encode("ascii")
    count = len(body) + 1
    checksum = ~(count + sum(body)) & 0xFF
    return "S0%02X%s%02X" % (count, body.hex().upper(), checksum)


def records(address, data, size=RECORD):
    """S3 records for data placed at address, size bytes each (the last may be shorter)."""
    return [record("3", address + i, data[i:i + size]) for i in range(0, len(data), size)]


def write(path, lines, newline="\n"):
    with open(path, "w", newline="") as out:
        out.write(newline.join(lines) + newline)
    print("wrote %s (%d lines)" % (path, len(lines)))


def payload(rng, size, text=b""):
    """Random-looking firmware bytes, with text placed a little way in."""
    data = bytearray(rng.getrandbits(8) for _ in range(size))
    if text:
        at = 0x100
        data[at:at + len(text)] = text
    return bytes(data)


def loader(rng):
    base = 0x00800100
    code = bytearray(payload(rng, 1536))
    tag = b"Borvane example loader 1.0\x00"
    code[0x20:0x20 + len(tag)] = tag
    lines = [header("r_INTEL.mot example loader")]
    lines += records(base, bytes(code))
    lines.append(record("7", base))
    return lines


def version_image(rng):
    # Above the application, so that neither file's range covers the other's data and
    # each verifies byte for byte after the whole set is flashed.
    start, end = 0x000C0000, 0x00100000
    data = payload(rng, end - start, b"VOVU.90.01.01")
    return [header("Vovu.q810")] + records(start, data) + [record("7", 0)]


def language_pack(rng):
    lines = [header("LP.q810")]
    # The tail of device 0, ending where the calibration block (0x1F0000) begins: a
    # range that started inside the block below and ran on would be sent in pieces that
    # straddle into the skipped calibration block.
    tail_start = 0x001EFE00
    lines += records(tail_start, payload(rng, 0x200))
    lines += records(0x01000000, payload(rng, 200 * 1024, b"LP.90.01.01 q810"))
    lines.append(record("7", 0))
    return lines


def application(rng):
    start, end = 0x00060000, 0x000C0000
    data = payload(rng, end - start, b"APP.90.01.01 q810")
    # 28-byte records do not divide a 64 KiB block, so several cross block ends.
    body = records(start, data, 28)
    last = body.pop()  # ends at 0xC0000: placed last, so the range reaches it
    groups = [body[i:i + 64] for i in range(0, len(body), 64)]
    rng.shuffle(groups)
    lines = [header("App.q810")]
    for i, group in enumerate(groups):
        lines += group
        if i == len(groups) // 2:
            # One record in the first block of the boot core: skipped, unless the
            # boot-core option releases the skipped run at the start of the flash.
            lines += records(0x00000100, payload(rng, RECORD))
    lines.append(last)
    lines.append(record("7", start))
    return lines


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "examples")
    os.makedirs(out, exist_ok=True)
    rng = random.Random(20261212)
    write(os.path.join(out, "r_INTEL.mot"), loader(rng), "\r\n")
    write(os.path.join(out, "Vovu.q810.mot"), version_image(rng))
    write(os.path.join(out, "LP.q810.mot"), language_pack(rng), "\r\n")
    write(os.path.join(out, "App.q810.mot"), application(rng))


if __name__ == "__main__":
    main()
