"""orba-flash for labgrid.

OrbaFlashDriver flashes a board's boot monitor through the target's serial
port resource (NetworkSerialPort raw or rfc2217, RawSerialPort,
USBSerialPort) with orba-flash, and then stays on as the target's console on
the same open connection (orba-flash --monitor): every line the board prints
after its completion is there to expect, and no second client has to take
the port over. OrbaStrategy takes a board from off to flashed to its boot
monitor.

The driver only builds orba-flash's command line, runs it and reads its
--json report (report_version 1, described by
/usr/share/orba-monitor/report.schema.json). Name this file under an
environment's imports:

    imports:
      - /usr/share/orba-monitor/labgrid/orbaflash.py
"""
import enum
import json
import logging
import os
import shutil
import subprocess
import tempfile
import threading
import time

import attr
from pexpect import EOF, TIMEOUT

from labgrid.driver.common import Driver
from labgrid.driver.consoleexpectmixin import ConsoleExpectMixin
from labgrid.driver.exception import ExecutionError
from labgrid.factory import target_factory
from labgrid.protocol import ConsoleProtocol
from labgrid.resource import NetworkSerialPort
from labgrid.step import step
from labgrid.strategy import Strategy, StrategyError
from labgrid.util.proxy import proxymanager

REPORT_VERSION = 1


@attr.s(eq=False)
class OrbaFlashError(ExecutionError):
    """A flash that did not end with the board programmed: the report's
    outcome and exit status, and the whole report."""
    status = attr.ib(default=None)
    outcome = attr.ib(default=None)
    report = attr.ib(default=None)


class _Pipe:
    """What a child writes on one pipe, gathered by a thread of its own so
    the child never blocks on a full pipe."""

    def __init__(self, stream):
        self.data = bytearray()
        self.ended = False
        self.changed = threading.Condition()
        threading.Thread(target=self._pump, args=(stream,), daemon=True).start()

    def _pump(self, stream):
        while chunk := stream.read1(4096):
            with self.changed:
                self.data += chunk
                self.changed.notify_all()
        with self.changed:
            self.ended = True
            self.changed.notify_all()

    def take(self, size, timeout):
        """Up to `size` bytes (at least all there are), waiting at most
        `timeout` seconds for the first; b"" at the end."""
        with self.changed:
            self.changed.wait_for(lambda: self.data or self.ended, timeout)
            taken = bytes(self.data[:max(size, len(self.data))])
            del self.data[:len(taken)]
            return taken

    def lines(self):
        """The complete lines gathered so far (a progress meter's carriage
        returns end lines too)."""
        with self.changed:
            text = self.data.replace(b"\r", b"\n")
            end = text.rfind(b"\n") + 1
            del self.data[:end]
        return [line.decode("utf-8", "replace") for line in text[:end].split(b"\n") if line.strip()]


