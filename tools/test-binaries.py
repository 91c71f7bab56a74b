#!/usr/bin/env python3
"""Runs every test binary of a build whole, in shuffled order and twice, as a developer runs one.

ctest runs one test a process, which hides a test that leaves state behind for the next one (virtual time
left on, a fault hook armed, a setting changed, a window left open). Here each binary runs all its tests in
one process, shuffled, twice over; a binary fails on a failed test, a skipped one, a crash, a hang, or a
program it started that still runs after it ended (and would keep its output open).

    tools/test-binaries.py [--build build/default] [-j N] [--repeat 2] [--seed N] [--timeout SECONDS]
                           [--known FILE] [--known-timeout SECONDS] [BINARY...]

The binaries, their folders and their tests come from ctest (`--show-only=json-v1`), so this runs what ctest
runs, from where ctest runs it. Each binary's output goes to <build>/Testing/binaries/<name>.log.

--known names a file of binaries known to fail whole, one a line with the reason after it: they are still run
and reported, but do not fail the run; one of them that passes is reported, to be taken off the list.
"""
import argparse
import collections
import concurrent.futures
import json
import os
import re
import signal
import subprocess
import sys
import time


def binaries(build):
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], check=True,
                             capture_output=True, text=True).stdout
    found = collections.OrderedDict()
    for test in json.loads(listing)["tests"]:
        command = test.get("command") or []
        if not command or not any(arg.startswith("--gtest_filter=") for arg in command):
            continue
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        if props.get("DISABLED"):
            continue
        entry = found.setdefault(command[0], {"cwd": props.get("WORKING_DIRECTORY", build), "tests": 0})
        entry["tests"] += 1
    return found


def known_failing(path):
    known = {}
    if path:
        with open(path) as f:
            for line in f:
                line = line.strip()
                if line and not line.startswith("#"):
                    name, _, reason = line.partition(" ")
                    known[name] = reason.strip()
    return known


def run(binary, cwd, repeat, seed, timeout, logdir):
    name = os.path.basename(binary)
    log = os.path.join(logdir, name + ".log")
    start = time.monotonic()
    command = [binary, "--gtest_shuffle", f"--gtest_random_seed={seed}", f"--gtest_repeat={repeat}",
               "--gtest_brief=1"]
    with open(log, "w") as out:
        # A session of its own, so that what it started and left behind is found (and ended) when it ends.
        binary_run = subprocess.Popen(command, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                                      stdin=subprocess.DEVNULL, start_new_session=True)
        try:
            status = binary_run.wait(timeout=timeout)
            why = None if status == 0 else f"exit code {status}"
        except subprocess.TimeoutExpired:
            why = f"did not end within {timeout} s"
            end_session(binary_run.pid)
            binary_run.wait()
        left = left_running(binary_run.pid)
        if left:
            end_session(binary_run.pid)
            out.write(f"test-binaries: programs left running after the binary ended: {', '.join(left)}\n")
            if why is None:
                why = "left programs running: " + ", ".join(left)
    with open(log, errors="replace") as f:
        text = f.read()
    skipped = re.findall(r"^\[  SKIPPED \] (\S+)", text, re.M)
    failed = sorted(set(re.findall(r"^\[  FAILED  \] (\S+?)(?:,| \(|$)", text, re.M)))
    if why is None and skipped:
        why = "skipped " + ", ".join(sorted(set(skipped)))
    return name, why, failed, time.monotonic() - start, log


