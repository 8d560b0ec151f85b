"""The labgrid driver and strategy with labgrid itself, on the farm
farm_rig.py brings up: simulated boards behind a real ser2net, one target
per case in the environment file (--lg-env) it writes."""
import contextlib

import pytest

from labgrid.driver.exception import ExecutionError
from labgrid.step import steps

import farm_rig


@pytest.fixture
def farm():
    return farm_rig.Farm.current


@contextlib.contextmanager
def resets(board, *cues):
    """Resets `board` each time orba-flash's step log says one of `cues`
    (as a hand on the board's reset button would); yields the lines heard."""
    heard = []

    def listen(event):
        line = (event.data.get("args") or {}).get("line") if event.step.title == "orba-flash" else None
        if line is None or event.data.get("state") != "start":
            return
        heard.append(line)
        if any(cue in line for cue in cues):
            board.tell("reset")

    steps.subscribe(listen)
    try:
        yield heard
    finally:
        steps.unsubscribe(listen)


def flash_with_reset(target, board):
    flasher = target.get_driver("OrbaFlashDriver")
    with resets(board, "armed"):
        return flasher, flasher.flash()


# The resource kinds the driver binds to, each on a board of its own or
# through ser2net's two forms: orba-flash given the port as each says.
@pytest.mark.parametrize("name, board, port_form", [
    ("rfc2217", "good", "rfc2217://127.0.0.1:"),     # NetworkSerialPort, protocol rfc2217
    ("raw", "good", "tcp://127.0.0.1:"),             # NetworkSerialPort, protocol raw
    ("local", "local", "/dev/pts/"),                 # RawSerialPort
], ids=["NetworkSerialPort-rfc2217", "NetworkSerialPort-raw", "RawSerialPort"])
def test_flash_lands_whole_on_each_resource_kind(env, farm, name, board, port_form):
    target = env.get_target(name)
    farm.boards[board].saved()
    programmed_before = int(farm.boards[board].summary_values().get("end_records", 0))
    flasher, report = flash_with_reset(target, farm.boards[board])
    try:
        assert report["outcome"] == "flashed" and report["exit_status"] == 0
        assert report["device"].startswith(port_form)
        assert report["bytes_sent"] == report["image"]["bytes"]
        assert farm.boards[board].saved() == farm.image_data
        summary = farm.boards[board].summary_values()
        assert int(summary["end_records"]) == programmed_before + 1
        assert summary["checksum_errors"] == "0"
    finally:
        target.deactivate(flasher)


def test_the_console_hands_every_line_after_the_completion(env, farm):
    target = env.get_target("rfc2217")
    flasher, _ = flash_with_reset(target, farm.boards["good"])
    try:
        console = target.get_driver("ConsoleProtocol")
        assert console is flasher
        _, before, _, _ = console.expect("boot line one", timeout=20)
        assert b"Program" in before  # the completion came first
        console.expect("boot line two", timeout=20)
        console.expect("vmfltot>", timeout=20)
        # The console is the board's: a line it prints later comes too.
        farm.boards["good"].tell("say a later line")
        console.expect("a later line", timeout=20)
    finally:
        target.deactivate(flasher)


def test_the_strategy_goes_from_off_to_the_monitor(env, farm):
    target = env.get_target("raw")
    strategy = target.get_driver("OrbaStrategy")
    strategy.transition("off")
    with resets(farm.boards["good"], "armed"):
        strategy.transition("monitor")
    assert strategy.status.name == "monitor"
    assert farm.boards["good"].saved() == farm.image_data
    strategy.transition("off")
    # Off released the port: a flash right after takes it again.
    flasher, report = flash_with_reset(target, farm.boards["good"])
    target.deactivate(flasher)
    assert report["outcome"] == "flashed"


# Runs that do not program the board: labgrid's exception, carrying the
# report's outcome, exit status and reason.
@pytest.mark.parametrize("name, board, outcome, status, reason", [
    ("erase", "erase", "cannot-erase", 6, "Can not erase!"),
    ("silent", None, "timed-out", 8, "no prompt"),  # never reset: never answers
], ids=["erase-fails", "never-answers"])
def test_a_failed_flash_raises_with_the_reports_reason(env, farm, name, board, outcome, status, reason):
    target = env.get_target(name)
    flasher = target.get_driver("OrbaFlashDriver")
    with resets(farm.boards[board] if board else None, "armed" if board else "never"):
        with pytest.raises(ExecutionError) as raised:
            flasher.flash()
    error = raised.value
    assert (error.outcome, error.status) == (outcome, status)
    assert reason in error.msg and reason in error.report["message"]
    assert f"exit status {status}" in error.msg
    target.deactivate(flasher)


def test_a_board_pulled_mid_image_and_back_ends_as_orba_flash_says(env, farm):
    target = env.get_target("pulled")
    flasher = target.get_driver("OrbaFlashDriver")
    with resets(farm.boards["pulled"], "armed", "is back") as heard:
        report = flasher.flash()
    target.deactivate(flasher)
    assert report["outcome"] == "flashed"
    assert report["losses"] >= 1
    assert any("waiting for it to return" in line for line in heard), heard
    assert any("is back" in line for line in heard), heard
    assert farm.boards["pulled"].saved() == farm.image_data
