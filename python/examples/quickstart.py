import os, sys
import framebridge

here = os.path.dirname(os.path.realpath(__file__))   # the clip in the repository, whatever the folder
path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "samples", "sample.mp4")
with framebridge.VideoDecoder(path) as video:        # exact frames, RGB
    print(video.metadata)                            # codec='h264', width=640, num_frames=120, ...
    frame = video.get_frame_played_at(2.5)           # frame.data: 360 x 640 x 3 uint8
    batch = video[0:120:30]                          # batch.data: 4 x 360 x 640 x 3, one array
    print(frame.pts_seconds, frame.data.shape, frame.data[0, 0], batch.data.shape)
