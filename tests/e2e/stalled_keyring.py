"""A secure store that takes every call and never answers: it owns the
Secret Service name on the session bus it is started on and drops every
method call addressed to it, so callers wait for their own time limit.
On the same bus it points programs at an existing accessibility bus (the
address given as its argument), as the desktop's launcher would.
Prints "ready" once it owns both names."""

import sys

from gi.repository import Gio, GLib

SECRETS = "org.freedesktop.secrets"
A11Y = "org.a11y.Bus"
A11Y_XML = """
<node>
  <interface name="org.a11y.Bus">
    <method name="GetAddress"><arg type="s" direction="out"/></method>
  </interface>
  <interface name="org.a11y.Status">
    <property name="IsEnabled" type="b" access="read"/>
    <property name="ScreenReaderEnabled" type="b" access="read"/>
  </interface>
</node>
"""


def main():
    a11y_address = sys.argv[1]
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def drop_secret_calls(_connection, message, incoming):
        # Callers may address the name or its owner's unique name: go by path.
        if (incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL
                and (message.get_path() or "").startswith("/org/freedesktop/secrets")):
            return None
        return message

    connection.add_filter(drop_secret_calls)

    def call(_connection, _sender, _path, _interface, method, _params, invocation):
        if method == "GetAddress":
            invocation.return_value(GLib.Variant("(s)", (a11y_address,)))

    def get_property(*_):
        return GLib.Variant("b", True)

    node = Gio.DBusNodeInfo.new_for_xml(A11Y_XML)
    for interface in node.interfaces:
        connection.register_object("/org/a11y/bus", interface, call, get_property, None)

    owned = set()

    def acquired(_connection, name):
        owned.add(name)
        if owned == {SECRETS, A11Y}:
            print("ready", flush=True)

    for name in (SECRETS, A11Y):
        Gio.bus_own_name_on_connection(connection, name, Gio.BusNameOwnerFlags.NONE, acquired, None)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
