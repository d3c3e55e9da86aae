#!/usr/bin/python3
"""Runs one GStreamer pipeline description until it is told to stop (SIGTERM or SIGINT), then ends it
with an end of stream so that its files are finished. The floor of the exam's encoders runs here, in a
process of its own whose CPU and memory the exam benchmark measures.

    encoders_floor.py 'DESCRIPTION'

Prints "playing" on its standard output once the pipeline runs; a pipeline error ends it with status 1
and the error on standard error.
"""
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GLib", "2.0")
from gi.repository import GLib, Gst  # noqa: E402

# How long the end of stream may take before the pipeline is stopped anyway.
EOS_WAIT_S = 10


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    Gst.init(None)
    try:
        pipeline = Gst.parse_launch(sys.argv[1])
    except GLib.Error as e:
        print(f"encoders_floor: {e.message}", file=sys.stderr)
        return 1
    loop = GLib.MainLoop()
    outcome = {"status": 0}

    def on_message(_bus, message):
        if message.type == Gst.MessageType.ERROR:
            error, detail = message.parse_error()
            print(f"encoders_floor: {error.message} ({detail})", file=sys.stderr)
            outcome["status"] = 1
            loop.quit()
        elif message.type == Gst.MessageType.EOS:
            loop.quit()
        elif message.type == Gst.MessageType.STATE_CHANGED and message.src == pipeline:
            if message.parse_state_changed()[1] == Gst.State.PLAYING:
                print("playing", flush=True)

    def stop():
        pipeline.send_event(Gst.Event.new_eos())
        GLib.timeout_add_seconds(EOS_WAIT_S, loop.quit)
        return GLib.SOURCE_REMOVE

    bus = pipeline.get_bus()
    bus.add_signal_watch()
    bus.connect("message", on_message)
    for number in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_HIGH, number, stop)
    if pipeline.set_state(Gst.State.PLAYING) == Gst.StateChangeReturn.FAILURE:
        print("encoders_floor: the pipeline does not start", file=sys.stderr)
        return 1
    loop.run()
    pipeline.set_state(Gst.State.NULL)
    return outcome["status"]


if __name__ == "__main__":
    sys.exit(main())
