"""A door between the app and the local service that the test can shut and open again.

The app calls the service at the port it was built with; the service itself listens on another port
and keeps its state (the attempt, the sign-in) while the door is shut. Shut, nothing listens on the
app's port and every connection through the door is cut, as when the service is down. Everything runs
in this test's process, on 127.0.0.1.
"""
import selectors
import socket
import threading


class Doorway:

    def __init__(self, port, target_port):
        self.port = port
        self.target_port = target_port
        self._lock = threading.Lock()
        self._listener = None
        self._connections = set()
        self._thread = None

    def open(self):
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", self.port))
        listener.listen(64)
        with self._lock:
            self._listener = listener
        self._thread = threading.Thread(target=self._accept, args=(listener,), daemon=True)
        self._thread.start()

    def shut(self):
        """Stops listening and cuts every connection through the door."""
        with self._lock:
            listener, self._listener = self._listener, None
            connections, self._connections = self._connections, set()
        if listener is not None:
            try:
                listener.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass  # a listening socket that was never connected may not shut down; closing is enough
            listener.close()
            self._thread.join(10)
        for connection in connections:
            self._close(connection)

    @property
    def is_open(self):
        return self._listener is not None

    def _accept(self, listener):
        while True:
            try:
                client, _ = listener.accept()
            except OSError:
                return  # shut
            try:
                upstream = socket.create_connection(("127.0.0.1", self.target_port), timeout=10)
            except OSError:
                client.close()
                continue
            with self._lock:
                if self._listener is not listener:
                    client.close()
                    upstream.close()
                    return
                self._connections.update((client, upstream))
            threading.Thread(target=self._pipe, args=(client, upstream), daemon=True).start()

    def _pipe(self, a, b):
        peers = {a: b, b: a}
        with selectors.DefaultSelector() as selector:
            for end in peers:
                selector.register(end, selectors.EVENT_READ)
            try:
                while True:
                    for key, _ in selector.select():
                        data = key.fileobj.recv(65536)
                        if not data:
                            return
                        peers[key.fileobj].sendall(data)
            except (OSError, ValueError):
                return  # cut by shut(), or a peer went away
            finally:
                with self._lock:
                    self._connections.difference_update(peers)
                for end in peers:
                    self._close(end)

    @staticmethod
    def _close(end):
        try:
            end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass  # already closed by its peer
        end.close()
