#!/usr/bin/python3
"""Answers the RemoteDesktop portal's consent dialog of xdg-desktop-portal-gnome over AT-SPI, as
a user would: "share" selects the monitor, turns on remote interaction and presses Share;
"cancel" presses Cancel; "wait" only waits until the dialog is shown. Polls the accessibility
tree until the dialog is there, for at most the given seconds.

Usage: atspi_consent.py share|cancel|wait SECONDS
Prints "answered" (or "shown") and exits 0; exits 1 with a message when no dialog came."""
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

warnings.simplefilter("ignore", DeprecationWarning)

PORTAL_APP = "xdg-desktop-portal-gnome"
DIALOG_TITLE = "Remote desktop"


def find(node, accept, depth=0):
    """The first node under node, depth first, that accept takes."""
    if node is None or depth > 40:
        return None
    try:
        if accept(node):
            return node
        for i in range(node.get_child_count()):
            found = find(node.get_child_at_index(i), accept, depth + 1)
            if found is not None:
                return found
    except GLib.Error:
        # A node that went away while it was read.
        return None
    return None


def dialog():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == PORTAL_APP:
            frame = find(app, lambda n: n.get_role() == Atspi.Role.FRAME
                         and n.get_name() == DIALOG_TITLE
                         and n.get_state_set().contains(Atspi.StateType.SHOWING))
            if frame is not None:
                return frame
    return None


def act(node, action):
    for i in range(node.get_n_actions()):
        if node.get_action_name(i) == action:
            node.do_action(i)
            return
    raise SystemExit(f"no {action} action on {node.get_role_name()} {node.get_name()!r}")


def role(kind, name_part=None):
    return lambda n: n.get_role() == kind and (name_part is None or name_part in n.get_name())


def main():
    answer, seconds = sys.argv[1], float(sys.argv[2])
    deadline = time.monotonic() + seconds
    frame = dialog()
    while frame is None:
        if time.monotonic() > deadline:
            print(f"no {DIALOG_TITLE!r} dialog of {PORTAL_APP} within {seconds} s", file=sys.stderr)
            return 1
        time.sleep(0.1)
        frame = dialog()
    if answer == "wait":
        print("shown", flush=True)
        return 0
    if answer == "cancel":
        act(find(frame, role(Atspi.Role.PUSH_BUTTON, "Cancel")), "click")
    else:
        monitors = find(frame, lambda n: n.get_role() == Atspi.Role.LIST
                        and find(n, role(Atspi.Role.CHECK_BOX)) is None)
        monitor = find(monitors, role(Atspi.Role.LIST_ITEM))
        if monitor is None:
            raise SystemExit("the dialog lists no monitor")
        if not monitor.get_state_set().contains(Atspi.StateType.SELECTED):
            monitors.get_selection_iface().select_child(monitor.get_index_in_parent())
        interaction = find(frame, role(Atspi.Role.CHECK_BOX, "remote interaction"))
        if interaction is None:
            raise SystemExit("the dialog has no remote interaction switch")
        if not interaction.get_state_set().contains(Atspi.StateType.CHECKED):
            act(interaction, "toggle")
        act(find(frame, role(Atspi.Role.PUSH_BUTTON, "Share")), "click")
    print("answered", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
