"""A desktop portal whose screen sharing answers every Start with the code the test gives ("answer": 1 the
student declined, 2 the desktop refused); the other steps succeed. Answers come as the real portal sends
them: a Response signal of the request object whose path the caller's bus name and handle token make."""
import dbus
import dbus.service

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/ovaro/test/mock'  # the scripted object; the portal itself is the class below
MAIN_IFACE = 'org.ovaro.test.Mock'
SYSTEM_BUS = False

SCREENCAST = 'org.freedesktop.portal.ScreenCast'
PATH = '/org/freedesktop/portal/desktop'


class Request(dbus.service.Object):
    @dbus.service.signal('org.freedesktop.portal.Request', signature='ua{sv}')
    def Response(self, code, results):
        pass


class Portal(dbus.service.Object):
    # dbusmock looks calls up in these first and falls back to dbus-python's own lookup.
    methods = {}
    interface = SCREENCAST

    def __init__(self, bus, answer):
        super().__init__(bus, PATH)
        self.bus = bus
        self.answer = answer
        self.requests = []

    def respond(self, sender, options, code, results):
        path = '%s/request/%s/%s' % (PATH, sender[1:].replace('.', '_'), options['handle_token'])
        request = Request(self.bus, path)
        self.requests.append(request)
        request.Response(dbus.UInt32(code), dbus.Dictionary(results, signature='sv'))
        return dbus.ObjectPath(path)

    @dbus.service.method(SCREENCAST, in_signature='a{sv}', out_signature='o', sender_keyword='sender')
    def CreateSession(self, options, sender):
        session = '%s/session/%s/%s' % (PATH, sender[1:].replace('.', '_'), options['session_handle_token'])
        return self.respond(sender, options, 0, {'session_handle': dbus.String(session)})

    @dbus.service.method(SCREENCAST, in_signature='oa{sv}', out_signature='o', sender_keyword='sender')
    def SelectSources(self, session, options, sender):
        return self.respond(sender, options, 0, {})

    @dbus.service.method(SCREENCAST, in_signature='osa{sv}', out_signature='o', sender_keyword='sender')
    def Start(self, session, parent, options, sender):
        return self.respond(sender, options, self.answer, {})

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        return {'AvailableSourceTypes': dbus.UInt32(1), 'AvailableCursorModes': dbus.UInt32(3),
                'version': dbus.UInt32(4)}[name]


def load(mock, parameters):
    mock.portal = Portal(mock.connection, int(parameters.get('answer', 2)))
