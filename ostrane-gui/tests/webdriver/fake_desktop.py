#!/usr/bin/python3
"""The desktop's services a whole-program test needs, on the test's private session bus:
a notification server (org.freedesktop.Notifications) that records what it is asked to
show, and logind's name (org.freedesktop.login1) to raise the resume signal from.

Lines on stdout, one JSON object each: {"event": "ready"} once both names are owned, then
{"event": "notify", "id", "app_name", "replaces_id", "summary", "body", "actions"} per
notification. Commands on stdin, one per line: "resume" (PrepareForSleep false), "sleep"
(PrepareForSleep true), "click <id>" (the notification's default action invoked).
"""

import json
import sys

from gi.repository import Gio, GLib

NOTIFY_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>
"""

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
loop = GLib.MainLoop()
next_id = [0]
owned = set()


def say(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "Notify":
        app_name, replaces_id, _icon, summary, body, actions, _hints, _timeout = params.unpack()
        if replaces_id:
            nid = replaces_id
        else:
            next_id[0] += 1
            nid = next_id[0]
        say({"event": "notify", "id": nid, "app_name": app_name, "replaces_id": replaces_id,
             "summary": summary, "body": body, "actions": actions})
        invocation.return_value(GLib.Variant("(u)", (nid,)))
    elif method == "CloseNotification":
        invocation.return_value(None)
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("fake", "test", "1", "1.2")))


node = Gio.DBusNodeInfo.new_for_xml(NOTIFY_XML)
bus.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call, None, None)


def on_acquired(_conn, name):
    owned.add(name)
    if len(owned) == 2:
        say({"event": "ready"})


def on_lost(_conn, name):
    say({"event": "lost", "name": name})
    loop.quit()


for wanted in ("org.freedesktop.Notifications", "org.freedesktop.login1"):
    Gio.bus_own_name_on_connection(bus, wanted, Gio.BusNameOwnerFlags.NONE, on_acquired, on_lost)


def on_stdin(source, _condition):
    line = source.readline()
    if not line:
        loop.quit()
        return False
    words = line.split()
    if not words:
        return True
    if words[0] in ("resume", "sleep"):
        bus.emit_signal(None, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                        "PrepareForSleep", GLib.Variant("(b)", (words[0] == "sleep",)))
        bus.flush_sync(None)
        say({"event": "sent", "what": words[0]})
    elif words[0] == "click" and len(words) == 2:
        bus.emit_signal(None, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                        "ActionInvoked", GLib.Variant("(us)", (int(words[1]), "default")))
        bus.flush_sync(None)
        say({"event": "sent", "what": "click"})
    return True


GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_stdin)
loop.run()
