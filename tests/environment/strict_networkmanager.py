'''The network manager for the radios' tests: dbusmock's scripted NetworkManager, with Wi-Fi devices that
behave as the real service's do where a scan depends on it.

- A device keeps the list of its last scan. Access points that come into range (HearAccessPoint) join
  the list only when a scan that was asked for (RequestScan) completes, a moment later; LastScan then
  moves on.
- RequestScan can be refused (RefuseScans), as the service does while it may not scan.
- The device's access points can answer slowly (SlowAccessPoints), as those of a busy service do.
'''

import time

import dbus
import dbusmock
from gi.repository import GLib

from dbusmock import MOCK_IFACE
from dbusmock.templates import networkmanager
from dbusmock.templates.networkmanager import *  # noqa: F401,F403 (the template's bus name, objects and methods)
from dbusmock.templates.networkmanager import ACCESS_POINT_IFACE, WIRELESS_DEVICE_IFACE

SCAN_MS = 300


def _now_ms():
    return dbus.Int64(int(time.monotonic() * 1000))


def _finish_scan(manager, dev_path):
    device = dbusmock.get_object(dev_path)
    for ap in device.heard:
        networkmanager.AddAccessPoint(manager, dev_path, *ap)
    device.heard = []
    device.Set(WIRELESS_DEVICE_IFACE, 'LastScan', _now_ms())
    return False


def _request_scan(device, _options):
    if device.refuse_scans:
        raise dbus.exceptions.DBusException('Scanning not allowed while unavailable',
                                            name='org.freedesktop.NetworkManager.Device.NotAllowed')
    GLib.timeout_add(SCAN_MS, _finish_scan, dbusmock.get_object('/org/freedesktop'), device.path)


@dbus.service.method(MOCK_IFACE, in_signature='ssu', out_signature='s')
def AddWiFiDevice(self, device_name, iface_name, state):
    path = networkmanager.AddWiFiDevice(self, device_name, iface_name, state)
    device = dbusmock.get_object(path)
    device.AddProperty(WIRELESS_DEVICE_IFACE, 'LastScan', _now_ms())
    device.heard = []
    device.refuse_scans = False
    listed = device.methods[WIRELESS_DEVICE_IFACE]['RequestScan']
    device.methods[WIRELESS_DEVICE_IFACE]['RequestScan'] = (listed[0], listed[1], _request_scan, listed[3])
    return path


@dbus.service.method(MOCK_IFACE, in_signature='sssuy', out_signature='')
def HearAccessPoint(_self, dev_path, ap_name, bssid, frequency, strength):
    '''An access point in range, listed after the next completed scan (open, infrastructure, 54 Mbit/s).'''
    dbusmock.get_object(dev_path).heard.append((ap_name, ap_name, bssid, 2, frequency, 54000, strength, 0))


@dbus.service.method(MOCK_IFACE, in_signature='sb', out_signature='')
def RefuseScans(_self, dev_path, refuse):
    dbusmock.get_object(dev_path).refuse_scans = bool(refuse)


@dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='s', out_signature='a{sv}',
                     async_callbacks=('reply', 'error'))
def _slow_get_all(access_point, interface, reply=None, error=None):
    def answer():
        try:
            reply(access_point.GetAll(interface))
        except dbus.exceptions.DBusException as e:
            error(e)
        return False
    GLib.timeout_add(access_point.answer_after_ms, answer)


@dbus.service.method(MOCK_IFACE, in_signature='su', out_signature='')
def SlowAccessPoints(_self, dev_path, delay_ms):
    '''Each access point of the device now answers GetAll after `delay_ms`.'''
    for ap_path in dbusmock.get_object(dev_path).access_points:
        access_point = dbusmock.get_object(ap_path)
        access_point.answer_after_ms = delay_ms
        access_point.methods.setdefault(dbus.PROPERTIES_IFACE, {})['GetAll'] = ('s', 'a{sv}', '', _slow_get_all)
