#!/usr/bin/python3
"""Stand-ins for two services of the system bus, on a private bus.

    systembus_standin.py logind BUS_ADDRESS
        owns org.freedesktop.login1: Manager.Inhibit hands out a delay lock
        (a pipe's write end) and Manager.PrepareForSleep is emitted on
        command. Prints "inhibit WHAT WHO MODE" for every lock taken and
        "released" when a lock's last copy is closed.
    systembus_standin.py nm BUS_ADDRESS CONNECTIVITY
        owns org.freedesktop.NetworkManager with its Connectivity property;
        "connectivity N" changes it and emits StateChanged and
        PropertiesChanged as NetworkManager does.

Commands come one per line on standard input: "sleep", "wake",
"connectivity N", "quit". "ready" is printed once the name is owned, and
"ok" after each command. Suspending the real machine, or running a real
NetworkManager that would take over its links, would harm the test machine;
these answer only what the program asks.
"""
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


class Login1Manager(dbus.service.Object):
    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        read_end, write_end = os.pipe()

        def closed(fd, condition):
            say("released")
            os.close(fd)
            return False

        GLib.io_add_watch(read_end, GLib.IO_HUP | GLib.IO_IN | GLib.IO_ERR, closed)
        say("inhibit %s %s %s" % (what, who.replace(" ", "_"), mode))
        lock = dbus.types.UnixFd(write_end)  # a copy goes to the caller
        os.close(write_end)
        return lock

    @dbus.service.signal("org.freedesktop.login1.Manager", signature="b")
    def PrepareForSleep(self, start):
        pass


class NetworkManager(dbus.service.Object):
    IFACE = "org.freedesktop.NetworkManager"

    def __init__(self, bus, path, connectivity):
        super().__init__(bus, path)
        self.connectivity = connectivity

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == self.IFACE and name == "Connectivity":
            return dbus.UInt32(self.connectivity)
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.signal(IFACE, signature="u")
    def StateChanged(self, state):
        pass

    @dbus.service.signal(dbus.PROPERTIES_IFACE, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass


def main():
    kind, address = sys.argv[1], sys.argv[2]
    bus = dbus.bus.BusConnection(address)
    if kind == "logind":
        name = dbus.service.BusName("org.freedesktop.login1", bus)
        service = Login1Manager(bus, "/org/freedesktop/login1")
    else:
        name = dbus.service.BusName("org.freedesktop.NetworkManager", bus)
        service = NetworkManager(bus, "/org/freedesktop/NetworkManager", int(sys.argv[3]))
    loop = GLib.MainLoop()

    def command(fd, condition):
        line = sys.stdin.readline()
        if not line or line.strip() == "quit":
            loop.quit()
            return False
        words = line.split()
        if words == ["sleep"]:
            service.PrepareForSleep(True)
        elif words == ["wake"]:
            service.PrepareForSleep(False)
        elif words[:1] == ["connectivity"]:
            service.connectivity = int(words[1])
            service.StateChanged(dbus.UInt32(70 if service.connectivity == 4 else 20))
            service.PropertiesChanged(NetworkManager.IFACE,
                                      {"Connectivity": dbus.UInt32(service.connectivity)},
                                      dbus.Array([], signature="s"))
        say("ok")
        return True

    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, command)
    say("ready")
    loop.run()
    del name


if __name__ == "__main__":
    main()
