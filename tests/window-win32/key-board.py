#!/usr/bin/env python3
"""The board for the console's key table: a pseudo-terminal that keeps every
byte it receives in RECORD, in order, and says nothing.

    key-board.py RECORD

Prints the device's path (for the Wine prefix's COM1 link), then records
until SIGTERM. It holds the device open itself, so the window closing and
opening its port leaves it in place.
"""
import os
import signal
import sys
import tty

master, device = os.openpty()
tty.setraw(device)  # nothing the window sends is translated on its way
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
with open(sys.argv[1], "wb", buffering=0) as record:
    print(os.ttyname(device), flush=True)
    while True:
        record.write(os.read(master, 4096))
