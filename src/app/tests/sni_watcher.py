#!/usr/bin/python3
"""The tray host's side of the window tests, on the session bus (python3-dbus).

  sni_watcher.py watch FILE          owns org.kde.StatusNotifierWatcher; appends the bus name of
                                     every item that registers to FILE; prints "ready" once it owns
                                     the name, then runs until killed
  sni_watcher.py layout SERVICE      prints the item's menu as JSON: [{id, label, enabled, type}]
  sni_watcher.py tooltip SERVICE     prints the item's tooltip title
  sni_watcher.py click SERVICE LABEL clicks the menu item with that label, as a tray host does
"""
import json
import sys
import time

import dbus
import dbus.service

ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


def watch(record):
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()

    class Watcher(dbus.service.Object):
        @dbus.service.method("org.kde.StatusNotifierWatcher", in_signature="s", sender_keyword="sender")
        def RegisterStatusNotifierItem(self, service, sender=None):
            # An item may name itself by its object path only; its bus name is then the sender's.
            name = sender if service.startswith("/") else service
            with open(record, "a") as f:
                f.write(name + "\n")

        @dbus.service.method("org.kde.StatusNotifierWatcher", in_signature="s")
        def RegisterStatusNotifierHost(self, service):
            pass

    owned = dbus.service.BusName("org.kde.StatusNotifierWatcher", bus, do_not_queue=True)
    watcher = Watcher(bus, "/StatusNotifierWatcher")
    print("ready", flush=True)
    GLib.MainLoop().run()
    del owned, watcher


def item_property(bus, service, name):
    item = bus.get_object(service, "/StatusNotifierItem")
    return item.Get(ITEM, name, dbus_interface="org.freedesktop.DBus.Properties")


def menu_object(bus, service):
    return bus.get_object(service, str(item_property(bus, service, "Menu")))


def layout(bus, service):
    _, root = menu_object(bus, service).GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU)
    items = []
    for child in root[2]:
        number, props = int(child[0]), child[1]
        items.append({
            "id": number,
            "label": str(props.get("label", "")),
            "enabled": bool(props.get("enabled", True)),
            "type": str(props.get("type", "standard")),
        })
    return items


def main():
    command = sys.argv[1]
    if command == "watch":
        watch(sys.argv[2])
        return
    bus = dbus.SessionBus()
    service = sys.argv[2]
    if command == "layout":
        print(json.dumps(layout(bus, service)))
    elif command == "tooltip":
        print(str(item_property(bus, service, "ToolTip")[2]))
    elif command == "click":
        for item in layout(bus, service):
            if item["label"] == sys.argv[3]:
                menu_object(bus, service).Event(item["id"], "clicked", dbus.Int32(0, variant_level=1),
                                                dbus.UInt32(int(time.time())), dbus_interface=MENU)
                return
        sys.exit("no item labelled " + sys.argv[3])


if __name__ == "__main__":
    main()
