'''The Bluetooth service for the radios' tests: dbusmock's scripted BlueZ, as strict as the real service
where a scan depends on it.

- Discovery belongs to the bus client that started it: a second StartDiscovery from the same client is
  refused with org.bluez.Error.InProgress, a StopDiscovery from a client without one with
  org.bluez.Error.Failed.
- When the last client stops, every device of the adapter forgets its signal strength (RSSI is no longer
  a property) and the devices that were only heard (neither paired, trusted nor connected) are removed.
'''

import dbus

from dbusmock import OBJECT_MANAGER_IFACE, mockobject
from dbusmock.templates import bluez5
from dbusmock.templates.bluez5 import *  # noqa: F401,F403 (the template's bus name, objects and methods)
from dbusmock.templates.bluez5 import ADAPTER_IFACE, BLUEZ_MOCK_IFACE, DEVICE_IFACE


def _emit_discovering(adapter, on):
    adapter.props[ADAPTER_IFACE]['Discovering'] = dbus.Boolean(on, variant_level=1)
    adapter.EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as', [
        ADAPTER_IFACE, {'Discovering': dbus.Boolean(on, variant_level=1)}, []])


def _heard_only(device):
    props = device.props[DEVICE_IFACE]
    return not (props.get('Paired') or props.get('Trusted') or props.get('Connected'))


def _forget(adapter):
    manager = mockobject.objects['/']
    prefix = adapter.path + '/'
    for path in [p for p in mockobject.objects if p.startswith(prefix)]:
        device = mockobject.objects[path]
        if DEVICE_IFACE not in device.props:
            continue
        if _heard_only(device):
            adapter.RemoveObject(path)
            manager.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesRemoved', 'oas',
                               [dbus.ObjectPath(path), [DEVICE_IFACE]])
        elif 'RSSI' in device.props[DEVICE_IFACE]:
            del device.props[DEVICE_IFACE]['RSSI']
            device.EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as',
                              [DEVICE_IFACE, {}, ['RSSI']])


@dbus.service.method(ADAPTER_IFACE, in_signature='', out_signature='', sender_keyword='sender')
def _start_discovery(adapter, sender=None):
    if sender in adapter.discovery_clients:
        raise dbus.exceptions.DBusException('Operation already in progress', name='org.bluez.Error.InProgress')
    adapter.discovery_clients.add(sender)
    if len(adapter.discovery_clients) == 1:
        _emit_discovering(adapter, True)


@dbus.service.method(ADAPTER_IFACE, in_signature='', out_signature='', sender_keyword='sender')
def _stop_discovery(adapter, sender=None):
    if sender not in adapter.discovery_clients:
        raise dbus.exceptions.DBusException('No discovery started', name='org.bluez.Error.Failed')
    adapter.discovery_clients.remove(sender)
    if not adapter.discovery_clients:
        _emit_discovering(adapter, False)
        _forget(adapter)


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='ss', out_signature='s')
def AddAdapter(self, device_name, system_name):
    path = bluez5.AddAdapter(self, device_name, system_name)
    adapter = mockobject.objects[path]
    adapter.discovery_clients = set()
    for name, method in (('StartDiscovery', _start_discovery), ('StopDiscovery', _stop_discovery)):
        adapter.methods[ADAPTER_IFACE][name] = ('', '', '', method)
    return path