def session_processes(session):
    """The processes of a session, as "name (pid)", by their pid."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.find("(") + 1:stat.rfind(")")]
        fields = stat[stat.rfind(")") + 2:].split()
        # state, parent, group, session
        if len(fields) > 3 and fields[0] not in ("Z", "X") and int(fields[3]) == session:
            found[int(entry)] = f"{name} ({entry})"
    return found


def left_running(session, patience=30):
    """What of a binary's session still runs once it ended; a program that sees its starter gone and ends by
    itself is given a while to do so (a state the wait ends on, the limit only for one that never does)."""
    until = time.monotonic() + patience
    while True:
        left = session_processes(session)
        if not left or time.monotonic() > until:
            return sorted(left.values())
        time.sleep(0.1)


def end_session(session):
    for pid in session_processes(session):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def failure_text(log, most=80):
    """What a failed run said about its failures: each failure's block as GoogleTest writes it (the file and
    line, the expectation, its values and traces), or the log's end when there is none (a crash or a hang), so
    that a failure on a machine whose logs are gone can still be read from the run's own output."""
    with open(log, errors="replace") as f:
        lines = f.read().splitlines()
    kept = []
    inside = False
    for line in lines:
        if re.match(r"^\S.*:\d+: Failure$", line):
            inside = True
        elif re.match(r"^\[ +(RUN|OK|FAILED|SKIPPED) +\]", line):
            inside = False
        if inside:
            kept.append(line)
    if not kept:
        kept = lines[-30:]
    if len(kept) > most:
        kept = kept[:most] + [f"... ({len(kept) - most} more lines in the log)"]
    return kept


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/default")
    parser.add_argument("-j", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    parser.add_argument("--repeat", type=int, default=2)
    parser.add_argument("--seed", type=int, default=0, help="the shuffle's seed (0: one from the clock)")
    parser.add_argument("--timeout", type=int, default=900, help="seconds for one binary, all its rounds")
    parser.add_argument("--known", help="file of binaries known to fail whole, with the reasons")
    parser.add_argument("--known-timeout", type=int, default=120,
                        help="seconds for a binary known to fail whole (one known to hang costs no more)")
    parser.add_argument("only", nargs="*", help="binary names to run (all when none)")
    args = parser.parse_args()

    found = binaries(args.build)
    if args.only:
        found = collections.OrderedDict((b, e) for b, e in found.items() if os.path.basename(b) in args.only)
    if not found:
        print("test-binaries: no test binaries", file=sys.stderr)
        return 1
    # The binaries with the most tests first, so the longest runs do not start last.
    order = sorted(found, key=lambda b: -found[b]["tests"])
    seed = args.seed or int(time.time()) % 99999 + 1
    known = known_failing(args.known)
    logdir = os.path.join(args.build, "Testing", "binaries")
    os.makedirs(logdir, exist_ok=True)
    start = time.monotonic()
    bad = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.j) as pool:
        jobs = [pool.submit(run, b, found[b]["cwd"], args.repeat, seed,
                            min(args.timeout, args.known_timeout) if os.path.basename(b) in known else args.timeout,
                            logdir) for b in order]
        for job in concurrent.futures.as_completed(jobs):
            name, why, failed, seconds, log = job.result()
            state = "ok" if why is None else "FAILED: " + why
            if name in known:
                state = (f"fails, as known ({known[name]}): " + why if why is not None else
                         "ok, though listed as known to fail: take it off the list")
            print(f"test-binaries: {name} ({found_tests(found, name)} tests) {seconds:.0f} s {state}", flush=True)
            if why is not None and name not in known:
                bad.append(name)
                for test in failed:
                    print(f"    failed: {test}")
                for line in failure_text(log):
                    print(f"      | {line}")
                print(f"    log: {log}; again: {name} --gtest_shuffle --gtest_random_seed={seed} "
                      f"--gtest_repeat={args.repeat}")
    print(f"test-binaries: {len(found) - len(bad)} of {len(found)} binaries passed whole (or fail as known), "
          f"shuffled with seed {seed}, {args.repeat} rounds, in {time.monotonic() - start:.0f} s")
    return 1 if bad else 0


def found_tests(found, name):
    for binary, entry in found.items():
        if os.path.basename(binary) == name:
            return entry["tests"]
    return 0


if __name__ == "__main__":
    sys.exit(main())
