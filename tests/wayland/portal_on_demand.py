"""A desktop portal that offers monitors to share and nothing more: the test bus starts it on demand,
as a desktop's bus starts the real one, for the capture's probe."""
import dbus

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.ScreenCast'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, {
        'AvailableSourceTypes': dbus.UInt32(1),
        'AvailableCursorModes': dbus.UInt32(3),
        'version': dbus.UInt32(4),
    })
