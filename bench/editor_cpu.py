#!/usr/bin/python3
"""What an open editor costs: CPU time of the host process with the plug-in's
editor open minus the same process with the editor closed, each over the
same window (30 s), in the host tool's editor mode under a virtual X server.

Scenes (goals in brackets, in per cent of one core above the editor closed):
  idle                nothing plays and nothing changes            [<= 2]
  frozen-envelope     the demo sound frozen at the default settings,
                      grain highlights and read line moving, envelope view [<= 10]
  frozen-spectrogram  the same in the "log" spectrogram view         [<= 10]
  frozen-128          128 grains (the largest cloud), envelope view  [<= 10]
  frozen-128-spectrogram  128 grains in the "log" spectrogram view   [<= 10]

Each round lets the capture finish copying (8 s), then measures the editor
open, then closed, in one process, so both
figures share the machine's load; the load average is printed beside them.
With several rounds, each round's figure is printed with the 1-minute load
at its end, and the scene's figure is the median of the rounds.

usage: bench/editor_cpu.py [--build DIR] [--seconds S] [--rounds N] [SCENE...]
"""

import argparse
import os
import subprocess
import sys
import time

# The view switch's "Spectrogram" segment and the scale switch (lin -> log),
# in pixels of the plug-in's view.
SPECTROGRAM_LOG = ["move 778 79", "down", "up", "wait 300", "move 816 79", "down", "up", "wait 300"]
FROZEN = ["--demo", "8", "--freeze-at", "1"]
MANY_GRAINS = ["--set", "aloft.cloud.grains=1"]

SCENES = {
    "idle": ([], [], 2.0),
    "frozen-envelope": (FROZEN, [], 10.0),
    "frozen-spectrogram": (FROZEN, SPECTROGRAM_LOG, 10.0),
    "frozen-128": (FROZEN + MANY_GRAINS, [], 10.0),
    "frozen-128-spectrogram": (FROZEN + MANY_GRAINS, SPECTROGRAM_LOG, 10.0),
}

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15; the text after ")" starts at field 3.
    return (int(fields[11]) + int(fields[12])) / TICKS


def find_host(parent, name="AloftHost", deadline=20.0):
    """The host process started under xvfb-run (a descendant of parent)."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        children = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    text = f.read()
            except OSError:
                continue
            comm = text[text.index("(") + 1:text.rindex(")")]
            ppid = int(text.rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append((int(entry), comm))
        stack = [parent]
        while stack:
            for pid, comm in children.get(stack.pop(), []):
                if comm == name:
                    return pid
                stack.append(pid)
        time.sleep(0.1)
    raise RuntimeError("the host process did not start")


class Session:
    def __init__(self, host, bundle, arguments):
        command = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", host, "editor", bundle,
                   *arguments, "--script", "-"]
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.pid = find_host(self.process.pid)
        self.line = 0

    def step(self, text):
        """Plays one script step and waits for its acknowledgement."""
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()
        self.line += 1
        while True:
            answer = self.process.stdout.readline()
            if not answer:
                raise RuntimeError(f"the host ended before step {text!r}")
            if answer.startswith('{"line":'):
                if '"done":true' not in answer:
                    raise RuntimeError(f"step {text!r}: {answer.strip()}")
                return

    def measure(self, seconds):
        before = cpu_seconds(self.pid)
        self.step(f"wait {int(seconds * 1000)}")
        return (cpu_seconds(self.pid) - before) / seconds * 100.0

    def end(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)


def run_scene(host, bundle, name, seconds, rounds):
    arguments, setup, goal = SCENES[name]
    session = Session(host, bundle, arguments)
    opened, closed, loads = [], [], []
    try:
        for step in setup:
            session.step(step)
        for r in range(rounds):
            if r > 0:
                session.step("open")
            session.step("wait 8000")
            opened.append(session.measure(seconds))
            session.step("close")
            session.step("wait 2000")
            closed.append(session.measure(seconds))
            loads.append(os.getloadavg()[0])
    finally:
        session.end()
    open_mean = sum(opened) / len(opened)
    closed_mean = sum(closed) / len(closed)
    extras = sorted(o - c for o, c in zip(opened, closed))
    middle = len(extras) // 2
    extra = extras[middle] if len(extras) % 2 == 1 else (extras[middle - 1] + extras[middle]) / 2.0
    verdict = "" if goal is None else ("  ok" if extra <= goal else f"  ABOVE the goal of {goal:g} %")
    load = " ".join(f"{v:.1f}" for v in os.getloadavg())
    rounds_text = ""
    if len(opened) > 1:
        rounds_text = "  rounds " + " ".join(f"{o - c:.2f} (load {l:.1f})" for o, c, l in zip(opened, closed, loads))
    print(f"{name:24s} open {open_mean:6.2f} %  closed {closed_mean:6.2f} %  "
          f"editor {extra:6.2f} % of a core{verdict}  (load {load}){rounds_text}", flush=True)
    return extra


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(here, "..", "build", "test"))
    parser.add_argument("--config", default="RelWithDebInfo")
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("scenes", nargs="*", default=list(SCENES))
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    host = os.path.join(build, "tools", "host", "AloftHost_artefacts", options.config, "AloftHost")
    bundle = os.path.join(build, "plugin", "Aloft_artefacts", options.config, "VST3", "Aloft.vst3")
    for path in (host, bundle):
        if not os.path.exists(path):
            sys.exit(f"missing {path}: build AloftHost and Aloft_VST3 first")
    for name in options.scenes:
        if name not in SCENES:
            sys.exit(f"unknown scene {name}; scenes: {', '.join(SCENES)}")
    for name in options.scenes:
        run_scene(host, bundle, name, options.seconds, options.rounds)


if __name__ == "__main__":
    main()