@target_factory.reg_driver
@attr.s(eq=False)
class OrbaFlashDriver(ConsoleExpectMixin, Driver, ConsoleProtocol):
    """Flashes with orba-flash, then is the board's console on the same port.

    Args:
        image (str): the key of the environment's images: to flash by default
        reset (str): the line orba-flash pulses once armed: none, dtr or rts
        timeout (int): orba-flash's --timeout, in seconds
        program (str): orba-flash's path (default: the environment's
            tools: orba-flash, else orba-flash on the PATH)
    """
    bindings = {"port": {"SerialPort", "NetworkSerialPort"}}

    image = attr.ib(default=None, validator=attr.validators.optional(attr.validators.instance_of(str)))
    reset = attr.ib(default="none", validator=attr.validators.in_(("none", "dtr", "rts")))
    timeout = attr.ib(default=300, validator=attr.validators.instance_of(int))
    program = attr.ib(default=None, validator=attr.validators.optional(attr.validators.instance_of(str)))
    txdelay = attr.ib(default=0.0, validator=attr.validators.instance_of(float))

    def __attrs_post_init__(self):
        super().__attrs_post_init__()
        self.logger = logging.getLogger(f"{self}")
        self._process = None
        self._out = self._err = None
        if self.program is None:
            tool = self.target.env.config.get_tool("orba-flash") if self.target.env else None
            self.program = tool or shutil.which("orba-flash") or "orba-flash"

    def on_activate(self):
        pass

    def on_deactivate(self):
        self._end_console()

    def port_name(self):
        """orba-flash's --port for the bound resource: a URL for a network
        port, the device for a local one."""
        if isinstance(self.port, NetworkSerialPort):
            if self.port.protocol not in ("rfc2217", "raw"):
                raise ExecutionError(f"orba-flash: no such port protocol '{self.port.protocol}'")
            host, port = proxymanager.get_host_and_port(self.port)
            scheme = "rfc2217" if self.port.protocol == "rfc2217" else "tcp"
            return f"{scheme}://{host}:{port}"
        return self.port.port

    def command(self, image_path, report_path):
        return [self.program, "--port", self.port_name(), "--image", image_path, "--reset", self.reset,
                "--timeout", str(self.timeout), "--json", report_path, "--monitor"]

    @Driver.check_active
    @step(args=["image"], result=True)
    def flash(self, image=None):
        """Flashes `image` (a path, or a key of the environment's images:;
        default the driver's image) and returns the --json report as a dict.
        The console is then on the same connection. A run that did not
        program the board raises OrbaFlashError."""
        image = image or self.image
        if image is None:
            raise ExecutionError("orba-flash: no image given and none configured")
        if self.target.env and image in (self.target.env.config.data.get("images") or {}):
            image = self.target.env.config.get_image_path(image)
        self._end_console()  # the port is released before the run takes it
        with tempfile.TemporaryDirectory(prefix="orba-flash-") as folder:
            report_path = os.path.join(folder, "report.json")
            command = self.command(os.path.abspath(image), report_path)
            self.logger.debug("Running %s", command)
            self._process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                             stderr=subprocess.PIPE)
            self._out, self._err = _Pipe(self._process.stdout), _Pipe(self._process.stderr)
            said = []
            # The report is written once the flash has ended, before the
            # console starts (renamed into place whole).
            while not os.path.exists(report_path) and self._process.poll() is None:
                said += self._tell_progress()
                time.sleep(0.02)
            said += self._tell_progress()
            report = self._read_report(report_path, said)
        if report["exit_status"] != 0:
            self._end_console()
            raise OrbaFlashError(f"orba-flash: {report['outcome']} (exit status {report['exit_status']}): "
                                 f"{report['message']}", stderr=said, status=report["exit_status"],
                                 outcome=report["outcome"], report=report)
        return report

    def _tell_progress(self):
        lines = self._err.lines()
        for line in lines:
            self._progress(line)
        return lines

    @step(title="orba-flash", args=["line"])
    def _progress(self, line):
        pass

    def _read_report(self, path, said):
        try:
            with open(path, encoding="utf-8") as file:
                report = json.load(file)
        except (OSError, ValueError):
            status = self._process.wait()
            self._end_console()
            raise OrbaFlashError(f"orba-flash ended with exit status {status} and no report",
                                 stderr=said, status=status) from None
        if report.get("report_version") != REPORT_VERSION:
            self._end_console()
            raise ExecutionError(f"orba-flash: report version {report.get('report_version')!r}, "
                                 f"this driver reads version {REPORT_VERSION}")
        return report

    def _end_console(self):
        """Ends orba-flash's console (at the end of its input, as a script
        ends it) and so releases the port."""
        if self._process is None:
            return
        process, self._process = self._process, None
        try:
            process.stdin.close()
        except OSError:
            pass
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def _read(self, size: int = 1, timeout: float = 0.0):
        if self._process is None:
            raise ExecutionError("orba-flash: no console: flash first")
        for line in self._err.lines():
            self.logger.info("%s", line)
        data = self._out.take(size, timeout)
        if data:
            return data
        if self._out.ended:
            raise EOF("orba-flash's console has ended")
        raise TIMEOUT(f"Timeout of {timeout:.2f} seconds exceeded")

    def _write(self, data: bytes):
        if self._process is None:
            raise ExecutionError("orba-flash: no console: flash first")
        self._process.stdin.write(data)
        self._process.stdin.flush()
        return len(data)


class Status(enum.Enum):
    unknown = 0
    off = 1
    flashed = 2
    monitor = 3


@target_factory.reg_driver
@attr.s(eq=False)
class OrbaStrategy(Strategy):
    """off: the console ended and the port free (the power off where there
    is a power driver); flashed: the configured image flashed, the console
    on; monitor: flashed, and the boot monitor's prompt seen on the console.

    Args:
        prompt (str): what the boot monitor prints when it is ready (a regular
            expression); empty: flashed is the monitor
        prompt_timeout (float): how long to wait for it, in seconds
    """
    bindings = {"flasher": "OrbaFlashDriver", "power": {"PowerProtocol", None}}

    status = attr.ib(default=Status.unknown)
    prompt = attr.ib(default="", validator=attr.validators.instance_of(str))
    prompt_timeout = attr.ib(default=30.0, validator=attr.validators.instance_of(float))

    @step(args=["status"])
    def transition(self, status, *, step):
        if not isinstance(status, Status):
            status = Status[status]
        if status == Status.unknown:
            raise StrategyError(f"can not transition to {status}")
        if status == self.status:
            step.skip("nothing to do")
            return
        if status == Status.off:
            self.target.deactivate(self.flasher)
            if self.power:
                self.target.activate(self.power)
                self.power.off()
        elif status == Status.flashed:
            self.transition(Status.off)  # pylint: disable=missing-kwoa
            if self.power:
                self.power.on()
            self.target.activate(self.flasher)
            self.flasher.flash()
        elif status == Status.monitor:
            if self.status != Status.flashed:
                self.transition(Status.flashed)  # pylint: disable=missing-kwoa
            if self.prompt:
                self.flasher.expect(self.prompt, timeout=self.prompt_timeout)
        self.status = status
