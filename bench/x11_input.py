#!/usr/bin/env python3
# Measures the Linux helper on Xvfb, seen from the X test client's window: the latency from
# sending POST /input (a move) to the client's MotionNotify, beside the same move made directly
# with XTest in the same run; and the typing rate of texts, in characters the client received
# per second, beside another build of the helper if one is given. Figures only: nothing here
# passes or fails.
"""Usage: bench/x11_input.py --helper PATH --xclient PATH --direct PATH [--moves N]
                            [--baseline PATH] [--rounds N] [--lag-ms MS ...]

--direct is kestrova-xtest-move. --moves 0 leaves the moves out. --baseline is another build
of the helper (an earlier commit's, say) whose typing rates are measured in the same run, on
the same display, its rounds taking turns with the helper's; --rounds is how many times each
text is typed by each (the median is shown, with the lowest and highest). --lag-ms also types
the mixed text and the text off the keymap into a client that waits that long before it looks
up each key press, and says whether each arrived whole (from each helper). Every process it starts is ended by
its pid when it finishes or is interrupted."""

import argparse
import os
import statistics
import subprocess
import time

from desktop_bench import (EventClient, Helper, end_on_signals, move_latency, percentile, start,
                           stop_all, type_with)

WIDTH, HEIGHT = 1280, 800
# Moves are paced below the helper's rate limit (300 a second after the first 300).
MOVE_GAP_S = 0.004


def desktop_env(display):
    env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "XDG_SESSION_TYPE")}
    env["DISPLAY"] = display
    return env


