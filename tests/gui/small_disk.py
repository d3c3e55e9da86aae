"""A small disk for the app's data folder: a tmpfs of a few MiB mounted over it, in a mount namespace of the
test's own, so that nothing outside the test sees the mount and the test can fill the disk to the brim. In the
same namespace a folder can be made read-only, so that no write into it succeeds, not even root's.

`own_mounts()` is called once as the test program starts, before any thread: a process with threads cannot
take a mount namespace of its own. As root (the window tests' network namespace, tests/own_network.sh) or as
root of a user namespace the kernel lets it mount a tmpfs; elsewhere every case that needs one is skipped
with the reason.
"""
import ctypes
import os
import subprocess

CLONE_NEWNS = 0x00020000
MIB = 1024 * 1024

# Why this program has no mounts of its own; None once it has.
_no_mounts = "own_mounts() was not called as the test program started"


def own_mounts():
    """Takes this process (and every process it starts from now on) into a mount namespace of its own,
    whose mounts reach no other namespace."""
    global _no_mounts
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        _no_mounts = f"no mount namespace of the test's own here: {os.strerror(ctypes.get_errno())}"
        return
    private = subprocess.run(["mount", "--make-rprivate", "/"], capture_output=True, text=True)
    _no_mounts = None if private.returncode == 0 else f"the mounts cannot be made private: {private.stderr.strip()}"


def _mount(test, *args):
    """Runs mount with `args`; the case is skipped, with the reason, where the test has no mounts of its own
    or the mount is refused."""
    if _no_mounts:
        test.skipTest(_no_mounts)
    mounted = subprocess.run(["mount", *args], capture_output=True, text=True)
    if mounted.returncode != 0:
        test.skipTest(f"mount {' '.join(args)} is refused here: {mounted.stderr.strip()}")


def _unmount(path):
    # Lazily: a process of the case still ending may hold a file open on it.
    subprocess.run(["umount", "--lazy", path], capture_output=True)


class ReadOnlyFolder:
    """The folder `path` read-only, until `writable()` or the case's end."""

    def __init__(self, test, path):
        _mount(test, "--bind", path, path)
        self.path = path
        test.addCleanup(self.writable)
        _mount(test, "-o", "remount,bind,ro", path)

    def writable(self):
        if self.path:
            _unmount(self.path)
            self.path = None


class SmallDisk:
    """A tmpfs of `size_mib` MiB over the folder `path` (empty, and still empty when the case ends), unmounted
    by the test's cleanups; the case is skipped, with the reason, where none can be mounted."""

    def __init__(self, test, path, size_mib):
        _mount(test, "-t", "tmpfs", "-o", f"size={size_mib}m,mode=0700", "small-disk", path)
        self.path = path
        # Beside the app's own folder, so that nothing the app reads or removes is in it.
        self.filler = os.path.join(path, "filler")
        test.addCleanup(self.unmount)

    def free_bytes(self):
        stats = os.statvfs(self.path)
        return stats.f_bavail * stats.f_frsize

    def fill(self, leave):
        """Takes all the room but `leave` bytes (one filler file, grown when called again)."""
        take = self.free_bytes() - leave
        if take <= 0:
            raise AssertionError(f"only {self.free_bytes()} bytes free, fewer than the {leave} to leave")
        with open(self.filler, "ab") as f:
            os.posix_fallocate(f.fileno(), f.seek(0, os.SEEK_END), take)

    def free(self):
        """Gives the room the filler took back."""
        os.remove(self.filler)

    def unmount(self):
        _unmount(self.path)
