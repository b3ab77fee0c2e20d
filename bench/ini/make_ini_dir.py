#!/usr/bin/env python3
"""Writes a scratch start directory for the INI benchmark: config.ini, a loader file and
one large flash device INI file per layout of its bulk, each just under the INI reader's
16 MiB limit. The bulk is entries of one character ("a", a key without a value), the
form that gives the most entries per byte.

  unread.ini  the real sections first, then a section of bulk that initialisation never
              reads
  device.ini  the bulk inside FLASH_DEVICE_0, before that device's own keys, so that every
              look-up of the device passes over it
  skip.ini    the bulk inside SKIP_PROGRAM_REGION, before the region keys, as "r" entries
              that share their first letter with the keys looked up there (40 look-ups,
              the most initialisation makes in one section): the slowest case

Usage: make_ini_dir.py DIR   -> DIR/config-unread.ini, DIR/config-device.ini, ...
"""

import os
import sys

LIMIT = 16 << 20
SLACK = 4096  # stays under the limit: the files are meant to be read whole

DEVICE_0 = ("PhyStartAddr=0x00000000\nPhyLen=0x200000\nNumOfParaBlk=8\nParaBlkSize=0x2000\n"
            "NumOfMainBlk=31\nMainBlkSize=0x10000\nBootDevice=1\nFlashType=intel\n"
            "ProgramOp=buffer\n")
OTHERS = ("[FLASH_DEVICE_1]\nPhyStartAddr=0x01000000\nPhyLen=0x100000\nNumOfMainBlk=16\n"
          "MainBlkSize=0x10000\nBootDevice=0\nFlashType=amd\nProgramOp=word\n"
          "[SKIP_PROGRAM_REGION]\nRegionAddr0=0x0\nRegionSize0=0x20000\n"
          "RegionAddr1=0x1F0000\nRegionSize1=0x10000\n"
          "[VER_STAMP_INFO]\nVerHwIdAddr=0x1F0000\nVerSwIdAddr=0x1F0020\n"
          "TimeStampIdAddr=0x1F0040\nSeedIdAddr=0x1F0060\n")


def bulk(size, key="a"):
    line = key + "\n"
    return line * (size // len(line))


def main():
    root = sys.argv[1]
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, "r_INTEL.mot"), "w") as f:
        f.write("S00600004844521B\nS30900800100010203047B\nS70500800100F9\n")
    head_unread = "[FLASH_DEVICE_0]\n" + DEVICE_0 + OTHERS + "[NOTES]\n"
    head_device = "[FLASH_DEVICE_0]\n"
    tail_device = DEVICE_0 + OTHERS
    head_skip = "[FLASH_DEVICE_0]\n" + DEVICE_0 + "[SKIP_PROGRAM_REGION]\n"
    regions = "".join("RegionAddr%d=0x%X\nRegionSize%d=0x100\n" % (i, i << 16, i)
                      for i in range(20))
    layouts = {
        "unread": (head_unread, "", "a"),
        "device": (head_device, tail_device, "a"),
        "skip": (head_skip, regions, "r"),
    }
    for name, (head, tail, key) in layouts.items():
        with open(os.path.join(root, name + ".ini"), "w") as f:
            f.write(head + bulk(LIMIT - SLACK - len(head) - len(tail), key) + tail)
        with open(os.path.join(root, "config-" + name + ".ini"), "w") as f:
            f.write("[FLASH_DEVICE_INI_FILE]\nFlDeviniFile=%s.ini\n"
                    "[LOADER_MOT_FILE]\nLoaderFile=r_INTEL.mot\n" % name)


if __name__ == "__main__":
    main()
