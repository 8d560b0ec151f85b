#!/usr/bin/env python3
"""A board's console for the terminal benchmark: a pseudo-terminal whose far
end prints 80-character lines, paced at RATE bytes a second for SECONDS, or
as fast as the reader takes them (RATE 0, TOTAL bytes). Prints the device's
path, waits for a line on stdin (the reader is up), streams, prints "done"
and holds the line open until stdin ends.

    pty-stream.py RATE SECONDS_OR_TOTAL
"""
import os
import sys
import time
import tty

rate = int(sys.argv[1])
amount = int(sys.argv[2])
master, slave = os.openpty()
tty.setraw(slave)
print(os.ttyname(slave), flush=True)
os.close(slave)
sys.stdin.readline()

line = bytearray()
for i in range(78):
    line.append(0x21 + (i % 90))
line += b"\r\n"
line = bytes(line)

if rate > 0:
    interval = len(line) / rate
    start = time.monotonic()
    count = int(amount * rate / len(line))
    for n in range(count):
        due = start + n * interval
        now = time.monotonic()
        if due > now:
            time.sleep(due - now)
        os.write(master, line)
else:
    block = line * 64
    sent = 0
    while sent < amount:
        sent += os.write(master, block)
print("done", flush=True)
sys.stdin.read()
