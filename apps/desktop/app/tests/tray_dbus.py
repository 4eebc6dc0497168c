#!/usr/bin/python3
"""Test helpers for the tray under a private D-Bus session.

  tray_dbus.py watcher <record>          a StatusNotifierWatcher stand-in; appends every
                                         registration ("<sender> <object path>") to <record>
  tray_dbus.py layout <record>           prints the registered item's Id and Title and its menu
                                         layout (one JSON object)
  tray_dbus.py click <record> <label>    sends the D-Bus menu event "clicked" to the entry with
                                         that label
  tray_dbus.py ingest <port-file> <log>  a loopback ingest service that accepts every batch
                                         (202) and appends each request path to <log>
  tray_dbus.py close <window>            asks the window (X id) to close, as its close button
                                         does (the window manager's delete request)
  tray_dbus.py browser <url>             the browser for the sign-in: answers the loopback
                                         callback of an authorize URL at once, as a user who
                                         approved would
"""
import json
import sys
import threading
import time
import urllib.parse
import urllib.request

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


def watcher(record):
    import dbus
    import dbus.service
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()

    class Watcher(dbus.service.Object):
        def __init__(self):
            super().__init__(bus, "/StatusNotifierWatcher")
            self.items = []

        @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
        def RegisterStatusNotifierItem(self, service, sender=None):
            # AppIndicator passes its object path; others pass a bus name.
            path = service if service.startswith("/") else "/StatusNotifierItem"
            name = sender if service.startswith("/") else service
            self.items.append(name + path)
            with open(record, "a") as f:
                f.write("%s %s\n" % (name, path))
            self.StatusNotifierItemRegistered(name + path)

        @dbus.service.method(WATCHER, in_signature="s")
        def RegisterStatusNotifierHost(self, service):
            pass

        @dbus.service.signal(WATCHER, signature="s")
        def StatusNotifierItemRegistered(self, service):
            pass

        @dbus.service.signal(WATCHER, signature="")
        def StatusNotifierHostRegistered(self):
            pass

        @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
        def Get(self, interface, prop):
            return self.GetAll(interface)[prop]

        @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
        def GetAll(self, interface):
            return {
                "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
                "IsStatusNotifierHostRegistered": dbus.Boolean(True),
                "ProtocolVersion": dbus.Int32(0),
            }

    w = Watcher()
    name = dbus.service.BusName(WATCHER, bus)  # owned while referenced
    w.StatusNotifierHostRegistered()
    GLib.MainLoop().run()
    del name


def registered_item(record):
    with open(record) as f:
        lines = [line.split() for line in f if line.strip()]
    if not lines:
        sys.exit("no item registered")
    return lines[-1]


def menu_of(record):
    import dbus
    bus = dbus.SessionBus()
    name, path = registered_item(record)
    item = bus.get_object(name, path)
    props = dbus.Interface(item, dbus.PROPERTIES_IFACE)
    menu_path = props.Get(ITEM, "Menu")
    info = {"id": str(props.Get(ITEM, "Id")), "title": str(props.Get(ITEM, "Title")),
            "icon_theme_path": str(props.Get(ITEM, "IconThemePath")),
            "icon_name": str(props.Get(ITEM, "IconName"))}
    return info, dbus.Interface(bus.get_object(name, menu_path), MENU)


def entries(menu):
    _, (_, _, children) = menu.GetLayout(0, -1, [])
    out = []
    for child in children:
        cid, props, _ = child
        if not bool(props.get("visible", True)):
            continue
        out.append({
            "id": int(cid),
            "type": str(props.get("type", "standard")),
            "label": str(props.get("label", "")),
            "enabled": bool(props.get("enabled", True)),
            "toggle": str(props.get("toggle-type", "")),
            "checked": int(props.get("toggle-state", 0)) == 1,
        })
    return out


def layout(record):
    info, menu = menu_of(record)
    info["entries"] = entries(menu)
    print(json.dumps(info, ensure_ascii=False))


def click(record, label):
    import dbus
    _, menu = menu_of(record)
    for entry in entries(menu):
        if entry["label"] == label:
            try:
                menu.Event(entry["id"], "clicked", dbus.Int32(0, variant_level=1),
                           dbus.UInt32(int(time.time())))
            except dbus.exceptions.DBusException as e:
                # The program took the click and ended before it answered, as a Quit may: the
                # click was made, and making it again would only find the program gone.
                if e.get_dbus_name() != "org.freedesktop.DBus.Error.NoReply":
                    raise
            return
    sys.exit("no menu entry labelled %r" % label)


def ingest(port_file, log):
    import http.server

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            self.rfile.read(length)
            with open(log, "a") as f:
                f.write("%s %s\n" % (self.path, bool(self.headers.get("X-Wendlow-Collector-Secret"))))
            body = b"{}"
            self.send_response(202)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    import os
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


def browser(url):
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(url).query)
    redirect = query["redirect_uri"][0]
    answer = urllib.parse.urlencode({
        "state": query["state"][0],
        "secret": "test-collector-secret",
        "org_id": "org_tray_test",
        "collector_id": "col_tray_test",
        "expires_at": "4102444800000",
        "convex_url": url.split("/collector/")[0],
    })
    for _ in range(50):
        try:
            urllib.request.urlopen(redirect + "?" + answer, timeout=5).read()
            return
        except OSError:
            time.sleep(0.1)
    sys.exit("the sign-in callback did not answer")


def close(window):
    import ctypes
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.POINTER(Event)]
    d = x.XOpenDisplay(None)
    if not d:
        sys.exit("cannot open the display")
    win = int(window, 16)
    e = Event()
    e.xclient.type = 33  # ClientMessage
    e.xclient.window = win
    e.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
    e.xclient.format = 32
    e.xclient.l[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(d, win, 0, 0, ctypes.byref(e))
    x.XFlush(d)
    x.XCloseDisplay(d)


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    {"watcher": watcher, "layout": layout, "click": click, "ingest": ingest,
     "browser": browser, "close": close}[command](*args)
