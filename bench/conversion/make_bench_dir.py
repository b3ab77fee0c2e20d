#!/usr/bin/env python3
"""Writes a scratch start directory for the conversion benchmark: config.ini, a flash
device INI file with one 32 MiB device at address 0, a small loader, and seeded random
S-record images (S3, 32 data bytes per record, in address order) of the sizes asked.

Usage: make_bench_dir.py DIR SIZE_MIB [SIZE_MIB ...]   -> DIR/image-<n>MiB.mot
"""

import os
import random
import sys

DEVICE_LEN = 32 << 20
BLOCK = 128 << 10


def s3_lines(address, data):
    out = []
    for i in range(0, len(data), 32):
        chunk = data[i:i + 32]
        body = (address + i).to_bytes(4, "big") + chunk
        count = len(body) + 1
        out.append("S3%02X%s%02X\n" % (count, body.hex().upper(), ~(count + sum(body)) & 0xFF))
    return out


def write_image(path, size, seed):
    rng = random.Random(seed)
    with open(path, "w") as out:
        out.write("S00E000062656E63682D696D616765C1\n")
        step = 1 << 20
        for at in range(0, size, step):
            out.writelines(s3_lines(at, rng.randbytes(min(step, size - at))))
        out.write("S70500000000FA\n")


def main():
    root = sys.argv[1]
    os.makedirs(os.path.join(root, "flashdev"), exist_ok=True)
    with open(os.path.join(root, "config.ini"), "w") as f:
        f.write("[FLASH_DEVICE_INI_FILE]\nFlDeviniFile=flashdev/bench.ini\n\n"
                "[LOADER_MOT_FILE]\nLoaderFile=r_INTEL.mot\n\n"
                "[FLASH_DEVICE_EXTENDED_INI_FILE]\nFlDevIni0=flashdev/bench.ini\n")
    with open(os.path.join(root, "flashdev", "bench.ini"), "w") as f:
        f.write("[FLASH_DEVICE_0]\nPhyStartAddr=0x0\nPhyLen=0x%X\nNumOfMainBlk=%d\n"
                "MainBlkSize=0x%X\nNumOfParaBlk=0\nParaBlkSize=0\nBootDevice=0\n"
                "FlashType=intel\nProgramOp=buffer\n" % (DEVICE_LEN, DEVICE_LEN // BLOCK, BLOCK))
    with open(os.path.join(root, "r_INTEL.mot"), "w") as f:
        f.write("S00600004844521B\n")
        f.writelines(s3_lines(0x00800100, bytes(range(64))))
        f.write("S7050080010079\n")
    for mib in sys.argv[2:]:
        size = int(mib) << 20
        assert size <= DEVICE_LEN
        write_image(os.path.join(root, "image-%sMiB.mot" % mib), size, 1000 + int(mib))


if __name__ == "__main__":
    main()
