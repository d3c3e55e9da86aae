#pragma once
// The web view's camera and microphone go through Video4Linux and PulseAudio (PipeWire's PulseAudio side
// on today's desktops), never through PipeWire's own protocol. The web engine starts and stops a
// GStreamer device monitor each time a page lists or opens a device, and on a desktop with PipeWire that
// monitor holds PipeWire's device provider, whose stop fails its assertion (pw_proxy_unref) now and then
// and aborts the web process: the exam page crashes. The core's readiness probes avoid that provider for
// the same reason (device_probes.cpp), so the pages see the devices readiness reports.
namespace ovaro::platform::linux_ {

// Names a PipeWire remote that no PipeWire daemon serves (PIPEWIRE_REMOTE): a client that connects
// by name finds nothing, and the device monitor lists the other providers' devices. A stream handed a
// portal's descriptor (the core's Wayland screen share) connects through it, not by name. Called before
// the web view starts and before any other thread reads the environment: the web process inherits the
// environment it sees then.
void keep_web_media_off_pipewire();

}  // namespace ovaro::platform::linux_
