#!/usr/bin/python3
"""A live RTSP server on 127.0.0.1 for the tests, from GStreamer's RTSP server
library, at 25 frames per second.

A test picture, 320x240: H.264 (/h264), Motion JPEG (/mjpeg), and H.264
offered over TCP only (/tcp).

Stamped pictures, each split into slices by the encoder: /slices (H.264,
640x360, 8 slices), /slices720 (H.264, 1280x720, 8 slices), /hevc (HEVC,
640x360, 4 slices; only where GStreamer has x265enc). Every picture carries
the sender's wall clock at capture as a barcode (see stamp_code.py): a row of
40 black or white blocks, each W/40 pixels wide and 16 high, with the time in
microseconds modulo 2^40, most significant bit at the left. The barcode
repeats on every other 16-pixel row band (bands 0, 2, 4, ...), so every slice
holds a copy: a picture put together from slices of different pictures, or
with a slice concealed, shows disagreeing copies. The bands between carry a
gradient that moves from picture to picture.

Prints the port it listens on, then serves until killed or until its standard
input closes.
Usage: rtsp_server.py [--nodelay]"""
import os
import sys
import threading
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stamp_code  # noqa: E402

Gst.init(None)
server = GstRtspServer.RTSPServer()
server.set_address("127.0.0.1")
server.set_service("0")
mounts = server.get_mount_points()
# jpegenc needs I420 to give RTP/JPEG's 4:2:0 layout.
SOURCE = ("videotestsrc is-live=true pattern=ball ! "
          "video/x-raw,format=I420,width=320,height=240,framerate=25/1")
H264 = "x264enc tune=zerolatency key-int-max=25 ! rtph264pay name=pay0 pt=96"
FPS = 25


def mount(path, encoder, tcp_only=False):
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch("( %s ! %s )" % (SOURCE, encoder))
    factory.set_shared(True)
    if tcp_only:
        factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP)
    mounts.add_factory(path, factory)


def feed_stamped(appsrc, width, height):
    """Pushes stamped pictures at FPS on the sender's own schedule until the
    media stops taking them."""
    period = 1.0 / FPS
    start = time.monotonic()
    count = 0
    while True:
        wait = start + count * period - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        stamp = time.time_ns() // 1000
        picture = stamp_code.picture(width, height, stamp, count)
        buffer = Gst.Buffer.new_wrapped(picture)
        if appsrc.emit("push-buffer", buffer) != Gst.FlowReturn.OK:
            return
        count += 1


def mount_stamped(path, width, height, encoder, payloader):
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(
        "( appsrc name=stamped is-live=true do-timestamp=true format=time "
        "caps=video/x-raw,format=I420,width=%d,height=%d,framerate=%d/1 ! "
        "queue max-size-buffers=2 leaky=downstream ! %s ! %s name=pay0 pt=96 )"
        % (width, height, FPS, encoder, payloader))
    factory.set_shared(True)

    def configure(_factory, media):
        appsrc = media.get_element().get_by_name("stamped")
        threading.Thread(target=feed_stamped, args=(appsrc, width, height),
                         daemon=True).start()

    factory.connect("media-configure", configure)
    mounts.add_factory(path, factory)


X264_SLICES = ("x264enc tune=zerolatency speed-preset=veryfast key-int-max=25 "
               "bitrate=%d option-string=slices=8")
mount("/h264", H264)
mount("/mjpeg", "jpegenc ! rtpjpegpay name=pay0 pt=26")
mount("/tcp", H264, tcp_only=True)
mount_stamped("/slices", 640, 360, X264_SLICES % 1500, "rtph264pay")
mount_stamped("/slices720", 1280, 720, X264_SLICES % 3000, "rtph264pay")
if Gst.ElementFactory.find("x265enc"):
    mount_stamped("/hevc", 640, 360,
                  "x265enc tune=zerolatency speed-preset=veryfast key-int-max=25 "
                  "bitrate=1500 option-string=slices=4", "rtph265pay")


def send_at_once(_server, client):
    """Turns Nagle's algorithm off on an RTSP client's connection, as camera
    firmware usually does, when the server is started with --nodelay:
    otherwise a picture's last small TCP segment over interleaved RTP can
    wait for the client's delayed acknowledgement (about 40 ms)."""
    socket = client.get_connection().get_write_socket()
    socket.set_option(6, 1, 1)  # IPPROTO_TCP, TCP_NODELAY


if "--nodelay" in sys.argv[1:]:
    server.connect("client-connected", send_at_once)
server.attach(None)
print(server.get_bound_port(), flush=True)

loop = GLib.MainLoop()


def quit_when_stdin_closes():
    sys.stdin.read()
    loop.quit()


threading.Thread(target=quit_when_stdin_closes, daemon=True).start()
loop.run()
