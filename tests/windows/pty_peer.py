#!/usr/bin/env python3
"""The Linux far side of a serial port for the Windows serial tests under Wine.

Makes a pseudo-terminal, points LINK (the path Wine maps as a COM port) at its slave
side, runs COMMAND, and answers what COMMAND writes to the port, until COMMAND ends;
exits with COMMAND's exit status. One command byte each:

  A        send "abc", then nothing (a reply that stops short)
  B        send "0123456789" (bytes for a purge to discard)
  D        send "!" five seconds later (a reply a stopped read must not wait for)
  E n ...  send back the n bytes that follow (n is one byte)
  S        send the slave side's output speed as 4 bytes, little-endian: the rate the
           Windows side's line settings reached the terminal with
  H        hang up: close the master side, then make a new pseudo-terminal for LINK

  pty_peer.py LINK COMMAND...
"""
import os
import select
import struct
import subprocess
import sys
import termios
import threading
import tty

SPEEDS = {getattr(termios, name): int(name[1:]) for name in dir(termios)
          if name.startswith("B") and name[1:].isdigit()}


class Peer:
    def __init__(self, link):
        self.link = link
        self.lock = threading.Lock()
        self.master = self.slave = -1
        self.open_terminal()

    def open_terminal(self):
        self.master, self.slave = os.openpty()
        # The slave side stays open here too, so that the master never sees the line
        # drop while Wine closes and reopens the port between tests.
        tty.setraw(self.slave)
        tmp = self.link + ".new"
        if os.path.lexists(tmp):
            os.unlink(tmp)
        os.symlink(os.ttyname(self.slave), tmp)
        os.replace(tmp, self.link)

    def send(self, data):
        with self.lock:
            try:
                os.write(self.master, data)
            except OSError:
                pass

    def hang_up(self):
        with self.lock:
            os.close(self.master)
            os.close(self.slave)
            self.open_terminal()

    def serve(self, stop):
        pending = b""
        while not stop.is_set():
            readable, _, _ = select.select([self.master], [], [], 0.05)
            if not readable:
                continue
            try:
                pending += os.read(self.master, 4096)
            except OSError:
                continue
            while pending:
                command = pending[:1]
                if command == b"E":
                    if len(pending) < 2 or len(pending) < 2 + pending[1]:
                        break
                    n = pending[1]
                    self.send(pending[2:2 + n])
                    pending = pending[2 + n:]
                    continue
                pending = pending[1:]
                if command == b"A":
                    self.send(b"abc")
                elif command == b"B":
                    self.send(b"0123456789")
                elif command == b"D":
                    threading.Timer(5.0, self.send, [b"!"]).start()
                elif command == b"S":
                    speed = termios.tcgetattr(self.slave)[5]
                    self.send(struct.pack("<I", SPEEDS.get(speed, 0)))
                elif command == b"H":
                    self.hang_up()
                    pending = b""
                    break


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    peer = Peer(sys.argv[1])
    stop = threading.Event()
    server = threading.Thread(target=peer.serve, args=(stop,), daemon=True)
    server.start()
    status = subprocess.call(sys.argv[2:])
    stop.set()
    server.join()
    return status


if __name__ == "__main__":
    sys.exit(main())