def start_xvfb():
    """Xvfb on the first display number from 200 that nobody holds."""
    for n in range(200, 260):
        if os.path.exists(f"/tmp/.X11-unix/X{n}") or os.path.exists(f"/tmp/.X{n}-lock"):
            continue
        p = start(["Xvfb", f":{n}", "-screen", "0", f"{WIDTH}x{HEIGHT}x24", "-nolisten", "tcp"],
                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and p.poll() is None:
            if os.path.exists(f"/tmp/.X11-unix/X{n}"):
                time.sleep(0.2)
                return f":{n}"
            time.sleep(0.02)
    raise RuntimeError("no free X display between :200 and :259")


def x_client(exe, display, lag_ms=0):
    """The X test client on display; lag_ms makes it look up each key press that much later."""
    return EventClient([exe] + (["--lag-ms", str(lag_ms)] if lag_ms else []), desktop_env(display))


def x_helper(exe, display):
    """The helper on display, or with no display at all when display is None."""
    env = desktop_env(display)
    if display is None:
        del env["DISPLAY"]
    return Helper(exe, env, "bench-x11")


def measure_moves(helper, direct, client, count):
    """Alternates helper and direct moves to distinct pixels; latencies in microseconds."""
    through_helper, through_xtest = [], []
    for i in range(count):
        for way in ("helper", "direct"):
            # A pixel of its own for every move, so each MotionNotify is matched to its move.
            pixel = (100 + i % 1000, 100 + (2 * (i // 1000) + (way == "direct")))
            latency = move_latency(way, helper, direct, client, pixel, (WIDTH, HEIGHT))
            (through_helper if way == "helper" else through_xtest).append(latency)
            time.sleep(MOVE_GAP_S)
    return through_helper, through_xtest


def empty_keycodes(display):
    """How many keycodes the display's keymap leaves empty: the ones a helper may borrow."""
    dump = subprocess.run(["xmodmap", "-pke"], env=desktop_env(display), capture_output=True,
                          text=True, timeout=10, check=True).stdout
    return sum(1 for line in dump.splitlines() if line.split("=", 1)[1].strip() == "")


def mixed_text(length=1000):
    pattern = "Olá, ação! Привет, мир. 日本語 😀🎉 ñ "
    text = ""
    while len(text) < length:
        text += pattern
    return text[:length]


def type_text(helper, client, text):
    return type_with(lambda t: helper.post({"type": "text", "text": t}), client, text)


TEXTS = (("1000 mixed characters (Latin, accents, Cyrillic, CJK, emoji)", mixed_text()),
         ("1000 characters on the keymap", ("The quick brown fox, 1234567890! " * 40)[:1000]),
         ("1000 CJK characters, none on the keymap", "".join(chr(0x4E00 + i % 300) for i in range(1000))))


def typing_rates(helpers, client, rounds):
    """Each text typed `rounds` times by each helper, the helpers taking turns."""
    print(f"typing rate, characters the client received per second, median (lowest-highest) of {rounds};")
    print("and the client's processor time for the text, in milliseconds (median):")
    print(f"  {'':60} " + "".join(f"{label:>22}{'':>8}" for label, _ in helpers))
    for name, text in TEXTS:
        rates = {label: [] for label, _ in helpers}
        cpu = {label: [] for label, _ in helpers}
        whole = {label: True for label, _ in helpers}
        for _ in range(rounds):
            for label, helper in helpers:
                before = client.cpu_seconds()
                rate, arrived = type_text(helper, client, text)
                cpu[label].append((client.cpu_seconds() - before) * 1000)
                rates[label].append(rate)
                whole[label] = whole[label] and arrived
        cells = []
        for label, _ in helpers:
            r = rates[label]
            cell = f"{statistics.median(r):.0f} ({min(r):.0f}-{max(r):.0f})"
            cells.append(f"{cell + ('' if whole[label] else ' NOT whole'):>22}"
                         f"{statistics.median(cpu[label]):>6.0f}ms")
        line = f"  {name:60} " + "".join(cells)
        if len(helpers) == 2:
            line += f"   x{statistics.median(rates[helpers[0][0]]) / statistics.median(rates[helpers[1][0]]):.2f}"
        print(line)


def measure_move_latency(args, helper, direct, client):
    via_helper, via_xtest = measure_moves(helper, direct, client, args.moves)
    print(f"move to MotionNotify over {args.moves} moves each, in microseconds:")
    for name, values in (("POST /input (helper)", via_helper), ("XTest directly", via_xtest)):
        print(f"  {name:22} p50 {statistics.median(values):8.1f}   p99 {percentile(values, 99):8.1f}")
    print(f"  ratio of the p50s: {statistics.median(via_helper) / statistics.median(via_xtest):.2f}")
    # For scale: the HTTP part alone, a helper without a display answering 501.
    bare = x_helper(args.helper, None)
    round_trips = []
    for _ in range(args.moves):
        sent = time.monotonic_ns()
        bare.post({"type": "move", "x": 0.5, "y": 0.5}, expect=501)
        round_trips.append((time.monotonic_ns() - sent) / 1000)
        time.sleep(MOVE_GAP_S)
    print(f"  for scale, POST /input to its 501 reply without a display, round trip: "
          f"p50 {statistics.median(round_trips):.1f}   p99 {percentile(round_trips, 99):.1f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--helper", required=True)
    parser.add_argument("--xclient", required=True)
    parser.add_argument("--direct", required=True)
    parser.add_argument("--moves", type=int, default=1000)
    parser.add_argument("--baseline")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--lag-ms", type=int, nargs="*", default=[])
    args = parser.parse_args()
    end_on_signals()
    try:
        display = start_xvfb()
        client = x_client(args.xclient, display)
        helper = x_helper(args.helper, display)
        direct = start([args.direct], env=desktop_env(display), stdin=subprocess.PIPE,
                       stdout=subprocess.PIPE, text=True)
        helper.post({"type": "move", "x": 0, "y": 0})  # the helper's connection is opened
        print(f"empty keycodes on the display: {empty_keycodes(display)}")

        if args.moves > 0:
            measure_move_latency(args, helper, direct, client)

        helpers = [("helper", helper)]
        if args.baseline:
            baseline = x_helper(args.baseline, display)
            baseline.post({"type": "move", "x": 0, "y": 0})
            helpers.append(("baseline", baseline))
        typing_rates(helpers, client, args.rounds)

        for lag in args.lag_ms:
            client.stop()
            client = x_client(args.xclient, display, lag)
            for name, text in (TEXTS[0], TEXTS[2]):
                arrived = []
                for label, h in helpers:
                    _, whole = type_text(h, client, text)
                    arrived.append(f"{label} {'whole' if whole else 'NOT whole'}")
                print(f"{name} into a client {lag} ms late on each key press: {', '.join(arrived)}")
    finally:
        stop_all()


if __name__ == "__main__":
    main()
