#!/usr/bin/env python3
# Measures the Linux helper on headless sway, seen from the Wayland test client's window, side
# by side in one run: the latency from sending POST /input (a move) to the client's motion,
# beside the same move made directly with motion_absolute, and the paced round trip of
# GET /health on the same kept-alive connection; and the typing rate of texts, in characters the
# client received per second, beside wtype typing the same texts. Figures only: nothing here
# passes or fails.
"""Usage: bench/wayland_input.py --helper PATH --wlclient PATH --direct PATH [--moves N]

--direct is kestrova-wlr-move, --wlclient kestrova-wlclient (the bench preset builds both).
sway runs as nobody (it refuses root) in a runtime folder of its own; every process this
starts is ended by its pid when it finishes or is interrupted."""

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

from desktop_bench import (EventClient, Helper, end_on_signals, move_latency, percentile, start,
                           stop_all, type_with)

WIDTH, HEIGHT = 1280, 1024
NOBODY = 65534
# One request every 4 ms: below the helper's input rate limit (300 a second after the first 300).
GAP_S = 0.004


def start_sway(runtime_dir):
    """Headless sway with one WIDTH x HEIGHT output; the environment its clients need."""
    os.chown(runtime_dir, NOBODY, NOBODY)
    os.chmod(runtime_dir, 0o700)
    config = os.path.join(runtime_dir, "sway.config")
    with open(config, "w") as f:
        f.write(f"output * mode {WIDTH}x{HEIGHT} position 0 0\nxwayland disable\n"
                "default_border none\nfocus_follows_mouse no\n")
    os.chmod(config, 0o644)
    env = {"PATH": os.environ["PATH"], "HOME": runtime_dir, "XDG_RUNTIME_DIR": runtime_dir,
           "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"}
    p = start(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "sway", "-c",
               config], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and p.poll() is None:
        sockets = [n for n in os.listdir(runtime_dir) if n.startswith("wayland-") and "." not in n]
        if sockets:
            client_env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
            client_env.update(WAYLAND_DISPLAY=sockets[0], XDG_RUNTIME_DIR=runtime_dir,
                              XDG_SESSION_TYPE="wayland")
            return client_env
        time.sleep(0.02)
    raise RuntimeError("sway did not start")


def measure(helper, direct, client, count):
    """In turn: a helper move, a direct move (each to a pixel of its own) and a GET /health, one
    every GAP_S; microseconds."""
    through_helper, through_direct, health = [], [], []
    for i in range(count):
        for way in ("helper", "direct"):
            pixel = (100 + i % 1000, 100 + 2 * (i // 1000) + (way == "direct"))
            latency = move_latency(way, helper, direct, client, pixel, (WIDTH, HEIGHT), ("motion", "enter"))
            (through_helper if way == "helper" else through_direct).append(latency)
            time.sleep(GAP_S)
        sent = time.monotonic_ns()
        helper.health()
        health.append((time.monotonic_ns() - sent) / 1000)
        time.sleep(GAP_S)
    return through_helper, through_direct, health


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--helper", required=True)
    parser.add_argument("--wlclient", required=True)
    parser.add_argument("--direct", required=True)
    parser.add_argument("--moves", type=int, default=1000)
    args = parser.parse_args()
    end_on_signals()
    runtime_dir = tempfile.mkdtemp(prefix="kestrova-bench-sway-")
    try:
        env = start_sway(runtime_dir)
        client = EventClient([args.wlclient], env)
        helper = Helper(args.helper, env, "bench-wayland")
        # The first event makes the helper's devices; the client gets the seat's new keyboard.
        helper.post({"type": "move", "x": 0, "y": 0})
        client.wait(lambda ev: any(e["ev"] == "focus" for e in ev), 5, "the keyboard focus")
        direct = start([args.direct, str(WIDTH), str(HEIGHT)], env=env, stdin=subprocess.PIPE,
                       stdout=subprocess.PIPE, text=True)
        direct.stdout.readline()

        via_helper, via_direct, health = measure(helper, direct, client, args.moves)
        print(f"move to the client's motion over {args.moves} moves each, in microseconds:")
        for name, values in (("POST /input (helper)", via_helper), ("motion_absolute directly", via_direct),
                             ("GET /health round trip", health)):
            print(f"  {name:26} p50 {statistics.median(values):8.1f}   p99 {percentile(values, 99):8.1f}")
        added = statistics.median(via_helper) - statistics.median(via_direct)
        bound = 1.1 * statistics.median(health)
        print(f"  helper p50 - direct p50 = {added:.1f}, 1.1 x /health p50 = {bound:.1f}: "
              f"{'within' if added <= bound else 'OVER'}")

        latin = ("The quick brown fox jumps over the lazy dog, 1234567890! " * 20)[:1000]
        # None of these is on the US keymap: Cyrillic, Greek, CJK and emoji.
        off = ("Привет мир Ωμέγα 日本語の文字 😀🎉🚀 " * 40).replace(" ", "")[:1000]
        mixed = ("Olá, ação! Привет, мир. 日本語 😀🎉 ñ " * 40)[:1000]
        wtype = shutil.which("wtype")
        print("typing rate, characters the client received per second (helper / wtype):")
        for name, text in (("1000 Latin characters on the keymap", latin),
                           ("1000 characters none of which is on the keymap", off),
                           ("1000 mixed characters", mixed)):
            rate, whole = type_with(lambda t: helper.post({"type": "text", "text": t}), client, text)
            line = f"  {name:50} {rate:8.0f}{'' if whole else ' (NOT whole)'}"
            if wtype:
                other, other_whole = type_with(
                    lambda t: subprocess.run([wtype, t], env=env, check=True, timeout=60), client, text)
                line += f"   wtype {other:8.0f}{'' if other_whole else ' (NOT whole)'}"
            print(line)
    finally:
        stop_all()
        shutil.rmtree(runtime_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
