#!/usr/bin/python3
"""What labgrid adds to a flash: the same 64 KiB image at 57600 through a
real ser2net on 127.0.0.1 to the simulated board, flashed by orba-flash run
directly and through the labgrid driver (OrbaFlashDriver.flash), in turn, in
the same run; and the time from the completion line in the driver's step log
to the first later board line labgrid's console hands the caller. A
benchmark, not a test: it prints a table.

    bench/labgrid-vs-direct.py [BUILD] [ROUNDS]   (default build-bench, 3)

Needs Debian's python3-labgrid; run with /usr/bin/python3.
"""
import os
import statistics
import subprocess
import sys
import threading
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(root, "tests", "labgrid"))
import farm_rig  # noqa: E402  pylint: disable=wrong-import-position

from labgrid import Environment  # noqa: E402  pylint: disable=wrong-import-position
from labgrid.step import steps  # noqa: E402  pylint: disable=wrong-import-position


def direct(farm, board, url, image):
    """Wall time of orba-flash run directly, the board reset at "armed"."""
    report = os.path.join(farm.work, "direct.json")
    start = time.monotonic()
    process = subprocess.Popen([os.path.join(farm.build, "flash", "orba-flash"), "--port", url, "--image", image,
                                "--reset", "none", "--timeout", "300", "--json", report],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def watch():
        said = b""
        while chunk := process.stderr.read1(4096):
            if b"armed" not in said and b"armed" in said + chunk:
                board.tell("reset")
            said += chunk

    watcher = threading.Thread(target=watch)
    watcher.start()
    status = process.wait()
    elapsed = time.monotonic() - start
    watcher.join()
    if status != 0:
        raise RuntimeError(f"orba-flash ended with {status}")
    return elapsed


def through_labgrid(target, board, image):
    """Wall time of the driver's flash, from the completion line in its step
    log to the first line after it from its console, and the image's bytes
    on the wire."""
    flasher = target.get_driver("OrbaFlashDriver")
    completed = []

    def listen(event):
        line = (event.data.get("args") or {}).get("line") if event.step.title == "orba-flash" else None
        if line and event.data.get("state") == "start":
            if "armed" in line:
                board.tell("reset")
            if "complete" in line.lower() and not completed:
                completed.append(time.monotonic())

    steps.subscribe(listen)
    try:
        start = time.monotonic()
        report = flasher.flash(image)
        elapsed = time.monotonic() - start
        flasher.expect("first boot line", timeout=30)
        handed = time.monotonic()
    finally:
        steps.unsubscribe(listen)
        target.deactivate(flasher)
    return elapsed, (handed - completed[0]) if completed else float("nan"), report["image"]["bytes"]


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build-bench")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    farm = farm_rig.Farm(build)
    try:
        board = farm.add_board("board", "--baud", "57600", "--say", "complete:first boot line")
        farm.start_server(["board"])
        image, _ = farm.make_image("os.hex.tmp", "64K")
        environment = os.path.join(farm.work, "env.yaml")
        with open(environment, "w", encoding="utf-8") as f:
            rfc, _ = farm.ports["board"]
            f.write(f"""imports:
  - {os.path.join(farm.build, "share", "orba-monitor", "labgrid", "orbaflash.py")}
tools:
  orba-flash: {os.path.join(farm.build, "flash", "orba-flash")}
targets:
  main:
    resources:
      - NetworkSerialPort: {{host: 127.0.0.1, port: {rfc}, protocol: rfc2217, speed: 57600}}
    drivers:
      - OrbaFlashDriver: {{}}
""")
        target = Environment(config_file=environment).get_target("main")
        url = f"rfc2217://127.0.0.1:{farm.ports['board'][0]}"
        direct_s, labgrid_s, handed_s = [], [], []
        for _ in range(rounds):
            direct_s.append(direct(farm, board, url, image))
            elapsed, handed, wire = through_labgrid(target, board, image)
            labgrid_s.append(elapsed)
            handed_s.append(handed)
        ratios = [l / d for l, d in zip(labgrid_s, direct_s)]
        print(f"64 KiB image ({wire} bytes on the wire, {wire * 10 / 57600:.2f} s of line time) at 57600 "
              f"through ser2net (rfc2217), {rounds} rounds, in turn")
        print("| run | wall time (median) | each |")
        print("|---|---|---|")
        print(f"| orba-flash directly | {statistics.median(direct_s):.2f} s | "
              f"{', '.join(f'{s:.2f}' for s in direct_s)} |")
        print(f"| OrbaFlashDriver.flash | {statistics.median(labgrid_s):.2f} s | "
              f"{', '.join(f'{s:.2f}' for s in labgrid_s)} |")
        print(f"| labgrid / direct | {statistics.median(ratios):.4f} | "
              f"{', '.join(f'{r:.4f}' for r in ratios)} |")
        print(f"| completion line -> first console line | {statistics.median(handed_s) * 1000:.0f} ms | "
              f"{', '.join(f'{s * 1000:.0f}' for s in handed_s)} |")
    finally:
        farm.stop()
        subprocess.run(["rm", "-rf", farm.work], check=False)


if __name__ == "__main__":
    main()
