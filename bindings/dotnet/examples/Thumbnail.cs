// Writes the frame of a video shown at a given time as a PPM picture.
//   mono Thumbnail.exe [VIDEO] [SECONDS] [OUT.ppm]
// Defaults: the bundled sample (samples/sample.mp4 from the current folder),
// 1 s, thumbnail.ppm.
using System;
using System.IO;
using System.Text;
using Framebridge;

static class Thumbnail
{
    static int Main(string[] args)
    {
        string source = args.Length > 0 ? args[0] : Path.Combine("samples", "sample.mp4");
        double seconds = args.Length > 1 ? double.Parse(args[1], System.Globalization.CultureInfo.InvariantCulture) : 1.0;
        string output = args.Length > 2 ? args[2] : "thumbnail.ppm";
        try
        {
            using (Video video = new Video(source))
            {
                video.SetOutput(PixelCode.Rgb24);
                byte[] pixels = new byte[video.BufferSize];
                FrameInfo frame = video.FrameAt(TimeSpan.FromSeconds(seconds), pixels);
                using (FileStream file = File.Create(output))
                {
                    byte[] head = Encoding.ASCII.GetBytes("P6\n" + frame.Width + " " + frame.Height + "\n255\n");
                    file.Write(head, 0, head.Length);
                    file.Write(pixels, 0, pixels.Length);
                }
                Console.WriteLine("{0}: {1}x{2} frame shown at {3:0.000} s ({4} frame) -> {5}", source, frame.Width,
                                  frame.Height, frame.PtsSeconds, frame.PictureType, output);
            }
            return 0;
        }
        catch (FramebridgeException e)
        {
            Console.Error.WriteLine("{0}: {1}", source, e.Message);
            return 1;
        }
    }
}
