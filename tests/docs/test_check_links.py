"""The link checker: GitHub's heading anchors, and the links it must refuse
and those it must let pass."""
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import check_links  # noqa: E402


@pytest.mark.parametrize("heading, expected", [
    ("Running it", "running-it"),
    ("Which ports are there: `--list`", "which-ports-are-there---list"),
    ("Windows: the window `orba-monitor.exe`", "windows-the-window-orba-monitorexe"),
    ("Flash, then watch the board boot: `--monitor`", "flash-then-watch-the-board-boot---monitor"),
    ("Choosing the port in the window, and remembering it", "choosing-the-port-in-the-window-and-remembering-it"),
    ("A [linked](other.md) word_with_underscores", "a-linked-word_with_underscores"),
    ("Ümlaut (é) and 2 numbers", "ümlaut-é-and-2-numbers"),
])
def test_anchor_follows_githubs_rule(heading, expected):
    assert check_links.anchor(heading) == expected


def write(folder, name, text):
    path = folder / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")
    return str(path)


@pytest.fixture
def tree(tmp_path):
    write(tmp_path, "docs/guide.md", "# Guide\n\n## Setting up\n\n## Setting up\n\n```sh\n# not a heading\n```\n")
    write(tmp_path, "docs/picture.png", "")
    return tmp_path


def broken_targets(tree, text):
    page = write(tree, "README.md", text)
    return [(target, why) for _, target, why in check_links.broken(page, {})]


@pytest.mark.parametrize("link", [
    "[guide](docs/guide.md)",
    "[section](docs/guide.md#setting-up)",
    "[second section of the same name](docs/guide.md#setting-up-1)",
    "![picture](docs/picture.png)",
    "[this page](#top)",
    "[web](https://example.invalid/missing.md)",
    "`[in code](missing.md)`",
    "```\n[in a fenced block](missing.md)\n```",
])
def test_links_that_lead_somewhere_pass(tree, link):
    assert broken_targets(tree, "# Top\n\n" + link + "\n") == []


@pytest.mark.parametrize("link, target, why", [
    ("[gone](docs/missing.md)", "docs/missing.md", "no such file"),
    ("[no such section](docs/guide.md#tearing-down)", "docs/guide.md#tearing-down", "no heading"),
    ("[a comment in code](docs/guide.md#not-a-heading)", "docs/guide.md#not-a-heading", "no heading"),
    ("[third of the name](docs/guide.md#setting-up-2)", "docs/guide.md#setting-up-2", "no heading"),
    ("[here](#elsewhere)", "#elsewhere", "no heading"),
    ("[into a picture](docs/picture.png#x)", "docs/picture.png#x", "not Markdown"),
])
def test_links_that_lead_nowhere_are_reported(tree, link, target, why):
    found = broken_targets(tree, "# Top\n\nSee " + link + ".\n")
    assert [t for t, _ in found] == [target]
    assert why in found[0][1]


def test_a_file_in_a_folder_links_relative_to_its_folder(tree):
    page = write(tree, "docs/other.md", "[up](../README.md) [beside](guide.md#guide) [wrong](docs/guide.md)\n")
    write(tree, "README.md", "# Top\n")
    assert [t for _, t, _ in check_links.broken(page, {})] == ["docs/guide.md"]


def test_the_run_fails_on_a_broken_link_and_names_it(tree, capsys):
    write(tree, "README.md", "# Top\n\n[fine](docs/guide.md)\n\n[broken](docs/gone.md)\n")
    assert check_links.main(["check_links.py", str(tree)]) == 1
    out = capsys.readouterr().out
    assert "README.md:5: docs/gone.md: no such file" in out
    write(tree, "README.md", "# Top\n\n[fine](docs/guide.md)\n")
    assert check_links.main(["check_links.py", str(tree)]) == 0
