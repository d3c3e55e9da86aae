#pragma once
// The web view's camera and microphone go through Video4Linux and PulseAudio (PipeWire's PulseAudio side
// on today's desktops), never through PipeWire's own protocol. The web engine starts and stops a
// GStreamer device monitor each time a page lists or opens a device, and on a desktop with PipeWire that
// monitor holds PipeWire's device provider, whose stop fails its assertion (pw_proxy_unref) now and then
// and aborts the web process: the exam page crashes. The core's readiness probes avoid that provider for
// the same reason (device_probes.cpp), so the pages see the devices readiness reports.
#include <gio/gio.h>

namespace ovaro::platform::linux_ {

// Names a PipeWire remote that no PipeWire daemon serves (PIPEWIRE_REMOTE): a client that connects
// by name finds nothing, and the device monitor lists the other providers' devices. A stream handed a
// portal's descriptor (the core's Wayland screen share) connects through it, not by name. Called before
// the web view starts and before any other thread reads the environment: the web process inherits the
// environment it sees then.
void keep_web_media_off_pipewire();

// The remote is for the web view's processes only: a program this one starts (the browser or file
// opener, the desktop's settings program) reaches PipeWire as it would have without this program.
// The environment to spawn such a program with; free it with g_strfreev.
gchar** environment_for_other_programs();
// A launch context that gives the programs the desktop opens for this one that environment; release it
// with g_object_unref.
GAppLaunchContext* launch_context_for_other_programs();

}  // namespace ovaro::platform::linux_
