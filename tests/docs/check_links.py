#!/usr/bin/env python3
"""Every relative link in the project's Markdown leads somewhere.

    check_links.py ROOT [FILE.md ...]

Checks README.md, docs/*.md and the other Markdown files under ROOT (or the
files named): a link's file must exist, and a link's #anchor must name a
heading of the Markdown file it points to, as GitHub makes heading anchors.
Links to web addresses are not followed; links inside code are not links.
Prints each broken link as FILE:LINE: TARGET: why, and exits 1 if any.
"""
import os
import re
import sys

# A fenced block opens and closes with the same fence.
FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
HEADING = re.compile(r"^ {0,3}(#{1,6})[ \t]+(.*?)[ \t]*#*[ \t]*$")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
# [text](target) and ![alt](target), the target without spaces, optionally
# followed by a "title".
LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^\s)>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
SCHEME = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")
SKIPPED_DIRS = ("build", ".")


def anchor(heading):
    """The anchor GitHub gives a heading: its text lower-cased, punctuation
    removed (letters, digits, '_', '-' and spaces stay), each space a '-'."""
    text = CODE_SPAN.sub(lambda m: m.group(2), heading)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)  # a link: its text
    text = re.sub(r"<[^>]+>", "", text)  # inline HTML
    text = text.lower()
    text = "".join(c for c in text if c.isalnum() or c in "_- ")
    return text.replace(" ", "-")


def prose_lines(text):
    """(line number, line) outside fenced code blocks."""
    fence = None
    for number, line in enumerate(text.split("\n"), 1):
        match = FENCE.match(line)
        if match:
            mark = match.group(1)
            if fence is None:
                fence = mark
                continue
            if mark[0] == fence[0] and len(mark) >= len(fence) and not line.strip()[len(mark):].strip():
                fence = None
                continue
        if fence is None:
            yield number, line


def anchors(path):
    """The heading anchors of a Markdown file; repeated headings get -1, -2."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    seen = {}
    found = set()
    for _, line in prose_lines(text):
        match = HEADING.match(line)
        if not match:
            continue
        base = anchor(match.group(2))
        count = seen.get(base, 0)
        seen[base] = count + 1
        found.add(base if count == 0 else f"{base}-{count}")
    return found


def links(path):
    """(line number, target) of each link outside code."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for number, line in prose_lines(text):
        # Code spans hold no links: blanked, keeping the other positions.
        line = CODE_SPAN.sub(lambda m: " " * len(m.group(0)), line)
        for match in LINK.finditer(line):
            yield number, match.group(1)


def broken(path, cache):
    """(line, target, why) for each link of `path` that leads nowhere."""
    for number, target in links(path):
        if SCHEME.match(target):
            continue  # a web address, mail, ...
        file_part, _, fragment = target.partition("#")
        dest = path if not file_part else os.path.normpath(os.path.join(os.path.dirname(path), file_part))
        if not os.path.exists(dest):
            yield number, target, "no such file"
            continue
        if not fragment:
            continue
        if not dest.endswith(".md") or os.path.isdir(dest):
            yield number, target, "an anchor into a file that is not Markdown"
            continue
        if dest not in cache:
            cache[dest] = anchors(dest)
        if fragment.lower() not in cache[dest]:
            yield number, target, f"no heading with the anchor #{fragment} in {os.path.basename(dest)}"


def markdown_files(root):
    for top, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith(SKIPPED_DIRS))
        for name in sorted(files):
            if name.endswith(".md"):
                yield os.path.join(top, name)


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = argv[1]
    files = argv[2:] or list(markdown_files(root))
    cache = {}
    failures = 0
    for path in files:
        for number, target, why in broken(path, cache):
            print(f"{os.path.relpath(path, root)}:{number}: {target}: {why}")
            failures += 1
    print(f"{len(files)} Markdown files, {failures} broken links")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
