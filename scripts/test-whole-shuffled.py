#!/usr/bin/env python3
"""Runs every GoogleTest program of the build once as a whole, its cases in shuffled order.

CTest runs each case in a process of its own; this run shows cases that depend on the
order they run in, or on what an earlier case left in the process. The programs run in
parallel; each one gets the environment, wrapper and folder its cases have under CTest.

    test-whole-shuffled.py BUILD_DIR [--jobs N] [--repeat N] [--seed N]
"""
import argparse
import json
import os
import random
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor


def programs(build_dir):
    """One run per program: the command prefix, environment and folder most of its cases use."""
    listing = subprocess.run(["ctest", "--test-dir", build_dir, "--show-only=json-v1"], check=True,
                             capture_output=True, text=True).stdout
    groups = {}
    for test in json.loads(listing)["tests"]:
        command = test.get("command") or []
        at = next((i for i, a in enumerate(command) if a.startswith("--gtest_filter=")), None)
        if at is None or at == 0:
            continue
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        key = (tuple(command[:at]), tuple(props.get("ENVIRONMENT", [])), props.get("WORKING_DIRECTORY", build_dir))
        groups[key] = groups.get(key, 0) + 1
    chosen = {}
    for key, count in groups.items():
        program = key[0][-1]
        if program not in chosen or count > groups[chosen[program]]:
            chosen[program] = key
    return sorted(chosen.values(), key=lambda k: k[0][-1])


def run(key, args, logs):
    prefix, environment, folder = key
    name = os.path.basename(prefix[-1])
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    env.update(v.split("=", 1) for v in environment)
    command = list(prefix) + ["--gtest_shuffle", f"--gtest_random_seed={args.seed}", f"--gtest_repeat={args.repeat}"]
    start = time.monotonic()
    try:
        done = subprocess.run(command, cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=args.timeout)
        output, code = done.stdout.decode(errors="replace"), done.returncode
    except subprocess.TimeoutExpired as e:
        output, code = (e.stdout or b"").decode(errors="replace") + "\n(time-out)\n", -1
    with open(os.path.join(logs, name + ".log"), "w") as log:
        log.write(output)
    return name, code, time.monotonic() - start, output


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--seed", type=int, default=random.randint(1, 99999))
    parser.add_argument("--timeout", type=int, default=900)
    parser.add_argument("--only", action="append", default=[], metavar="PROGRAM",
                        help="run only this test program (may be given more than once)")
    args = parser.parse_args()
    logs = os.path.join(args.build_dir, "whole-shuffled")
    os.makedirs(logs, exist_ok=True)
    keys = [k for k in programs(args.build_dir) if not args.only or os.path.basename(k[0][-1]) in args.only]
    print(f"whole-shuffled: {len(keys)} programs, seed {args.seed}, repeat {args.repeat}, logs in {logs}", flush=True)
    failed = []
    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for name, code, seconds, output in pool.map(lambda k: run(k, args, logs), keys):
            print(f"whole-shuffled: {'ok    ' if code == 0 else 'FAILED'} {name} ({seconds:.1f} s)", flush=True)
            if code != 0:
                failed.append(name)
                lines = output.splitlines()
                print("\n".join(l for l in lines if "Failure" in l or "FAILED" in l or "time-out" in l)[-4000:])
    if failed:
        print(f"whole-shuffled: {len(failed)} programs failed (seed {args.seed}): {' '.join(failed)}")
        return 1
    print("whole-shuffled: every program passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
