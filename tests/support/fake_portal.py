"""A RemoteDesktop and ScreenCast portal of our own, for the tests of the helper's sd-bus link.

Written with Gio (python3-gi) rather than sd-bus in C++: Gio checks each call's arguments
against the introspection below, answers property reads and prints every message's arguments
as GVariant text, which in C++ would each be code of our own.

Usage: fake_portal.py CONFIG, with CONFIG a JSON object:
  version, devices    the RemoteDesktop properties version and AvailableDeviceTypes
  codes               the Response code per request method (CreateSession, SelectDevices,
                      SelectSources, Start); 0 when absent, null for no Response at all
  streams             Start's streams, as [node, width, height] lists
  restore_token       a restore_token that Start's results carry, when given
It owns org.freedesktop.portal.Desktop on the session bus of DBUS_SESSION_BUS_ADDRESS, prints
"ready" once it does, then one line per call it takes, "Method (arguments)" in GVariant text,
before it answers the call; CreateSession's line ends in "-> SESSION_PATH". A line "closed" on
its standard input makes it emit Closed on the open session, which it acknowledges with the
line "Closed"; it ends when its standard input does.
"""
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
REMOTE_DESKTOP = "org.freedesktop.portal.RemoteDesktop"
SESSION = "org.freedesktop.portal.Session"
REQUEST = "org.freedesktop.portal.Request"

DESKTOP_XML = """
<node>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession">
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="SelectDevices">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="NotifyPointerMotionAbsolute">
      <arg type="o"/><arg type="a{sv}"/><arg type="u"/><arg type="d"/><arg type="d"/>
    </method>
    <method name="NotifyPointerButton">
      <arg type="o"/><arg type="a{sv}"/><arg type="i"/><arg type="u"/>
    </method>
    <method name="NotifyPointerAxisDiscrete">
      <arg type="o"/><arg type="a{sv}"/><arg type="u"/><arg type="i"/>
    </method>
    <method name="NotifyKeyboardKeysym">
      <arg type="o"/><arg type="a{sv}"/><arg type="i"/><arg type="u"/>
    </method>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="SelectSources">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""
SESSION_XML = """
<node>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed"><arg type="a{sv}"/></signal>
  </interface>
</node>
"""


def say(line):
    print(line, flush=True)


class fakePortal:
    def __init__(self, config):
        self.config = config
        self.desktop = Gio.DBusNodeInfo.new_for_xml(DESKTOP_XML)
        self.session_info = Gio.DBusNodeInfo.new_for_xml(SESSION_XML).interfaces[0]
        self.connection = None
        self.sessions = {}  # object path -> registration id

    def export(self, connection):
        self.connection = connection
        for interface in self.desktop.interfaces:
            connection.register_object(PATH, interface, self.on_call, self.on_property, None)

    def on_property(self, connection, sender, path, interface, name):
        if interface == REMOTE_DESKTOP and name == "AvailableDeviceTypes":
            return GLib.Variant("u", self.config["devices"])
        return GLib.Variant("u", self.config["version"])

    # The sender's piece of the request and session paths: its unique name without the colon,
    # dots as underscores.
    @staticmethod
    def sender_part(sender):
        return sender[1:].replace(".", "_")

    def on_call(self, connection, sender, path, interface, method, args, invocation):
        line = f"{method} {args.print_(True)}"
        if interface == SESSION:
            say(line)
            connection.unregister_object(self.sessions.pop(path))
            invocation.return_value(None)
            return
        if method.startswith("Notify"):
            say(line)
            invocation.return_value(None)
            return
        options = args.unpack()[-1]
        request = f"{PATH}/request/{self.sender_part(sender)}/{options['handle_token']}"
        results = {}
        if method == "CreateSession":
            session = f"{PATH}/session/{self.sender_part(sender)}/{options['session_handle_token']}"
            self.sessions[session] = connection.register_object(
                session, self.session_info, self.on_call, None, None
            )
            results["session_handle"] = GLib.Variant("s", session)
            line += f" -> {session}"
        elif method == "Start":
            streams = [
                (node, {"size": GLib.Variant("(ii)", (width, height))})
                for node, width, height in self.config.get("streams", [])
            ]
            results["streams"] = GLib.Variant("a(ua{sv})", streams)
            results["devices"] = GLib.Variant("u", 3)
            if "restore_token" in self.config:
                results["restore_token"] = GLib.Variant("s", self.config["restore_token"])
        say(line)
        invocation.return_value(GLib.Variant("(o)", (request,)))
        code = self.config.get("codes", {}).get(method, 0)
        if code is not None:
            # Broadcast: it reaches the caller only through the match the caller added.
            connection.emit_signal(
                None, request, REQUEST, "Response", GLib.Variant("(ua{sv})", (code, results))
            )

    def on_input(self, channel, condition):
        line = channel.readline()
        if not line:
            loop.quit()
            return False
        if line.strip() == "closed":
            # The desktop ended the session: it says so and takes the session object away.
            for session, registration in self.sessions.items():
                self.connection.emit_signal(
                    None, session, SESSION, "Closed", GLib.Variant("(a{sv})", ({},))
                )
                self.connection.unregister_object(registration)
            self.sessions.clear()
            self.connection.flush_sync(None)
            say("Closed")
        return True


def lost(connection, name):
    say(f"lost {name}")
    sys.exit(1)


portal = fakePortal(json.loads(sys.argv[1]))
loop = GLib.MainLoop()
Gio.bus_own_name(
    Gio.BusType.SESSION,
    NAME,
    Gio.BusNameOwnerFlags.NONE,
    lambda connection, name: portal.export(connection),
    lambda connection, name: say("ready"),
    lost,
)
stdin = GLib.IOChannel.unix_new(sys.stdin.fileno())
GLib.io_add_watch(
    stdin, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, portal.on_input
)
loop.run()
