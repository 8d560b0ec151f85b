#!/usr/bin/python3
"""A board farm on this machine for labgrid: simulated boards on
pseudo-terminals, the real port server (ser2net) on 127.0.0.1 exporting
them, and a labgrid environment file naming them, with the labgrid driver
from the build tree.

    farm_rig.py BUILD_DIR [PYTEST_ARGS...]

brings the farm up, runs this folder's tests with labgrid's pytest plugin
on that environment (--lg-env) and takes the farm down. The benchmark uses
the Farm class alone.
"""
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time


def wait_until(done, within, what):
    """Polls `done` until it holds; an error after `within` seconds."""
    deadline = time.monotonic() + within
    while not done():
        if time.monotonic() > deadline:
            raise RuntimeError(f"not within {within} s: {what}")
        time.sleep(0.02)


def listening_socket(port):
    """The inode of the socket listening on 127.0.0.1:`port`, read from the
    kernel's table: a connection would open the board's device."""
    with open("/proc/net/tcp", encoding="ascii") as table:
        next(table)
        for line in table:
            fields = line.split()
            if fields[1] == f"0100007F:{port:04X}" and fields[3] == "0A":
                return int(fields[9])
    return None


def sockets_of(pid):
    inodes = set()
    folder = f"/proc/{pid}/fd"
    for fd in os.listdir(folder):
        try:
            target = os.readlink(os.path.join(folder, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(int(target[8:-1]))
    return inodes


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Board:
    """One simulated board on a pty, told what to do through its stdin."""

    def __init__(self, farm, name, args):
        self.folder = os.path.join(farm.work, name)
        os.makedirs(self.folder)
        self.summary = os.path.join(self.folder, "summary.txt")
        self.flash_out = os.path.join(self.folder, "flash.bin")
        self.link = os.path.join(self.folder, "config", "orba-monitor", "devices", "com1")
        self.out = open(os.path.join(self.folder, "board.out"), "w+b")
        self.process = subprocess.Popen(
            [os.path.join(farm.build, "tools", "orba-board-sim"), "--com", "1", "--config-home",
             os.path.join(self.folder, "config"), "--print-path", "--quiet", "--summary", self.summary,
             "--flash-out", self.flash_out, *args],
            stdin=subprocess.PIPE, stdout=self.out)
        wait_until(lambda: os.path.exists(self.link), 20, f"board {name} up")
        self.device = os.path.realpath(self.link)

    def tell(self, line):
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()

    def saved(self):
        """The flash as the board holds it now."""
        if os.path.exists(self.summary):
            os.remove(self.summary)
        self.tell("save")
        wait_until(lambda: os.path.exists(self.summary), 20, "the board's summary")
        with open(self.flash_out, "rb") as flash:
            return flash.read()

    def summary_values(self):
        with open(self.summary, encoding="utf-8") as f:
            return dict(line.strip().split("=", 1) for line in f if "=" in line)

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.out.close()


class Farm:
    """Boards, one ser2net exporting each as rfc2217 and raw, and an image."""
    current = None  # the farm the tests run on
    image_data = b""  # the data of the environment's image8k

    def __init__(self, build):
        self.build = os.path.abspath(build)
        self.work = tempfile.mkdtemp(prefix="orba-labgrid-")
        self.boards = {}
        self.ports = {}
        self.server = None

    def add_board(self, name, *args):
        self.boards[name] = Board(self, name, args)
        return self.boards[name]

    def make_image(self, name, size):
        path = os.path.join(self.work, name)
        data = path + ".data"
        subprocess.run([os.path.join(self.build, "tools", "orba-mkimage"), "--type", "3", "--size", size,
                        "--record-bytes", "32", "--seed", "7", "--out", path, "--data-out", data],
                       check=True, stdout=subprocess.DEVNULL)
        with open(data, "rb") as f:
            return path, f.read()

    def start_server(self, exported):
        """ser2net serving each board of `exported` on two free ports. A port
        picked here may be picked by another program before the server binds
        it: whoever listens there must be this server, or all are picked
        again."""
        for _ in range(5):
            picks = {name: (free_port(), free_port()) for name in exported}
            if len({p for pair in picks.values() for p in pair}) < 2 * len(picks):
                continue
            with open(os.path.join(self.work, "ser2net.yaml"), "w", encoding="utf-8") as yaml:
                for name, (rfc, raw) in picks.items():
                    for accepter, port in (("telnet(rfc2217),tcp", rfc), ("tcp", raw)):
                        yaml.write(f"connection: &{name}{port}\n"
                                   f"    accepter: {accepter},127.0.0.1,{port}\n"
                                   f"    connector: serialdev,{self.boards[name].link},57600n81,local\n"
                                   f"    options:\n      chardelay: false\n")
            log = open(os.path.join(self.work, "ser2net.log"), "ab")
            # -n: in the foreground; -u: no UUCP locks (the boards are ours).
            self.server = subprocess.Popen(
                ["ser2net", "-n", "-d", "-u", "-c", os.path.join(self.work, "ser2net.yaml"), "-P",
                 os.path.join(self.work, "ser2net.pid")], stdin=subprocess.DEVNULL, stdout=log, stderr=log)
            log.close()
            wanted = [p for pair in picks.values() for p in pair]
            taken = []

            def up():
                if self.server.poll() is not None:
                    return True
                # The listeners first: a socket the server makes meanwhile is
                # then among its own.
                found = [listening_socket(p) for p in wanted]
                ours = sockets_of(self.server.pid)
                taken[:] = [p for p, s in zip(wanted, found) if s is not None and s not in ours]
                return taken or all(s in ours for s in found)

            wait_until(up, 20, "ser2net listening")
            if self.server.poll() is None and not taken:
                self.ports = picks
                return
            self.stop_server()
        raise RuntimeError("no free ports for ser2net")

    def stop_server(self):
        if self.server and self.server.poll() is None:
            self.server.terminate()
            self.server.wait(timeout=20)
        self.server = None

    def stop(self):
        self.stop_server()
        for board in self.boards.values():
            board.stop()


def network_port(farm, board, protocol):
    rfc, raw = farm.ports[board]
    return {"NetworkSerialPort": {"host": "127.0.0.1", "port": rfc if protocol == "rfc2217" else raw,
                                  "protocol": protocol, "speed": 57600}}


def flasher(**attributes):
    return {"OrbaFlashDriver": {"image": "image8k", **attributes}}


def write_environment(farm, driver, path, images):
    """One target per case: each board on the resource kind it is tested
    with, the driver and the strategy on it."""
    strategy = {"OrbaStrategy": {"prompt": "vmfltot>"}}
    targets = {
        "rfc2217": [network_port(farm, "good", "rfc2217")],
        "raw": [network_port(farm, "good", "raw")],
        "local": [{"RawSerialPort": {"port": farm.boards["local"].device, "speed": 57600}}],
        "erase": [network_port(farm, "erase", "raw")],
        "silent": [network_port(farm, "good", "raw")],
        "pulled": [network_port(farm, "pulled", "rfc2217")],
    }
    drivers = {name: [flasher(), strategy] for name in targets}
    drivers["silent"] = [flasher(timeout=3), strategy]
    environment = {
        "targets": {name: {"resources": resources, "drivers": drivers[name]} for name, resources in targets.items()},
        "images": images,
        "tools": {"orba-flash": os.path.join(farm.build, "flash", "orba-flash")},
        "imports": [driver],
    }
    # JSON is YAML: labgrid reads it as its environment file.
    with open(path, "w", encoding="utf-8") as f:
        json.dump(environment, f, indent=2)


def main():
    build, pytest_args = sys.argv[1], sys.argv[2:]
    import pytest  # pylint: disable=import-outside-toplevel

    farm = Farm(build)
    try:
        farm.add_board("good", "--baud", "57600", "--say", "complete:boot line one", "--say",
                       "complete:boot line two", "--say", "complete:vmfltot>")
        farm.add_board("local", "--baud", "57600", "--say", "complete:vmfltot>")
        farm.add_board("erase", "--baud", "57600", "--erase-fails", "4")
        farm.add_board("pulled", "--baud", "57600", "--unplug-after", "3000", "--replug-after", "300")
        farm.start_server(["good", "erase", "pulled"])
        image, data = farm.make_image("os.hex.tmp", "8K")
        driver = os.path.join(farm.build, "share", "orba-monitor", "labgrid", "orbaflash.py")
        environment = os.path.join(farm.work, "env.yaml")
        write_environment(farm, driver, environment, {"image8k": image})
        # The tests import this file as farm_rig: the same module, this farm.
        sys.modules["farm_rig"] = sys.modules[__name__]
        Farm.current = farm
        Farm.image_data = data
        here = os.path.dirname(os.path.abspath(__file__))
        return pytest.main(["-p", "no:cacheprovider", "--rootdir", here, "--lg-env", environment, here,
                            *pytest_args])
    finally:
        farm.stop()
        subprocess.run(["rm", "-rf", farm.work], check=False)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(130))
    sys.exit(main())
