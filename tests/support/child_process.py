"""Ending a child process that a test or benchmark started, by its pid and with a bound."""
import signal
import subprocess


def end_process(p, grace=3.0):
    """SIGTERM, then SIGKILL if the child is still there after `grace` seconds; waits for it."""
    if p.poll() is not None:
        return
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(grace)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
