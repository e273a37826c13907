#!/usr/bin/python3
"""A live RTSP server on 127.0.0.1 for the tests, from GStreamer's RTSP server
library: a test picture at 25 frames per second, 320x240, as H.264 (/h264),
Motion JPEG (/mjpeg), and H.264 offered over TCP only (/tcp). Prints the port
it listens on, then serves until killed or until its standard input closes.
Usage: rtsp_server.py"""
import sys
import threading

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

Gst.init(None)
server = GstRtspServer.RTSPServer()
server.set_address("127.0.0.1")
server.set_service("0")
mounts = server.get_mount_points()
# jpegenc needs I420 to give RTP/JPEG's 4:2:0 layout.
SOURCE = ("videotestsrc is-live=true pattern=ball ! "
          "video/x-raw,format=I420,width=320,height=240,framerate=25/1")
H264 = "x264enc tune=zerolatency key-int-max=25 ! rtph264pay name=pay0 pt=96"


def mount(path, encoder, tcp_only=False):
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch("( %s ! %s )" % (SOURCE, encoder))
    factory.set_shared(True)
    if tcp_only:
        factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP)
    mounts.add_factory(path, factory)


mount("/h264", H264)
mount("/mjpeg", "jpegenc ! rtpjpegpay name=pay0 pt=26")
mount("/tcp", H264, tcp_only=True)
server.attach(None)
print(server.get_bound_port(), flush=True)

loop = GLib.MainLoop()


def quit_when_stdin_closes():
    sys.stdin.read()
    loop.quit()


threading.Thread(target=quit_when_stdin_closes, daemon=True).start()
loop.run()
