#!/usr/bin/env python3
"""Lists the tests that CTest's last run skipped, one per line: the name, a tab, and the
reason the test gave. Exit status 3 when a skip names tools/install-deps (something that
script provides was missing), else 0.

    ctest_skips.py <build dir>
"""
import pathlib
import re
import sys

PROVIDED = "tools/install-deps"


def skipped(log_text):
    """(name, reason) of every skipped test in a LastTest.log."""
    blocks = re.split(r"^\d+/\d+ Testing: ", log_text, flags=re.M)[1:]
    for block in blocks:
        name = block.split("\n", 1)[0].strip()
        if "Skip regular expression found in output" not in block:
            continue
        # GoogleTest prints "<file>:<line>: Skipped", the reason, then "[  SKIPPED ] <name> (".
        match = re.search(r": Skipped\n(.*?)\n\[  SKIPPED \] ", block, flags=re.S)
        reason = " ".join(match.group(1).split()) if match else ""
        yield name, reason or "(no reason given)"


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    log = pathlib.Path(sys.argv[1]) / "Testing" / "Temporary" / "LastTest.log"
    if not log.exists():
        return 0
    status = 0
    for name, reason in skipped(log.read_text(errors="replace")):
        print(f"{name}\t{reason}")
        if PROVIDED in reason:
            status = 3
    return status


if __name__ == "__main__":
    sys.exit(main())
