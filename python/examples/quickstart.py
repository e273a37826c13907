import os, sys, framebridge
clip = sys.argv[1] if sys.argv[1:] else os.path.dirname(os.path.realpath(__file__)) + "/../../samples/sample.mp4"
with framebridge.VideoDecoder(clip) as video:  # exact frames, RGB; video.metadata: codec, size, fps, ...
    frame = video.get_frame_played_at(2.5)     # frame.data: 360 x 640 x 3 uint8; video[i]: by index
    batch = video[0:120:30]                    # batch.data: 4 x 360 x 640 x 3, one array
    print(video.metadata.codec, frame.data.shape, frame.pts_seconds, batch.data.shape)
