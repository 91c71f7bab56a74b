#!/usr/bin/env python3
"""Prints the end of each failed test's output from ctest's last run (its Testing/Temporary folder)."""
import pathlib
import sys

LINES = 40
RULE = "-" * 58


def main() -> int:
    folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/default/Testing/Temporary")
    failed_list = folder / "LastTestsFailed.log"
    log = folder / "LastTest.log"
    if not failed_list.exists() or not log.exists():
        return 0
    failed = {l.split(":", 1)[1].strip() for l in failed_list.read_text(errors="replace").splitlines() if ":" in l}
    # Each test's part of the log: "N/M Testing: NAME", then "Output:", a rule, the output, "<end of output>".
    name, body, inside = None, [], False
    for line in log.read_text(errors="replace").splitlines():
        if inside:
            if line.startswith("<end of output>"):
                inside = False
                if name in failed:
                    print(f"test.sh: the last lines of {name}'s output:")
                    for kept in body[-LINES:]:
                        print("    " + kept)
            elif not (line == RULE and not body):
                body.append(line)
        elif " Testing: " in line:
            name = line.split(" Testing: ", 1)[1].strip()
        elif line == "Output:":
            inside, body = True, []
    return 0


if __name__ == "__main__":
    sys.exit(main())
