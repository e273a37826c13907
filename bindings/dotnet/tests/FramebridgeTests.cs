// The C# binding against the Linux library: frames equal the C interface's
// (c_reference), stream facts and packets equal ffprobe's, result codes
// arrive as exceptions, handles are released exactly once, and each family's
// handle convention holds. Compiled together with Framebridge.cs so it can
// reach the raw declarations and the handles' release counters.
//   mono FramebridgeTests.exe --reference C_REFERENCE --fixtures DIR --sample FILE
//                             --header framebridge.h --work DIR [--cuda DEVICE]
// Prints one line per case and "N passed, N failed"; exits 1 on a failure.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Globalization;
using System.IO;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Security.Cryptography;
using System.Text;
using System.Text.RegularExpressions;

namespace Framebridge.Tests
{
    internal sealed class CheckFailed : Exception
    {
        public CheckFailed(string message) : base(message) { }
    }

    internal static class Program
    {
        static int passed, failed;
        static string reference, fixtures, sample, header, work;
        static int cudaDevice = -1;

        static int Main(string[] args)
        {
            for (int i = 0; i + 1 < args.Length; i += 2)
            {
                string value = args[i + 1];
                switch (args[i])
                {
                    case "--reference": reference = value; break;
                    case "--fixtures": fixtures = value; break;
                    case "--sample": sample = value; break;
                    case "--header": header = value; break;
                    case "--work": work = value; break;
                    case "--cuda": cudaDevice = int.Parse(value); break;
                    default: Console.Error.WriteLine("unknown argument " + args[i]); return 2;
                }
            }
            if (reference == null || fixtures == null || sample == null || header == null || work == null)
            {
                Console.Error.WriteLine("usage: FramebridgeTests.exe --reference C_REFERENCE --fixtures DIR " +
                                        "--sample FILE --header FILE --work DIR [--cuda DEVICE]");
                return 2;
            }
            Directory.CreateDirectory(work);

            Case("struct layout equals the header's", StructLayout);
            Case("every declaration names a header function and binds", Declarations);
            Case("every result code of the header has its constant", ResultConstants);
            Case("DescribeResult answers the header's text for every result code", ResultTexts);
            foreach (FrameCase frameCase in FrameCases)
            {
                FrameCase captured = frameCase;
                Case("decoder frames equal the C interface's: " + captured, () => DecoderFrames(captured));
            }
            Case("decoder frames from byte[] packets and a memory reader", DecoderFromMemoryAndArrays);
            Case("stream facts equal ffprobe's", StreamFacts);
            Case("packets equal ffprobe's", PacketsEqualProbe);
            Case("colour converter output equals the C interface's", ColorConverterOutput);
            Case("reader results as exceptions", ReaderErrors);
            Case("decoder and output results as exceptions", DecoderErrors);
            Case("colour converter results as exceptions", ColorConverterErrors);
            Case("handles are released exactly once", HandlesReleasedOnce);
            Case("forgotten handles are released by the finaliser", FinaliserReleases);
            Case("decoder and colour converter handles go by reference", ByReferenceFamilies);
            Case("reader handles go by value", ReaderByValue);
            Case("DescribeResult text is static and read, never freed", DescribeIsStatic);
            Case("UTF-8 paths", Utf8Paths);
            Case("a Stream reads as the path does, a stream that cannot seek is live", Streams);
            Case("a stream's exception comes back from the call", StreamExceptions);
            Case("the second video stream, keyframes and frame times", StreamsKeyframesAndTimes);
            foreach (FrameCase videoCase in VideoCases)
            {
                FrameCase captured = videoCase;
                Case("video frames by index, batch, sequence and time: " + captured, () => VideoFrames(captured));
            }
            Case("video from memory and in approximate mode", VideoMemoryAndApproximate);
            Case("a phone clip comes out upright", UprightVideo);
            Case("a 10-bit clip comes out in 16-bit samples", DeepVideo);
            Case("a cropped lane is the stored picture's rectangle", CroppedVideo);
            Case("colour statements equal the option's", ColourStatements);
            Case("a video's live statistics and options", VideoLiveStats);
            Case("video results as exceptions", VideoErrors);
            Case("video handles go by value", VideoByValue);
            Case("short buffers are refused with ArgumentException before any write", ShortBuffersRefused);
            Case("open failures name the source", OpenFailuresNameTheSource);
            Case("four threads on one video get the single-threaded frames", FourThreadsOnOneVideo);
            Case("four threads on one decoder deliver the same picture", FourThreadsOnOneDecoder);
            Case("Interrupt does not wait for the call in progress", InterruptDoesNotWait);
            Case("open failures name the source with its credentials masked", MaskedSources);
            if (cudaDevice >= 0)
            {
                Case("CUDA decoder frames equal the C interface's", CudaFrames);
                Case("CUDA DeliverTwo equals the C interface's", CudaDeliverTwo);
            }

            Console.WriteLine(passed + " passed, " + failed + " failed");
            return failed == 0 ? 0 : 1;
        }

        static void Case(string name, Action body)
        {
            try
            {
                body();
                ++passed;
                Console.WriteLine("ok   " + name);
            }
            catch (Exception e)
            {
                ++failed;
                Console.WriteLine("FAIL " + name + ": " + (e is CheckFailed ? e.Message : e.ToString()));
            }
        }

        static void Expect(bool condition, string what)
        {
            if (!condition) throw new CheckFailed(what);
        }

        static void ExpectEqual<T>(T expected, T actual, string what)
        {
            if (!EqualityComparer<T>.Default.Equals(expected, actual))
                throw new CheckFailed(what + ": expected " + expected + ", got " + actual);
        }

        static FramebridgeException ExpectThrows(Action action, int family, int code, string what)
        {
            try { action(); }
            catch (FramebridgeException e)
            {
                ExpectEqual(family, e.Family, what + " (family)");
                ExpectEqual(code, e.Code, what + " (code)");
                ExpectEqual(Library.Describe(family, code), e.Description, what + " (text)");
                Expect(e.Message.Contains(e.Description), what + ": the message carries the library's text");
                return e;
            }
            throw new CheckFailed(what + ": no FramebridgeException");
        }

        static void ExpectThrows<E>(Action action, string what) where E : Exception
        {
            try { action(); }
            catch (E) { return; }
            catch (Exception e) { throw new CheckFailed(what + ": " + e.GetType().Name + " instead of " + typeof(E).Name); }
            throw new CheckFailed(what + ": no " + typeof(E).Name);
        }

        static string Fixture(string name) { return name == "sample.mp4" ? sample : Path.Combine(fixtures, name); }

        static List<string> Run(string program, string arguments)
        {
            ProcessStartInfo start = new ProcessStartInfo(program, arguments);
            start.UseShellExecute = false;
            start.RedirectStandardOutput = true;
            using (Process process = Process.Start(start))
            {
                List<string> lines = new List<string>();
                string line;
                while ((line = process.StandardOutput.ReadLine()) != null)
                    if (line.Length > 0) lines.Add(line);
                process.WaitForExit();
                if (process.ExitCode != 0)
                    throw new CheckFailed(program + " " + arguments + " exited with " + process.ExitCode);
                return lines;
            }
        }

        static List<string> Reference(string arguments) { return Run(reference, arguments); }

        static string Md5(byte[] bytes, int offset, long count)
        {
            using (MD5 md5 = MD5.Create())
            {
                byte[] sum = md5.ComputeHash(bytes, offset, (int)count);
                StringBuilder text = new StringBuilder();
                foreach (byte b in sum) text.Append(b.ToString("x2"));
                return text.ToString();
            }
        }

        // ------------------------------------------------------------------

        static void StructLayout()
        {
            Dictionary<string, Type> types = new Dictionary<string, Type>();
            types["AvpFileInfo"] = typeof(AvpFileInfo);
            types["AvpStreamInfo"] = typeof(AvpStreamInfo);
            types["AvpPacket"] = typeof(AvpPacket);
            types["FbFrameInfo"] = typeof(FbFrameInfo);
            types["FbIoCallbacks"] = typeof(FbIoCallbacks);
            types["AvpLiveStats"] = typeof(AvpLiveStats);
            Dictionary<string, int> fieldsSeen = new Dictionary<string, int>();
            foreach (string line in Reference("layout"))
            {
                string[] parts = line.Split(' ');
                long expected = long.Parse(parts[1]);
                string[] names = parts[0].Split('.');
                Type type = types[names[0]];
                if (names.Length == 1)
                {
                    ExpectEqual(expected, (long)Marshal.SizeOf(type), "sizeof " + names[0]);
                    continue;
                }
                string field = char.ToUpperInvariant(names[1][0]) + names[1].Substring(1);
                ExpectEqual(expected, (long)Marshal.OffsetOf(type, field), "offset of " + parts[0]);
                fieldsSeen[names[0]] = (fieldsSeen.ContainsKey(names[0]) ? fieldsSeen[names[0]] : 0) + 1;
            }
            foreach (KeyValuePair<string, Type> entry in types)
                ExpectEqual(entry.Value.GetFields().Length, fieldsSeen[entry.Key], "fields of " + entry.Key);
            ExpectEqual(Marshal.SizeOf(typeof(AvpStreamInfo)), AvpStreamInfo.New().StructSize, "AvpStreamInfo.New");
            ExpectEqual(Marshal.SizeOf(typeof(AvpPacket)), AvpPacket.New().StructSize, "AvpPacket.New");
            ExpectEqual(Marshal.SizeOf(typeof(FbFrameInfo)), FbFrameInfo.New().StructSize, "FbFrameInfo.New");
            ExpectEqual(Marshal.SizeOf(typeof(AvpLiveStats)), AvpLiveStats.New().StructSize, "AvpLiveStats.New");
        }

        static void Declarations()
        {
            HashSet<string> declared = new HashSet<string>();
            foreach (Match match in Regex.Matches(File.ReadAllText(header), @"FRAMEBRIDGE_API\s+[^(;]*?\b(\w+)\s*\("))
                declared.Add(match.Groups[1].Value);
            Expect(declared.Contains("avpOpen") && declared.Contains("DescribeResult"), "the header's functions are read");
            int bound = 0;
            foreach (MethodInfo method in typeof(NativeMethods).GetMethods(BindingFlags.Static | BindingFlags.NonPublic))
            {
                DllImportAttribute import = (DllImportAttribute)Attribute.GetCustomAttribute(method, typeof(DllImportAttribute));
                if (import == null) continue;
                string entry = import.EntryPoint ?? method.Name;
                Expect(declared.Contains(entry), entry + " is declared in framebridge.h");
                Marshal.Prelink(method);
                ++bound;
            }
            Expect(bound >= 50, "all declarations were checked (" + bound + ")");
        }

        // FB_VIDEO_NOT_A_FILE is VideoResult.NotAFile, and so on for every family.
        static void ResultConstants()
        {
            Dictionary<string, Type> classes = new Dictionary<string, Type>();
            classes["DECODE"] = typeof(DecodeResult);
            classes["PLANES"] = typeof(PlanesResult);
            classes["OUTPUT"] = typeof(OutputResult);
            classes["CONVERT"] = typeof(ConvertResult);
            classes["READER"] = typeof(ReaderResult);
            classes["VIDEO"] = typeof(VideoResult);
            int checkedCodes = 0;
            Dictionary<Type, int> declared = new Dictionary<Type, int>();
            foreach (Match match in Regex.Matches(File.ReadAllText(header),
                                                  @"#define FB_(DECODE|PLANES|OUTPUT|CONVERT|READER|VIDEO)_(\w+) \(?(-?\d+)\)?"))
            {
                StringBuilder name = new StringBuilder();
                foreach (string word in match.Groups[2].Value.Split('_'))
                    name.Append(word.Substring(0, 1)).Append(word.Substring(1).ToLowerInvariant());
                Type type = classes[match.Groups[1].Value];
                FieldInfo field = type.GetField(name.ToString());
                Expect(field != null, type.Name + "." + name + " for FB_" + match.Groups[1].Value + "_" + match.Groups[2].Value);
                if (field == null) continue;
                ExpectEqual(int.Parse(match.Groups[3].Value), (int)field.GetValue(null), type.Name + "." + name);
                declared[type] = (declared.ContainsKey(type) ? declared[type] : 0) + 1;
                ++checkedCodes;
            }
            Expect(checkedCodes >= 60, "the header's codes were read (" + checkedCodes + ")");
            // No constant of the binding that the header lacks.
            foreach (Type type in classes.Values)
                ExpectEqual(declared.ContainsKey(type) ? declared[type] : 0,
                            type.GetFields(BindingFlags.Public | BindingFlags.Static).Length, type.Name + " constants");
        }

        // Each FB_<FAMILY>_RESULTS(X) entry of the header: DescribeResult, through the binding,
        // answers its text.
        static void ResultTexts()
        {
            Dictionary<string, int> families = new Dictionary<string, int>();
            families["DECODE"] = ResultFamily.Decoding;
            families["PLANES"] = ResultFamily.Planes;
            families["OUTPUT"] = ResultFamily.Output;
            families["CONVERT"] = ResultFamily.ColorConverter;
            families["READER"] = ResultFamily.Reader;
            families["VIDEO"] = ResultFamily.Video;
            string text = File.ReadAllText(header);
            Dictionary<string, int> values = new Dictionary<string, int>();
            foreach (Match match in Regex.Matches(text, @"#define (FB_\w+) \(?(-?\d+)\)?"))
                values[match.Groups[1].Value] = int.Parse(match.Groups[2].Value);
            int checkedTexts = 0;
            foreach (Match list in Regex.Matches(text, @"#define FB_(\w+?)_RESULTS\(X\)((?:.*\\\n)*.*)"))
            {
                int family = families[list.Groups[1].Value];
                foreach (Match entry in Regex.Matches(list.Groups[2].Value,
                                                      @"X\((FB_\w+),((?:\s*\\?\s*""(?:[^""\\]|\\.)*"")+)\s*\)"))
                {
                    StringBuilder expected = new StringBuilder();
                    foreach (Match piece in Regex.Matches(entry.Groups[2].Value, @"""((?:[^""\\]|\\.)*)"""))
                        expected.Append(piece.Groups[1].Value);
                    string name = entry.Groups[1].Value;
                    Expect(values.ContainsKey(name), name + " is defined");
                    if (!values.ContainsKey(name)) continue;
                    ExpectEqual(expected.ToString(), Library.Describe(family, values[name]), name);
                    ++checkedTexts;
                }
            }
            Expect(checkedTexts >= 60, "the header's texts were read (" + checkedTexts + ")");
        }

        // ------------------------------------------------------------------
        // Frames: the binding's decode loop against c_reference's.

        internal sealed class FrameCase
        {
            public string File; public PixelCode Code; public int Width, Height;
            public bool TimeAccess = true;   // a Video reaches its frames by time too
            public FrameCase(string file, PixelCode code, int width, int height)
            {
                File = file; Code = code; Width = width; Height = height;
            }
            public FrameCase IndexOnly() { TimeAccess = false; return this; }
            public override string ToString() { return File + " " + Code + " " + Width + "x" + Height; }
            public string ReferenceArguments(int device)
            {
                return "frames \"" + Fixture(File) + "\" " + (int)Code + " " + Width + " " + Height +
                       (device >= 0 ? " " + device : "");
            }
        }

        static readonly FrameCase[] FrameCases =
        {
            new FrameCase("h264_bframes.mp4", PixelCode.Yuv420p, 0, 0),
            new FrameCase("h264_bframes.mkv", PixelCode.Bgr24, 0, 0),
            new FrameCase("h264_bframes.ts", PixelCode.Rgba, 88, 72),
            new FrameCase("h264_bframes.avi", PixelCode.Gray8, 0, 0),
            new FrameCase("h264_editlist.mp4", PixelCode.Yuv420p, 0, 0),
            new FrameCase("h264_size_change.h264", PixelCode.Bgr24, 0, 0),
            new FrameCase("hevc_bframes.hevc", PixelCode.Yuv444p, 0, 0),
            new FrameCase("hevc_10bit.mp4", PixelCode.Rgb24, 0, 0),
            new FrameCase("mpeg4_bframes.avi", PixelCode.Yuv422p, 0, 0),
            new FrameCase("mjpeg_full420.avi", PixelCode.Yuv420p, 0, 0),
            new FrameCase("mjpeg_full422.avi", PixelCode.Bgra, 100, 80),
            new FrameCase("mxpeg_frames.mjpeg", PixelCode.Yuv411p, 0, 0),
            new FrameCase("sample.mp4", PixelCode.Argb, 320, 180),
        };

        // One line per frame, as c_reference prints them.
        static List<string> DecodeWithBinding(Reader reader, Decoder decoder, FrameCase frameCase, bool viaArrays)
        {
            List<string> lines = new List<string>();
            decoder.Open(reader);
            decoder.SetOutput(frameCase.Code, frameCase.Width, frameCase.Height);
            AvpPacket packet;
            while (reader.ReadPacket(out packet))
            {
                byte[] bytes = viaArrays ? packet.ToArray() : null;
                while (!(viaArrays ? decoder.Send(bytes, packet.Pts, packet.Dts, packet.Duration, packet.Flags)
                                   : decoder.Send(packet)))
                    TakeFrames(decoder, lines);
                TakeFrames(decoder, lines);
            }
            decoder.SendEndOfStream();
            TakeFrames(decoder, lines);
            return lines;
        }

        static void TakeFrames(Decoder decoder, List<string> lines)
        {
            while (decoder.Receive())
            {
                FrameInfo info = decoder.GetFrameInfo();
                byte[] image = decoder.Deliver();
                ExpectEqual(decoder.OutBufferSize, image.Length, "Deliver() allocates OutBufferSize bytes");
                lines.Add(info.Pts + " " + decoder.Width + " " + decoder.Height + " " + Md5(image, 0, image.Length - 64));
            }
        }

        static void ExpectSameLines(List<string> expected, List<string> actual, string what)
        {
            ExpectEqual(expected.Count, actual.Count, what + ": frame count");
            Expect(expected.Count > 0, what + ": frames decoded");
            for (int i = 0; i < expected.Count; ++i) ExpectEqual(expected[i], actual[i], what + ": frame " + i);
        }

        static void DecoderFrames(FrameCase frameCase)
        {
            List<string> expected = Reference(frameCase.ReferenceArguments(-1));
            using (Reader reader = new Reader(Fixture(frameCase.File)))
            using (Decoder decoder = new Decoder(reader.Info.CodecCode))
                ExpectSameLines(expected, DecodeWithBinding(reader, decoder, frameCase, false), frameCase.ToString());
        }

        static void DecoderFromMemoryAndArrays()
        {
            FrameCase frameCase = new FrameCase("h264_bframes.mp4", PixelCode.Rgb24, 120, 96);
            List<string> expected = Reference(frameCase.ReferenceArguments(-1));
            using (Reader reader = new Reader(File.ReadAllBytes(Fixture(frameCase.File))))
            using (Decoder decoder = new Decoder(CodecCode.H264))
            {
                decoder.SetThreadCount(0);
                ExpectSameLines(expected, DecodeWithBinding(reader, decoder, frameCase, true), "memory, byte[] packets");
                FrameInfo last = decoder.GetFrameInfo(reader.Info);
                ExpectEqual(176, last.Width, "frame width");
                ExpectEqual(0, last.PixelFormat, "frame pixel format");
                Expect(Math.Abs(last.PtsSeconds - 1.96) < 1e-9, "last frame shown at 1.96 s, got " + last.PtsSeconds);
            }
            // The older packet call, with the keyframe mark of the packet last read.
            using (Reader reader = new Reader(Fixture("h264_bframes.mp4")))
            {
                byte[] bytes;
                double timeMs;
                Expect(reader.ReadFrame(out bytes, out timeMs) && bytes.Length > 0, "avpReadNextVideoFrame");
                Expect(reader.IsKeyframe, "the first packet is a keyframe");
                Expect(reader.ReadFrame(out bytes, out timeMs) && !reader.IsKeyframe, "the second is not");
                int count = 2;
                while (reader.ReadFrame(out bytes, out timeMs)) ++count;
                ExpectEqual(50, count, "packets");
            }
        }

        // ------------------------------------------------------------------

        static void StreamFacts()
        {
            using (Reader reader = new Reader(Fixture("h264_bframes.mp4")))
            {
                StreamInfo info = reader.Info;
                ExpectEqual(176, info.Width, "width");
                ExpectEqual(144, info.Height, "height");
                ExpectEqual(50L, info.FrameCount, "nb_frames");
                ExpectEqual(25.0, info.FrameRate, "avg_frame_rate");
                ExpectEqual(12800, info.TimeBaseDen, "time base");
                ExpectEqual(0.0, info.StartSeconds, "start");
                ExpectEqual(2.0, info.DurationSeconds, "duration");
                ExpectEqual(CodecCode.H264, info.CodecCode, "codec code");
                ExpectEqual(27, info.CodecId, "codec id");
                Expect(info.IsSeekable, "a file seeks");
                ExpectEqual(27, reader.FileInfo.CodecId, "file info codec id");
                ExpectEqual(2000.0, reader.FileInfo.DurationMs, "file info duration");
                Expect(reader.Extradata.Length > 0, "avcC extradata");
            }
            using (Reader reader = new Reader(Fixture("h264_bframes.ts")))
            {
                StreamInfo info = reader.Info;
                ExpectEqual(90000, info.TimeBaseDen, "TS time base");
                ExpectEqual(133200L, info.Raw.StartTime, "TS start_pts");
                ExpectEqual(1.48, info.StartSeconds, "TS start seconds");
                ExpectEqual(2.0, info.DurationSeconds, "TS duration");
                reader.SeekNearestKeyframe(3400);   // past 2.0 s: a late-starting stream's own clock
            }
            using (Reader reader = new Reader(Fixture("h264_rotate90.mp4")))
                ExpectEqual(270, reader.Info.Rotation, "rotation (ffprobe's 90 counter-clockwise)");
            using (Reader reader = new Reader(Fixture("hevc_bframes.hevc")))
            {
                StreamInfo info = reader.Info;
                ExpectEqual(CodecCode.Hevc, info.CodecCode, "HEVC code");
                ExpectEqual(0L, info.FrameCount, "raw stream: no frame count");
                Expect(double.IsNaN(info.DurationSeconds), "raw stream: duration unknown");
                ExpectEqual(1, info.Raw.ColorRange, "limited range");
            }
            using (Reader reader = new Reader(Fixture("mjpeg_full420.avi")))
            {
                ExpectEqual(2, reader.Info.Raw.ColorRange, "full range");
                ExpectEqual(CodecCode.Mjpeg, reader.Info.CodecCode, "MJPEG code");
            }
            using (Reader reader = new Reader(Fixture("h264_sar12_11.mkv")))
            {
                ExpectEqual(12, reader.Info.Raw.SarNum, "sar num");
                ExpectEqual(11, reader.Info.Raw.SarDen, "sar den");
                ExpectEqual(1000, reader.Info.TimeBaseDen, "MKV time base");
            }
        }

        static long ProbeTime(string text)
        {
            return text == "N/A" || text == "" ? Library.NoTime : long.Parse(text, CultureInfo.InvariantCulture);
        }

        static void PacketsEqualProbe()
        {
            foreach (string name in new[] { "h264_bframes.mp4", "h264_bframes.ts", "h264_editlist.mp4" })
            {
                List<string> probed = Run("ffprobe", "-v error -select_streams v:0 -show_entries " +
                                          "packet=pts,dts,duration,size,pos,flags -of csv=p=0 \"" + Fixture(name) + "\"");
                using (Reader reader = new Reader(Fixture(name)))
                {
                    StreamInfo stream = reader.Info;
                    AvpPacket packet;
                    int index = 0;
                    while (reader.ReadPacket(out packet))
                    {
                        Expect(index < probed.Count, name + ": more packets than ffprobe's");
                        string[] p = probed[index].Split(',');
                        string at = name + " packet " + index;
                        ExpectEqual(ProbeTime(p[0]), packet.Pts, at + " pts");
                        ExpectEqual(ProbeTime(p[1]), packet.Dts, at + " dts");
                        ExpectEqual(ProbeTime(p[2]), packet.Duration, at + " duration");
                        ExpectEqual(int.Parse(p[3]), packet.Size, at + " size");
                        ExpectEqual(long.Parse(p[4]), packet.Position, at + " pos");
                        ExpectEqual(p[5].Contains("K") ? 1 : 0, packet.IsKeyframe, at + " key");
                        ExpectEqual(p[5].Contains("D"), (packet.Flags & 4) != 0, at + " discard flag");
                        if (packet.Pts != Library.NoTime)
                            Expect(Math.Abs(packet.PtsMs - 1000.0 * packet.Pts * stream.TimeBaseNum / stream.TimeBaseDen) < 1e-6,
                                   at + " ptsMs");
                        else
                            Expect(double.IsNaN(packet.PtsMs), at + " ptsMs NaN");
                        ++index;
                    }
                    ExpectEqual(probed.Count, index, name + ": packet count");
                }
            }
        }

        static void ColorConverterOutput()
        {
            // (FFmpeg input format, size, output code, size, flags)
            int[][] table =
            {
                new[] { 0, 176, 144, (int)PixelCode.Bgr24, 176, 144, 4 },
                new[] { 0, 64, 48, (int)PixelCode.Rgba, 32, 24, 2 },
                new[] { 3, 40, 30, (int)PixelCode.Yuv420p, 40, 30, 1 },
                new[] { 26, 16, 16, (int)PixelCode.Gray8, 16, 16, 4 },
            };
            foreach (int[] row in table)
            {
                string expected = Reference("convert " + string.Join(" ", Array.ConvertAll(row, v => v.ToString())))[0];
                PixelCode inCode = Library.CodeOfFfmpegFormat(row[0], "in");
                byte[] input = new byte[Library.CalculateBufferSize(inCode, row[1], row[2]) - 64];
                for (int i = 0; i < input.Length; ++i) input[i] = (byte)(i * 31 + 7);
                using (ColorConverter converter = new ColorConverter(row[0], row[1], row[2], (PixelCode)row[3], row[4],
                                                                     row[5], row[6]))
                {
                    byte[] output = new byte[converter.OutputSize];
                    converter.Convert(input, output);
                    ExpectEqual(expected, Md5(output, 0, output.Length - 64), "convert " + string.Join(",", Array.ConvertAll(row, v => v.ToString())));
                }
            }
        }

        // ------------------------------------------------------------------
        // Errors.

        static void ReaderErrors()
        {
            ExpectThrows(() => new Reader(Path.Combine(work, "no such file.mp4")), ResultFamily.Reader,
                         ReaderResult.CannotOpen, "missing file");
            ExpectThrows(() => new Reader(Fixture("audio_only.wav")), ResultFamily.Reader, ReaderResult.CannotOpen,
                         "no video stream");
            ExpectThrows(() => new Reader(Fixture("h264_bframes.mp4"), -1), ResultFamily.Reader,
                         ReaderResult.CannotOpen, "negative timeout");
            ExpectThrows(() => new Reader(new byte[100]), ResultFamily.Reader, ReaderResult.CannotOpen,
                         "a block that is no container");
            // The options open tells the failures apart.
            ExpectThrows(() => new Reader(Path.Combine(work, "no such file.mp4"), ""), ResultFamily.Reader,
                         ReaderResult.NotFound, "missing file, with options");
            ExpectThrows(() => new Reader(Fixture("audio_only.wav"), ""), ResultFamily.Reader,
                         ReaderResult.NoVideo, "no video stream, with options");
            ExpectThrows(() => new Reader(Fixture("h264_bframes.mp4"), "frobnicate=1"), ResultFamily.Reader,
                         ReaderResult.UnknownOption, "an option nobody takes");
            ExpectThrows<ArgumentNullException>(() => new Reader((byte[])null), "null block");
            using (Reader reader = new Reader(Fixture("h264_bframes.mp4")))
            {
                ExpectThrows(() => reader.SeekNearestKeyframe(-5), ResultFamily.Reader, ReaderResult.OutOfRange, "seek before 0");
                ExpectThrows(() => reader.SeekNearestKeyframe(double.NaN), ResultFamily.Reader, ReaderResult.OutOfRange, "seek NaN");
                ExpectThrows(() => reader.SeekNearestKeyframe(60000), ResultFamily.Reader, ReaderResult.OutOfRange, "seek past the end");
                reader.SeekNearestKeyframe(1500);
                AvpPacket packet;
                Expect(reader.ReadPacket(out packet) && packet.IsKeyframe == 1, "a keyframe after the seek");
                Expect(packet.DtsMs <= 1500, "at or before the position");
            }
            FramebridgeException e = new FramebridgeException(ResultFamily.Reader, ReaderResult.Deadline, "avpReadNextVideoPacket");
            Expect(e.Message.StartsWith("avpReadNextVideoPacket: "), "the message names the function");
            Expect(e.Message.EndsWith("(result -8)"), "and the code");
        }

        static void DecoderErrors()
        {
            using (Decoder decoder = new Decoder(CodecCode.H264))
            {
                ExpectThrows(() => decoder.Send(new byte[] { 0, 0, 1 }), ResultFamily.Decoding, DecodeResult.Invalid, "send before open");
                ExpectThrows(() => decoder.Receive(), ResultFamily.Decoding, DecodeResult.Invalid, "receive before open");
                ExpectThrows(() => decoder.GetFrameInfo(), ResultFamily.Decoding, DecodeResult.Error, "frame info before a frame");
                ExpectThrows(() => decoder.SetThreadCount(65), ResultFamily.Decoding, DecodeResult.Invalid, "65 threads");
                ExpectThrows(() => decoder.Deliver(), ResultFamily.Output, OutputResult.NoFrame, "deliver before a frame");
                ExpectEqual(-1, decoder.OriginalWidth, "no frame: width -1");
                ExpectThrows<ArgumentNullException>(() => decoder.Send((byte[])null), "null packet");
            }
            using (Decoder decoder = new Decoder((CodecCode)12345))
                ExpectThrows(() => decoder.Open(), ResultFamily.Decoding, DecodeResult.Error, "a codec outside the table");
            using (Reader reader = new Reader(Fixture("h264_bframes.mp4")))
            using (Decoder decoder = new Decoder(CodecCode.H264))
            {
                decoder.Open(reader);
                decoder.SetOutput(PixelCode.Bgr24);
                ExpectThrows(() => decoder.Send(new byte[0]), ResultFamily.Decoding, DecodeResult.Invalid, "empty packet");
                AvpPacket packet;
                while (reader.ReadPacket(out packet) && !(decoder.Send(packet) && decoder.Receive())) { }
                ExpectEqual(176 * 144 * 3 + 64, decoder.OutBufferSize, "BGR24 buffer size");
                byte[] shortBuffer = new byte[decoder.OutBufferSize - 1];
                for (int i = 0; i < shortBuffer.Length; ++i) shortBuffer[i] = 0xAB;
                ExpectThrows<ArgumentException>(() => decoder.Deliver(shortBuffer), "a buffer one byte short");
                Expect(Array.TrueForAll(shortBuffer, b => b == 0xAB), "nothing written into the short buffer");
                ExpectThrows(() => decoder.DeliverTwo(PixelCode.Bgr24, 176, 144, new byte[176 * 144 * 3], PixelCode.Yuv420p,
                                                      88, 72, new byte[88 * 72 * 3 / 2]),
                             ResultFamily.Output, OutputResult.NotCudaFrame, "DeliverTwo on a software decoder");
                ExpectThrows<ArgumentException>(() => decoder.DeliverTwo(PixelCode.Bgr24, 176, 144, new byte[10], PixelCode.Yuv420p,
                                                                         88, 72, new byte[88 * 72 * 3 / 2]),
                                                "DeliverTwo with a short first buffer");
                decoder.SendEndOfStream();
                ExpectThrows(() => decoder.SendEndOfStream(), ResultFamily.Decoding, DecodeResult.EndOfStream, "draining twice");
                ExpectThrows(() => decoder.Send(packet), ResultFamily.Decoding, DecodeResult.EndOfStream, "send while draining");
                while (decoder.Receive()) { }
                decoder.Flush();
            }
        }

        static void ColorConverterErrors()
        {
            using (ColorConverter converter = new ColorConverter(0, 0, 0, PixelCode.Bgr24, 16, 16, 4))
                ExpectThrows<ArgumentException>(() => converter.Convert(new byte[16], new byte[16 * 16 * 3 + 64]),
                                                "an input size with no image");
            using (ColorConverter converter = new ColorConverter(0, 16, 16, PixelCode.Bgr24, 16, 16, 0))
            {
                ExpectThrows(() => converter.Convert(IntPtr.Zero, IntPtr.Zero), ResultFamily.ColorConverter,
                             ConvertResult.Failed, "NULL images");
                ExpectThrows<ArgumentException>(() => converter.Convert(new byte[16 * 16 * 3 / 2], new byte[16 * 16 * 3]),
                                                "an output without its 64 bytes");
            }
            using (ColorConverter converter = new ColorConverter(123, 16, 16, PixelCode.Bgr24, 16, 16, 4))
                ExpectThrows<ArgumentException>(() => converter.Convert(new byte[1024], new byte[1024]),
                                                "a byte[] input in a format without a pixel code");
        }

        // ------------------------------------------------------------------
        // Handles.

        static readonly MethodInfo SafeHandleFinalize =
            typeof(SafeHandle).GetMethod("Finalize", BindingFlags.Instance | BindingFlags.NonPublic);

        static void ReleasedOnce(FramebridgeHandle handle, Func<int> kindCount, Action dispose, Action use, string kind)
        {
            int before = kindCount();
            Expect(!handle.IsInvalid && !handle.IsClosed, kind + ": a live handle");
            dispose();
            ExpectEqual(1, handle.Releases, kind + ": released by Dispose");
            Expect(handle.IsClosed, kind + ": closed");
            dispose();
            SafeHandleFinalize.Invoke(handle, null);
            ExpectEqual(1, handle.Releases, kind + ": a second Dispose and a finaliser run do nothing");
            ExpectEqual(before + 1, kindCount(), kind + ": one release of its kind");
            ExpectThrows<ObjectDisposedException>(use, kind + ": use after Dispose");
        }

        static void HandlesReleasedOnce()
        {
            Expect(SafeHandleFinalize != null, "SafeHandle has a finaliser");
            Reader reader = new Reader(Fixture("h264_bframes.mp4"));
            ReleasedOnce(reader.Handle, () => ReaderHandle.ReleasedCount, reader.Dispose, () => { StreamInfo i = reader.Info; }, "reader");
            Reader memoryReader = new Reader(File.ReadAllBytes(Fixture("h264_bframes.mp4")));
            ReleasedOnce(memoryReader.Handle, () => ReaderHandle.ReleasedCount, memoryReader.Dispose,
                         () => memoryReader.SeekNearestKeyframe(0), "memory reader");
            Decoder decoder = new Decoder(CodecCode.H264);
            ReleasedOnce(decoder.Handle, () => DecoderHandle.ReleasedCount, decoder.Dispose, () => decoder.Open(), "decoder");
            ColorConverter converter = new ColorConverter(0, 16, 16, PixelCode.Bgr24, 16, 16, 4);
            ReleasedOnce(converter.Handle, () => ColorConverterHandle.ReleasedCount, converter.Dispose,
                         () => converter.Convert(new byte[384], new byte[832]), "colour converter");
            Video video = new Video(Fixture("h264_bframes.mp4"));
            ReleasedOnce(video.Handle, () => VideoHandle.ReleasedCount, video.Dispose, () => { long s = video.BufferSize; }, "video");
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        static void Forget(int count)
        {
            for (int i = 0; i < count; ++i)
            {
                new Reader(Fixture("h264_bframes.mp4"));
                new Decoder(CodecCode.H264).Open();
                new ColorConverter(0, 16, 16, PixelCode.Bgr24, 16, 16, 4);
            }
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        static void ForgetVideo(int count)
        {
            for (int i = 0; i < count; ++i) new Video(Fixture("h264_bframes.mp4"));
        }

        static void Collect()
        {
            for (int i = 0; i < 3; ++i)
            {
                GC.Collect();
                GC.WaitForPendingFinalizers();
            }
        }

        static void FinaliserReleases()
        {
            const int count = 8;
            Collect();
            int readers = ReaderHandle.ReleasedCount, decoders = DecoderHandle.ReleasedCount;
            int converters = ColorConverterHandle.ReleasedCount;
            // On a thread of its own, whose stack no conservative scan then finds.
            System.Threading.Thread thread = new System.Threading.Thread(() => Forget(count));
            thread.Start();
            thread.Join();
            Collect();
            ExpectEqual(readers + count, ReaderHandle.ReleasedCount, "readers released by the finaliser");
            ExpectEqual(decoders + count, DecoderHandle.ReleasedCount, "decoders released by the finaliser");
            ExpectEqual(converters + count, ColorConverterHandle.ReleasedCount, "converters released by the finaliser");
            int videos = VideoHandle.ReleasedCount;
            thread = new System.Threading.Thread(() => ForgetVideo(count));
            thread.Start();
            thread.Join();
            Collect();
            ExpectEqual(videos + count, VideoHandle.ReleasedCount, "videos released by the finaliser");
        }

        // The raw declarations: what the library does with the host's variable.
        static void ByReferenceFamilies()
        {
            IntPtr decoder = IntPtr.Zero;
            ExpectEqual(0, NativeMethods.CreateEX(ref decoder, (int)CodecCode.H264), "CreateEX");
            Expect(decoder != IntPtr.Zero, "CreateEX writes the host's variable");
            ExpectEqual(-1, NativeMethods.GetOriginalWidth(ref decoder), "no frame yet");
            IntPtr copy = decoder;
            ExpectEqual(0, NativeMethods.SetOutFrameFormat(ref copy, 0, (int)PixelCode.Bgr24, 32, 16), "SetOutFrameFormat");
            ExpectEqual(32 * 16 * 3 + 64, NativeMethods.GetOutBufferSize(ref decoder), "the same decoder through either variable");
            ExpectEqual(0, NativeMethods.FreeDecoder(ref decoder), "FreeDecoder");
            Expect(decoder == IntPtr.Zero, "FreeDecoder clears the host's variable");
            ExpectEqual(0, NativeMethods.FreeDecoder(ref decoder), "a second FreeDecoder is harmless");
            ExpectEqual(-1, NativeMethods.GetOriginalWidth(ref decoder), "an empty handle");
            ExpectEqual(0, NativeMethods.Create(ref decoder), "Create");
            ExpectEqual(-1, NativeMethods.SetExtradataBuffer(ref decoder, null, 0), "a decoder without codec never opens");
            NativeMethods.FreeDecoder(ref decoder);

            IntPtr converter = IntPtr.Zero;
            ExpectEqual(0, NativeMethods.CreateColorConvertor(ref converter, 0, 16, 16, (int)PixelCode.Bgr24, 16, 16, 4),
                        "CreateColorConvertor");
            Expect(converter != IntPtr.Zero, "CreateColorConvertor writes the host's variable");
            IntPtr empty = IntPtr.Zero;
            ExpectEqual(ConvertResult.EmptyHandle, NativeMethods.Convert(ref empty, new byte[384], IntPtr.Zero, new byte[832]),
                        "Convert on an empty handle");
            ExpectEqual(0, NativeMethods.Convert(ref converter, new byte[384], IntPtr.Zero, new byte[832]), "Convert");
            NativeMethods.FreeColorConvertor(ref converter);
            Expect(converter == IntPtr.Zero, "FreeColorConvertor clears the host's variable");
            NativeMethods.FreeColorConvertor(ref converter);

            // The planes of the frame last received, by reference too.
            using (Reader reader = new Reader(Fixture("h264_bframes.mp4")))
            using (Decoder wrapped = new Decoder(CodecCode.H264))
            {
                wrapped.Open(reader);
                AvpPacket packet;
                while (reader.ReadPacket(out packet) && !(wrapped.Send(packet) && wrapped.Receive())) { }
                IntPtr pointer = wrapped.Handle.DangerousGetHandle();
                IntPtr[] planes = new IntPtr[8];
                int[] lineSizes = new int[8];
                int format, width, height;
                ExpectEqual(0, NativeMethods.GetDecoderBackBufferUnsafe(ref pointer, planes, lineSizes, out format, out width,
                                                                        out height), "GetDecoderBackBufferUnsafe");
                ExpectEqual(0, format, "YUV420P planes");
                ExpectEqual(176, width, "plane width");
                Expect(planes[0] != IntPtr.Zero && planes[2] != IntPtr.Zero && planes[3] == IntPtr.Zero, "three planes");
                Expect(lineSizes[0] >= 176 && lineSizes[1] >= 88, "line sizes");
            }
        }

        static void ReaderByValue()
        {
            IntPtr reader = IntPtr.Zero;
            ExpectEqual(0, NativeMethods.avpOpen(Library.Utf8(Fixture("h264_bframes.mp4")), ref reader), "avpOpen");
            Expect(reader != IntPtr.Zero, "avpOpen writes the host's variable");
            AvpStreamInfo info = AvpStreamInfo.New();
            ExpectEqual(0, NativeMethods.avpGetStreamInfo(reader, ref info), "avpGetStreamInfo by value");
            ExpectEqual(176, info.Width, "the stream's width through the value");
            AvpStreamInfo tooSmall = AvpStreamInfo.New();
            tooSmall.StructSize -= 9;  // below the first version, which ends 8 bytes earlier
            ExpectEqual(ReaderResult.BadArgument, NativeMethods.avpGetStreamInfo(reader, ref tooSmall), "a short structSize");
            ExpectEqual(0, tooSmall.Width, "nothing written");
            AvpPacket packet = new AvpPacket();
            ExpectEqual(ReaderResult.BadArgument, NativeMethods.avpReadNextVideoPacket(reader, ref packet),
                        "a packet without structSize");
            IntPtr kept = reader;
            ExpectEqual(0, NativeMethods.avpClose(reader), "avpClose");
            Expect(reader == kept, "avpClose leaves the host's variable as it was");
            ExpectEqual(ReaderResult.NullHandle, NativeMethods.avpClose(IntPtr.Zero), "avpClose(NULL)");
            ExpectEqual(ReaderResult.NullHandle, NativeMethods.avpIsKeyframe(IntPtr.Zero), "avpIsKeyframe(NULL)");
            IntPtr failed = new IntPtr(1);
            ExpectEqual(ReaderResult.CannotOpen, NativeMethods.avpOpen(null, ref failed), "avpOpen(NULL)");
            Expect(failed == IntPtr.Zero, "the variable is NULL after a failed open");
        }

        static void DescribeIsStatic()
        {
            IntPtr first = NativeMethods.DescribeResult(ResultFamily.Reader, ReaderResult.CannotOpen);
            for (int i = 0; i < 1000; ++i) Library.Describe(ResultFamily.Decoding, -(i % 6));
            Expect(first == NativeMethods.DescribeResult(ResultFamily.Reader, ReaderResult.CannotOpen),
                   "the same static text each time");
            Expect(Library.Describe(ResultFamily.Reader, ReaderResult.CannotOpen).StartsWith("cannot open"), "the reader's text");
            Expect(Library.Describe(ResultFamily.Video, VideoResult.UnknownOption).Length > 0, "the video family has texts");
            Expect(Library.Describe(ResultFamily.Video, VideoResult.UnknownOption) !=
                   Library.Describe(ResultFamily.Video, VideoResult.BufferTooSmall), "one text per video code");
        }

        // A stream that hides its seeking, as a network or pipe stream would.
        sealed class ForwardOnly : Stream
        {
            private readonly Stream inner;
            internal bool Fail;
            internal ForwardOnly(Stream inner) { this.inner = inner; }
            public override bool CanRead { get { return true; } }
            public override bool CanSeek { get { return false; } }
            public override bool CanWrite { get { return false; } }
            public override long Length { get { throw new NotSupportedException(); } }
            public override long Position
            {
                get { throw new NotSupportedException(); }
                set { throw new NotSupportedException(); }
            }
            public override int Read(byte[] buffer, int offset, int count)
            {
                if (Fail) throw new InvalidOperationException("the store went away");
                return inner.Read(buffer, offset, count);
            }
            public override long Seek(long offset, SeekOrigin origin) { throw new NotSupportedException(); }
            public override void SetLength(long value) { throw new NotSupportedException(); }
            public override void Write(byte[] buffer, int offset, int count) { throw new NotSupportedException(); }
            public override void Flush() { }
        }

        static List<string> AllFrames(Video video)
        {
            List<string> frames = new List<string>();
            byte[] buffer = new byte[video.BufferSize];
            FrameInfo info;
            while (video.NextFrame(buffer, out info)) frames.Add(Md5(buffer, 0, buffer.Length));
            return frames;
        }

        static void Streams()
        {
            string file = Fixture("h264_bframes.mp4");
            using (Video byPath = new Video(file))
            using (FileStream stream = File.OpenRead(file))
            using (Video byStream = new Video(stream))
            {
                Expect(byStream.Info.IsSeekable, "a FileStream can seek");
                List<string> expected = AllFrames(byPath);
                ExpectEqual(string.Join(",", expected), string.Join(",", AllFrames(byStream)), "frames by stream");
                byte[] buffer = new byte[byStream.BufferSize];
                byStream.FrameAt(3, buffer);
                ExpectEqual(expected[3], Md5(buffer, 0, buffer.Length), "frame 3 by stream");
            }
            string mkv = Fixture("h264_bframes.mkv");
            using (Video byPath = new Video(mkv))
            using (FileStream stream = File.OpenRead(mkv))
            using (Video live = new Video(new ForwardOnly(stream)))
            {
                Expect(!live.Info.IsSeekable, "a stream that cannot seek is live");
                ExpectEqual(string.Join(",", AllFrames(byPath)), string.Join(",", AllFrames(live)), "live frames");
            }
            using (FileStream stream = File.OpenRead(mkv))
            using (Reader reader = new Reader(stream))
            {
                AvpPacket packet;
                int packets = 0;
                while (reader.ReadPacket(out packet)) ++packets;
                Expect(packets > 0, "packets through a stream");
            }
        }

        static void StreamExceptions()
        {
            using (FileStream stream = File.OpenRead(Fixture("h264_bframes.mkv")))
            {
                ForwardOnly failing = new ForwardOnly(stream);
                failing.Fail = true;
                try
                {
                    using (new Video(failing)) { }
                    Expect(false, "a failing stream opens");
                }
                catch (IOException e)
                {
                    Expect(e.InnerException is InvalidOperationException, "the stream's own exception inside");
                }
            }
        }

        static void StreamsKeyframesAndTimes()
        {
            using (Reader reader = new Reader(Fixture("two_video_streams.mkv"), null))
            {
                ExpectEqual(2, reader.VideoStreamCount, "video streams");
                ExpectEqual(96, reader.StreamInfoAt(1).Width, "second stream's width");
                ExpectThrows<FramebridgeException>(() => reader.StreamInfoAt(2), "a third stream");
            }
            using (Video second = new Video(Fixture("two_video_streams.mkv"), "stream=1"))
                ExpectEqual(96, second.Info.Width, "stream=1 opens the second video stream");
            try
            {
                using (new Video(Fixture("two_video_streams.mkv"), "stream=2")) { }
                Expect(false, "stream=2 opens");
            }
            catch (FramebridgeException e)
            {
                ExpectEqual(VideoResult.NoSuchStream, e.Code, "stream=2");
            }
            using (Video video = new Video(Fixture("h264_keyint5.ts")))
            {
                long[] keyframes = video.KeyframeIndices;
                long[] times = video.FrameTimes;
                ExpectEqual(video.Info.FrameCount, times.LongLength, "a time for every frame");
                Expect(keyframes.Length > 1 && keyframes[0] == 0, "keyframes from frame 0");
                byte[] buffer = new byte[video.BufferSize];
                foreach (long index in keyframes)
                {
                    FrameInfo info = video.FrameAt(index, buffer);
                    ExpectEqual(times[index], info.Pts, "pts of keyframe " + index);
                    Expect(info.IsKeyframe, "keyframe " + index);
                }
            }
        }

        static void Utf8Paths()
        {
            string directory = Path.Combine(work, "Grüße-日本");
            Directory.CreateDirectory(directory);
            string path = Path.Combine(directory, "clip-é.mp4");
            File.Copy(Fixture("h264_bframes.mp4"), path, true);
            using (Reader reader = new Reader(path))
                ExpectEqual(50L, reader.Info.FrameCount, "a reader on a UTF-8 path");
            byte[] utf8 = Library.Utf8(path);
            ExpectEqual((byte)0, utf8[utf8.Length - 1], "NUL-terminated");
            ExpectEqual(Encoding.UTF8.GetByteCount(path) + 1, utf8.Length, "UTF-8 bytes");
            using (Video video = new Video(path))
                ExpectEqual(50L, video.Info.FrameCount, "a video on a UTF-8 path");
        }

        // ------------------------------------------------------------------
        // Video.

        static readonly FrameCase[] VideoCases =
        {
            new FrameCase("h264_bframes.mp4", PixelCode.Yuv420p, 0, 0),
            new FrameCase("h264_bframes.ts", PixelCode.Bgr24, 0, 0),
            new FrameCase("h264_editlist.mp4", PixelCode.Rgb24, 0, 0),
            new FrameCase("hevc_bframes.hevc", PixelCode.Yuv420p, 0, 0).IndexOnly(),
            new FrameCase("mpeg4_bframes.avi", PixelCode.Yuv420p, 0, 0).IndexOnly(),
            new FrameCase("mjpeg_full420.avi", PixelCode.Yuv420p, 0, 0),
            new FrameCase("sample.mp4", PixelCode.Rgba, 160, 90),
        };

        static string[] Field(string line) { return line.Split(' '); }

        static void VideoFrames(FrameCase frameCase)
        {
            List<string> expected = Reference(frameCase.ReferenceArguments(-1));
            using (Video video = new Video(Fixture(frameCase.File)))
            {
                StreamInfo info = video.Info;
                ExpectEqual((long)expected.Count, info.FrameCount, "exact frame count");
                video.SetOutput(frameCase.Code, frameCase.Width, frameCase.Height);
                long size = video.BufferSize;
                ExpectEqual(long.Parse(Field(expected[0])[1]) * 0 + (long)Library.CalculateBufferSize(
                                frameCase.Code, int.Parse(Field(expected[0])[1]), int.Parse(Field(expected[0])[2])) - 64,
                            size, "BufferSize: one image without the 64 bytes");
                byte[] buffer = new byte[size];
                Random random = new Random(19);
                List<long> indices = new List<long>();
                for (int i = 0; i < 12; ++i) indices.Add(random.Next(expected.Count));
                indices.Add(expected.Count - 1);
                indices.Add(0);
                foreach (long index in indices)
                {
                    FrameInfo frame = video.FrameAt(index, buffer);
                    string[] want = Field(expected[(int)index]);
                    ExpectEqual(want[3], Md5(buffer, 0, size), "frame " + index);
                    ExpectEqual(long.Parse(want[0]), frame.Pts, "pts of frame " + index);
                    ExpectEqual(Library.Seconds(frame.Pts, info.TimeBaseNum, info.TimeBaseDen), frame.PtsSeconds,
                                "seconds of frame " + index);
                }
                // One batch, in the same order, with repeats.
                long[] batch = indices.ToArray();
                byte[] frames = new byte[batch.Length * (size + 16)];
                FrameInfo[] infos = video.FramesAt(batch, frames, size + 16);
                for (int k = 0; k < batch.Length; ++k)
                {
                    string[] want = Field(expected[(int)batch[k]]);
                    ExpectEqual(want[3], Md5(frames, (int)(k * (size + 16)), size), "batch frame " + k);
                    ExpectEqual(long.Parse(want[0]), infos[k].Pts, "batch pts " + k);
                }
                // Sequential after random access: the next frame.
                video.FrameAt(expected.Count / 2, buffer);
                FrameInfo next;
                int at = expected.Count / 2 + 1;
                while (video.NextFrame(buffer, out next))
                {
                    Expect(at < expected.Count, "no frame past the last");
                    ExpectEqual(Field(expected[at])[3], Md5(buffer, 0, size), "next frame " + at);
                    ++at;
                }
                ExpectEqual(expected.Count, at, "NextFrame reaches the end");
                // By time: the frame displayed then.
                string[] middle = Field(expected[expected.Count / 3]);
                if (frameCase.TimeAccess)
                {
                    double seconds = Library.Seconds(long.Parse(middle[0]), info.TimeBaseNum, info.TimeBaseDen);
                    FrameInfo frame = video.FrameAt(TimeSpan.FromTicks((long)Math.Ceiling(seconds * TimeSpan.TicksPerSecond)), buffer);
                    ExpectEqual(middle[3], Md5(buffer, 0, size), "the frame shown at " + seconds + " s");
                    ExpectEqual(long.Parse(middle[0]), frame.Pts, "its pts");
                }
                else
                {
                    ExpectThrows(() => video.FrameAtSeconds(0.1, buffer), ResultFamily.Video, VideoResult.NoTimes,
                                 "time access on a stream without times");
                }
            }
        }

        // The stored BGR picture turned clockwise by hand, against the library's turn.
        static byte[] TurnedClockwise(byte[] stored, int width, int height)
        {
            byte[] turned = new byte[stored.Length];
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    for (int c = 0; c < 3; ++c)
                        turned[(x * height + (height - 1 - y)) * 3 + c] = stored[(y * width + x) * 3 + c];
            return turned;
        }

        static void UprightVideo()
        {
            using (Video stored = new Video(Fixture("h264_bframes.mp4")))
            using (Video upright = new Video(Fixture("h264_bframes.mp4"), "rotate=90"))
            using (Video auto = new Video(Fixture("h264_rotate270.mp4")))
            {
                ExpectEqual(90, auto.Info.Rotation, "the clip's own turn");
                auto.SetRotation(Library.RotateAuto);
                ExpectEqual(144L * 176 * 3, upright.BufferSize, "the upright size");
                ExpectEqual(upright.BufferSize, auto.BufferSize, "auto turns as stated");
                byte[] plain = new byte[stored.BufferSize];
                byte[] turned = new byte[upright.BufferSize];
                byte[] automatic = new byte[auto.BufferSize];
                foreach (long index in new long[] { 0, 7, 31 })
                {
                    stored.FrameAt(index, plain);
                    upright.FrameAt(index, turned);
                    auto.FrameAt(index, automatic);
                    byte[] byHand = TurnedClockwise(plain, 176, 144);
                    ExpectEqual(Md5(byHand, 0, byHand.Length), Md5(turned, 0, turned.Length), "frame " + index);
                    ExpectEqual(Md5(turned, 0, turned.Length), Md5(automatic, 0, automatic.Length), "auto " + index);
                }
                ExpectThrows(() => upright.SetRotation(45), ResultFamily.Video, VideoResult.BadArgument,
                             "an angle that is not a quarter");
            }
        }

        static void CroppedVideo()
        {
            using (Video whole = new Video(Fixture("h264_bframes.mp4")))
            using (Video lane = new Video(Fixture("h264_bframes.mp4")))
            {
                lane.SetCrop(40, 30, 96, 64);
                ExpectEqual(96L * 64 * 3, lane.BufferSize, "the rectangle's size");
                byte[] picture = new byte[whole.BufferSize];
                byte[] cut = new byte[lane.BufferSize];
                whole.FrameAt(9, picture);
                lane.FrameAt(9, cut);
                // A pure format change at a size of multiples of 8: the same pixels as the whole's.
                for (int row = 0; row < 64; ++row)
                    for (int column = 0; column < 96 * 3; ++column)
                        if (cut[row * 96 * 3 + column] != picture[(30 + row) * 176 * 3 + 40 * 3 + column])
                            throw new CheckFailed("pixel byte " + column + " of row " + row);
                ExpectThrows(() => lane.SetCrop(120, 0, 64, 64), ResultFamily.Video, VideoResult.BadArgument,
                             "a rectangle outside the picture");
            }
        }

        static void ColourStatements()
        {
            using (Video byOption = new Video(Fixture("h264_bframes.mp4"), "color_space=bt709;color_range=full"))
            using (Video bySetter = new Video(Fixture("h264_bframes.mp4")))
            using (Video tagged = new Video(Fixture("h264_bframes.mp4")))
            {
                bySetter.SetColorOverride(1, 2);
                byte[] a = new byte[byOption.BufferSize], b = new byte[a.Length], c = new byte[a.Length];
                byOption.FrameAt(3, a);
                bySetter.FrameAt(3, b);
                tagged.FrameAt(3, c);
                ExpectEqual(Md5(a, 0, a.Length), Md5(b, 0, b.Length), "setter and option");
                Expect(Md5(a, 0, a.Length) != Md5(c, 0, c.Length), "the statement changes the picture");
                ExpectThrows(() => bySetter.SetColorOverride(2, -1), ResultFamily.Video, VideoResult.BadArgument,
                             "unspecified is no statement");
            }
        }

        static void DeepVideo()
        {
            // The same frame as bytes and as 16-bit samples; ten significant bits, not eight.
            using (Video video = new Video(Fixture("hevc_10bit.mp4")))
            {
                video.SetOutput(PixelCode.Yuv420p10le);
                ExpectEqual(176L * 144 * 3, video.BufferSize, "1.5 samples a pixel, 2 bytes each");
                byte[] bytes = new byte[video.BufferSize];
                ushort[] samples = new ushort[video.BufferSize / 2];
                video.FrameAt(5, bytes);
                video.FrameAt(5, samples);
                bool lowBits = false;
                for (int i = 0; i < samples.Length; ++i)
                {
                    ExpectEqual((ushort)(bytes[2 * i] | bytes[2 * i + 1] << 8), samples[i], "sample " + i);
                    lowBits |= (samples[i] & 3) != 0;
                    if (samples[i] > 1023) throw new CheckFailed("a 10-bit sample above 1023");
                }
                Expect(lowBits, "the low two bits are kept");
                ExpectThrows<ArgumentException>(() => video.FrameAt(0, new ushort[samples.Length - 1]),
                                                "a short ushort[] buffer");
            }
        }

        static void VideoLiveStats()
        {
            // On a file the live options change nothing; its packets are counted.
            using (Video video = new Video(Fixture("h264_bframes.mp4"), "newest_frame=1;reconnect=1"))
            {
                byte[] frame = video.FrameAt(0);
                AvpLiveStats stats = video.LiveStats;
                ExpectEqual(true, stats.Packets >= 50 && stats.Bytes > stats.Packets, "packets and bytes counted");
                ExpectEqual(0L, stats.Reconnects, "no reconnect");
                ExpectEqual(video.Info.Width, stats.Width, "the stream's width");
                ExpectEqual(long.MinValue, stats.FirstSenderReportUs, "no sender report in a file");
                ExpectEqual(true, frame.Length > 0, "a frame");
            }
        }

        static void VideoMemoryAndApproximate()
        {
            FrameCase frameCase = new FrameCase("h264_bframes.mp4", PixelCode.Bgr24, 0, 0);
            List<string> expected = Reference(frameCase.ReferenceArguments(-1));
            using (Video video = new Video(File.ReadAllBytes(Fixture(frameCase.File)), "threads=2"))
            {
                video.SetOutput(PixelCode.Bgr24);
                byte[] frame = video.FrameAt(31);
                ExpectEqual(Field(expected[31])[3], Md5(frame, 0, frame.Length), "frame 31 from memory");
            }
            // A batch over four workers, each reading the same block.
            using (Video video = new Video(File.ReadAllBytes(Fixture(frameCase.File)), "batch_threads=4"))
            {
                video.SetOutput(PixelCode.Bgr24);
                int size = (int)video.BufferSize;
                long[] batch = { 49, 3, 26, 14, 38, 3 };
                byte[] frames = new byte[batch.Length * size];
                video.FramesAt(batch, frames, size);
                for (int k = 0; k < batch.Length; ++k)
                    ExpectEqual(Field(expected[(int)batch[k]])[3], Md5(frames, k * size, size), "worker batch frame " + k);
            }
            using (Video video = new Video(Fixture(frameCase.File), "seek_mode=approximate"))
            {
                video.SetOutput(PixelCode.Bgr24);
                ExpectEqual(50L, video.Info.FrameCount, "approximate count of a constant-rate clip");
                byte[] buffer = new byte[video.BufferSize];
                foreach (long index in new long[] { 40, 7, 49, 0 })
                {
                    FrameInfo info = video.FrameAt(index, buffer);
                    ExpectEqual(Field(expected[(int)index])[3], Md5(buffer, 0, buffer.Length), "approximate frame " + index);
                    ExpectEqual(long.Parse(Field(expected[(int)index])[0]), info.Pts, "approximate pts " + index);
                }
            }
        }

        static void MaskedSources()
        {
            const string closed = "rtsp://viewer:p@s3cr3t@127.0.0.1:1/live";
            const string shown = "rtsp://***@127.0.0.1:1/live";
            string[][] rows = {
                new[] { closed, shown },
                new[] { "Authorization: Basic dmlld2VyOnMzY3IzdA==", "Authorization: Basic ***" },
                new[] { "http://ü:ß@kamera/Straße", "http://***@kamera/Straße" },
                new[] { "/tmp/a@b.mp4", "/tmp/a@b.mp4" },
            };
            foreach (string[] row in rows) ExpectEqual(row[1], Library.MaskCredentials(row[0]), "MaskCredentials(" + row[0] + ")");
            Action[] opens = {
                () => new Reader(closed, 2000),
                () => new Reader(closed, "", 2000),
                () => new Video(closed, "timeout_ms=2000"),
            };
            foreach (Action open in opens)
            {
                try { open(); }
                catch (FramebridgeException e)
                {
                    Expect(e.Message.Contains(shown), "the message names the source: " + e.Message);
                    Expect(!e.Message.Contains("s3cr3t") && !e.Message.Contains("viewer"), "without its credentials: " + e.Message);
                    continue;
                }
                throw new CheckFailed("no FramebridgeException");
            }
        }

        static void VideoErrors()
        {
            ExpectThrows(() => new Video(Path.Combine(work, "missing.mp4")), ResultFamily.Video, VideoResult.NotFound, "missing file");
            ExpectThrows(() => new Video(Fixture("h264_bframes.mp4"), "no_such_option_anywhere=1"), ResultFamily.Video,
                         VideoResult.UnknownOption, "an option nobody takes");
            ExpectThrows(() => new Video(new byte[64]), ResultFamily.Video, VideoResult.NotMedia, "a block that is no container");
            ExpectThrows<ArgumentNullException>(() => new Video((string)null), "null source");
            using (Video video = new Video(Fixture("h264_bframes.mp4")))
            {
                video.SetOutput(PixelCode.Rgb24);
                long size = video.BufferSize;
                ExpectEqual(176L * 144 * 3, size, "RGB24 frame size");
                byte[] buffer = new byte[size];
                ExpectThrows(() => video.FrameAt(-1, buffer), ResultFamily.Video, VideoResult.OutOfRange, "index -1");
                ExpectThrows(() => video.FrameAt(50, buffer), ResultFamily.Video, VideoResult.OutOfRange, "index past the end");
                ExpectThrows(() => video.FrameAtSeconds(-0.5, buffer), ResultFamily.Video, VideoResult.OutOfRange, "time before 0");
                ExpectThrows(() => video.FrameAt(TimeSpan.FromSeconds(2.0), buffer), ResultFamily.Video, VideoResult.OutOfRange,
                             "time at the end");
                byte[] shortBuffer = new byte[size - 1];
                for (int i = 0; i < shortBuffer.Length; ++i) shortBuffer[i] = 0x5A;
                ExpectThrows<ArgumentException>(() => video.FrameAt(3, shortBuffer), "a short buffer");
                Expect(Array.TrueForAll(shortBuffer, b => b == 0x5A), "nothing written into the short buffer");
                FrameInfo info;
                ExpectThrows<ArgumentException>(() => video.NextFrame(shortBuffer, out info), "NextFrame with a short buffer");
                ExpectThrows<ArgumentException>(() => video.FramesAt(new long[] { 1, 2 }, new byte[size * 2], size - 1),
                                                "a stride below the frame size");
                ExpectThrows<ArgumentException>(() => video.FramesAt(new long[] { 1, 2 }, new byte[size], size),
                                                "a batch buffer for one frame of two");
                ExpectThrows(() => video.SetOutput((PixelCode)99), ResultFamily.Video, VideoResult.BadArgument,
                             "a pixel code outside the table");
                ExpectThrows(() => video.FramesAt(new long[] { 1, 99 }, new byte[size * 2], size), ResultFamily.Video,
                             VideoResult.OutOfRange, "a batch with an index past the end");
            }
        }

        // Every call that writes into a byte[] sizes it with the library's own size call
        // and refuses a short one before the library is called: the array is untouched.
        static void ShortBuffersRefused()
        {
            using (Video video = new Video(Fixture("h264_bframes.mp4")))
            {
                foreach (PixelCode code in new[] { PixelCode.Rgb24, PixelCode.Yuv420p, PixelCode.Gray8 })
                {
                    video.SetOutput(code, 88, 72);
                    long size = video.BufferSize;
                    byte[] shortBuffer = new byte[size - 1];
                    byte[] batch = new byte[2 * size];
                    FrameInfo info;
                    var calls = new KeyValuePair<string, Action>[] {
                        new KeyValuePair<string, Action>("FrameAt(index)", () => video.FrameAt(3, shortBuffer)),
                        new KeyValuePair<string, Action>("FrameAt(time)", () => video.FrameAt(TimeSpan.FromSeconds(0.1), shortBuffer)),
                        new KeyValuePair<string, Action>("FrameAtSeconds", () => video.FrameAtSeconds(0.1, shortBuffer)),
                        new KeyValuePair<string, Action>("NextFrame", () => video.NextFrame(shortBuffer, out info)),
                        new KeyValuePair<string, Action>("FramesAt stride", () => video.FramesAt(new long[] { 1, 2 }, batch, size - 1)),
                        new KeyValuePair<string, Action>("FramesAt buffer", () => video.FramesAt(new long[] { 1, 2 }, shortBuffer, size)),
                    };
                    foreach (var call in calls)
                    {
                        for (int i = 0; i < shortBuffer.Length; ++i) shortBuffer[i] = 0x5A;
                        for (int i = 0; i < batch.Length; ++i) batch[i] = 0x5A;
                        ArgumentException refused = null;
                        try { call.Value(); }
                        catch (ArgumentException e) { refused = e; }
                        catch (Exception e)
                        {
                            throw new CheckFailed(code + " " + call.Key + ": " + e.GetType().Name + " instead of ArgumentException");
                        }
                        Expect(refused != null, code + " " + call.Key + ": no ArgumentException");
                        Expect(refused.Message.Contains(size.ToString()), code + " " + call.Key + ": the message names the size needed");
                        Expect(Array.TrueForAll(shortBuffer, b => b == 0x5A) && Array.TrueForAll(batch, b => b == 0x5A),
                               code + " " + call.Key + ": nothing written");
                    }
                    BufferTooSmallException tooSmall = null;
                    try { video.FrameAt(0, shortBuffer); }
                    catch (BufferTooSmallException e) { tooSmall = e; }
                    Expect(tooSmall != null, "a BufferTooSmallException");
                    ExpectEqual(ResultFamily.Video, tooSmall.Family, "its family");
                    ExpectEqual(VideoResult.BufferTooSmall, tooSmall.Code, "the library's code for it");
                    ExpectEqual(size, tooSmall.Needed, "the bytes needed");
                    byte[] exact = new byte[size];
                    video.FrameAt(3, exact);
                    ExpectEqual(1L, video.FramesAt(new long[] { 3 }, exact, size).LongLength, "a buffer of BufferSize is enough");
                }
            }
            using (Reader reader = new Reader(Fixture("h264_size_change.h264")))
            using (Decoder decoder = new Decoder(reader.Info.CodecCode))
            {
                decoder.Open(reader);
                decoder.SetOutput(PixelCode.Bgr24);
                AvpPacket packet;
                while (reader.ReadPacket(out packet) && !(decoder.Send(packet) && decoder.Receive())) { }
                int needed = decoder.OutBufferSize;
                ExpectEqual(decoder.Width * decoder.Height * 3 + 64, needed, "OutBufferSize is the output's size");
                byte[] shortBuffer = new byte[needed - 1];
                for (int i = 0; i < shortBuffer.Length; ++i) shortBuffer[i] = 0xAB;
                BufferTooSmallException refused = null;
                try { decoder.Deliver(shortBuffer); }
                catch (BufferTooSmallException e) { refused = e; }
                Expect(refused != null, "Deliver: a BufferTooSmallException");
                ExpectEqual(ResultFamily.Output, refused.Family, "Deliver: its family");
                Expect(Array.TrueForAll(shortBuffer, b => b == 0xAB), "Deliver: nothing written");
                // The stream changes its picture size; the output keeps the first, and so does every
                // delivery's buffer.
                int width = decoder.Width, height = decoder.Height, frames = 0;
                while (reader.ReadPacket(out packet))
                {
                    while (!decoder.Send(packet))
                        while (decoder.Receive()) { ExpectEqual(needed, decoder.Deliver().Length, "buffer of a later frame"); ++frames; }
                    while (decoder.Receive()) { ExpectEqual(needed, decoder.Deliver().Length, "buffer of a later frame"); ++frames; }
                }
                Expect(frames > 0, "frames after the first");
                ExpectEqual(width, decoder.Width, "the output width stays");
                ExpectEqual(height, decoder.Height, "the output height stays");
            }
            using (ColorConverter converter = new ColorConverter(0, 16, 16, PixelCode.Bgr24, 8, 8, 0))
            {
                byte[] output = new byte[converter.OutputSize - 1];
                ExpectThrows<ArgumentException>(() => converter.Convert(new byte[16 * 16 * 3 / 2], output),
                                                "Convert into a short output");
                ExpectThrows<ArgumentException>(() => converter.Convert(new byte[16 * 16 * 3 / 2 - 1], new byte[converter.OutputSize]),
                                                "Convert from a short input");
            }
        }

        static void OpenFailuresNameTheSource()
        {
            string missing = Path.Combine(work, "no such clip.mp4");
            FramebridgeException e = ExpectThrows(() => new Video(missing), ResultFamily.Video, VideoResult.NotFound,
                                                  "Video of a missing file");
            Expect(e.Message.Contains(missing), "the Video message names the path: " + e.Message);
            e = ExpectThrows(() => new Reader(missing), ResultFamily.Reader, ReaderResult.CannotOpen, "Reader of a missing file");
            Expect(e.Message.Contains(missing), "the Reader message names the path: " + e.Message);
            e = ExpectThrows(() => new Reader(missing, "probesize=100000"), ResultFamily.Reader, ReaderResult.NotFound,
                             "Reader with options of a missing file");
            Expect(e.Message.Contains(missing), "the Reader message names the path: " + e.Message);
        }

        // Reads a set of frames from a video the way a thread of a host might: by index in a
        // scattered order, a batch, by time and in sequence. One line per frame.
        static List<string> ReadingRound(Video video, long size, int round)
        {
            List<string> lines = new List<string>();
            byte[] buffer = new byte[size];
            long[] order = { 37, 3, 20 + round % 7, 0, 49, 11 };
            foreach (long index in order)
            {
                video.FrameAt(index, buffer);
                lines.Add("index " + index + " " + Md5(buffer, 0, buffer.Length));
            }
            byte[] batch = new byte[3 * size];
            FrameInfo[] infos = video.FramesAt(new long[] { 45, 2, 30 }, batch, size);
            for (int k = 0; k < infos.Length; ++k) lines.Add("batch " + infos[k].Pts + " " + Md5(batch, (int)(k * size), size));
            FrameInfo frame = video.FrameAtSeconds(0.5, buffer);
            lines.Add("time " + frame.Pts + " " + Md5(buffer, 0, buffer.Length));
            return lines;
        }

        static void OnThreads(int count, Action<int> body, int timeoutMs)
        {
            Exception[] failures = new Exception[count];
            System.Threading.Thread[] threads = new System.Threading.Thread[count];
            for (int t = 0; t < count; ++t)
            {
                int captured = t;
                threads[t] = new System.Threading.Thread(() =>
                {
                    try { body(captured); }
                    catch (Exception e) { failures[captured] = e; }
                });
                threads[t].IsBackground = true;
                threads[t].Start();
            }
            DateTime deadline = DateTime.UtcNow.AddMilliseconds(timeoutMs);
            foreach (System.Threading.Thread thread in threads)
            {
                int left = (int)Math.Max(0, (deadline - DateTime.UtcNow).TotalMilliseconds);
                Expect(thread.Join(left), "the threads finish within " + timeoutMs + " ms");
            }
            foreach (Exception failure in failures)
                if (failure != null) throw failure is CheckFailed ? failure : new CheckFailed(failure.ToString());
        }

        static void FourThreadsOnOneVideo()
        {
            const int rounds = 12;
            using (Video video = new Video(Fixture("h264_bframes.mp4")))
            {
                video.SetOutput(PixelCode.Bgr24);
                long size = video.BufferSize;
                List<string>[] expected = new List<string>[7];
                for (int r = 0; r < expected.Length; ++r) expected[r] = ReadingRound(video, size, r);
                OnThreads(4, t =>
                {
                    byte[] buffer = new byte[size];
                    for (int round = 0; round < rounds; ++round)
                    {
                        ExpectSameLines(expected[(t + round) % 7], ReadingRound(video, size, (t + round) % 7),
                                        "thread " + t + " round " + round);
                        // Which frame comes next depends on the other threads; that it comes whole does not.
                        FrameInfo frame;
                        video.NextFrame(buffer, out frame);
                        Expect(video.Info.FrameCount == 50, "thread " + t + ": stream facts");
                    }
                }, 60000);
            }
        }

        static void FourThreadsOnOneDecoder()
        {
            using (Reader reader = new Reader(Fixture("h264_bframes.mp4")))
            using (Decoder decoder = new Decoder(CodecCode.H264))
            {
                decoder.Open(reader);
                decoder.SetOutput(PixelCode.Rgb24, 88, 72);
                AvpPacket packet;
                while (reader.ReadPacket(out packet) && !(decoder.Send(packet) && decoder.Receive())) { }
                string picture = Md5(decoder.Deliver(), 0, decoder.OutBufferSize - 64);
                OnThreads(4, t =>
                {
                    byte[] buffer = new byte[decoder.OutBufferSize];
                    for (int round = 0; round < 200; ++round)
                    {
                        // Two deliveries at once on one converter write each other's rows.
                        decoder.Deliver(buffer);
                        ExpectEqual(picture, Md5(buffer, 0, buffer.Length - 64), "thread " + t + " round " + round);
                        ExpectEqual(88, decoder.GetFrameInfo().Width == 0 ? 0 : decoder.Width, "the output width");
                    }
                }, 60000);
            }
        }

        static void InterruptDoesNotWait()
        {
            using (Video video = new Video(Fixture("h264_bframes.mp4")))
            {
                // Another thread holds the video's calls; Interrupt must still get through.
                System.Threading.ManualResetEvent held = new System.Threading.ManualResetEvent(false);
                System.Threading.ManualResetEvent release = new System.Threading.ManualResetEvent(false);
                System.Threading.Thread holder = new System.Threading.Thread(() =>
                {
                    lock (video.Gate)
                    {
                        held.Set();
                        release.WaitOne(10000);
                    }
                });
                holder.IsBackground = true;
                holder.Start();
                Expect(held.WaitOne(5000), "the holder has the video");
                System.Threading.Thread interrupter = new System.Threading.Thread(() => video.Interrupt());
                interrupter.IsBackground = true;
                interrupter.Start();
                bool returned = interrupter.Join(5000);
                release.Set();
                holder.Join(5000);
                Expect(returned, "Interrupt returned while a call held the video");
                ExpectThrows(() => video.FrameAt(0), ResultFamily.Video, VideoResult.Deadline, "after the interrupt");
            }
        }

        static void VideoByValue()
        {
            IntPtr video = IntPtr.Zero;
            ExpectEqual(0, NativeMethods.fbVideoOpen(Library.Utf8(Fixture("h264_bframes.mp4")), null, ref video), "fbVideoOpen");
            Expect(video != IntPtr.Zero, "fbVideoOpen writes the host's variable");
            ExpectEqual(0, NativeMethods.fbVideoSetOutput(video, (int)PixelCode.Gray8, 0, 0, 0), "fbVideoSetOutput by value");
            ExpectEqual(176L * 144, NativeMethods.fbVideoBufferSize(video), "fbVideoBufferSize by value");
            AvpStreamInfo info = AvpStreamInfo.New();
            ExpectEqual(0, NativeMethods.fbVideoGetStreamInfo(video, ref info), "fbVideoGetStreamInfo");
            ExpectEqual(144, info.Height, "the height through the value");
            IntPtr kept = video;
            ExpectEqual(0, NativeMethods.fbVideoClose(video), "fbVideoClose");
            Expect(video == kept, "fbVideoClose leaves the host's variable as it was");
            ExpectEqual(0, NativeMethods.fbVideoClose(IntPtr.Zero), "fbVideoClose(NULL) is a no-op");
            ExpectEqual((long)VideoResult.NullHandle, NativeMethods.fbVideoBufferSize(IntPtr.Zero), "fbVideoBufferSize(NULL)");
            FbFrameInfo frame = FbFrameInfo.New();
            ExpectEqual(VideoResult.NullHandle, NativeMethods.fbVideoFrameAtIndex(IntPtr.Zero, 0, new byte[16], 16, ref frame),
                        "fbVideoFrameAtIndex(NULL)");
        }

        // ------------------------------------------------------------------
        // CUDA, on the driver stand-in.

        static void CudaFrames()
        {
            Expect(Library.IsCudaSupported(CodecCode.H264, cudaDevice), "CUDA H.264 on the device");
            foreach (FrameCase frameCase in new[] {
                         new FrameCase("h264_bframes.mp4", PixelCode.Bgr24, 0, 0),
                         new FrameCase("hevc_bframes.hevc", PixelCode.Yuv420p, 88, 72) })
            {
                List<string> expected = Reference(frameCase.ReferenceArguments(cudaDevice));
                using (Reader reader = new Reader(Fixture(frameCase.File)))
                using (Decoder decoder = Decoder.Cuda(reader.Info.CodecCode, cudaDevice))
                {
                    ExpectSameLines(expected, DecodeWithBinding(reader, decoder, frameCase, false), "CUDA " + frameCase);
                    ExpectEqual(117, decoder.GetFrameInfo().PixelFormat, "a CUDA frame");
                    ExpectThrows(() => decoder.SetThreadCount(2), ResultFamily.Decoding, DecodeResult.Invalid,
                                 "threads on a CUDA decoder");
                }
                // The video family on the same device delivers the same frames. The stand-in's
                // pictures depend on the decoder's whole history (a seek changes them), so
                // only forward access is compared.
                if (frameCase.File.EndsWith(".mp4"))
                    using (Video video = new Video(Fixture(frameCase.File), "device=cuda:" + cudaDevice))
                    {
                        video.SetOutput(frameCase.Code, frameCase.Width, frameCase.Height);
                        byte[] buffer = new byte[video.BufferSize];
                        video.FrameAt(2, buffer);
                        ExpectEqual(Field(expected[2])[3], Md5(buffer, 0, buffer.Length), "CUDA video frame 2");
                        FrameInfo frame;
                        int index = 3;
                        while (video.NextFrame(buffer, out frame))
                        {
                            ExpectEqual(Field(expected[index])[3], Md5(buffer, 0, buffer.Length), "CUDA video frame " + index);
                            ExpectEqual(long.Parse(Field(expected[index])[0]), frame.Pts, "CUDA video pts " + index);
                            ++index;
                        }
                        ExpectEqual(expected.Count, index, "CUDA video frames");
                    }
            }
        }

        static void CudaDeliverTwo()
        {
            string file = Fixture("h264_bframes.mp4");
            List<string> expected = Reference("two \"" + file + "\" 2 176 144 0 88 72 " + cudaDevice);
            List<string> actual = new List<string>();
            using (Reader reader = new Reader(file))
            using (Decoder decoder = Decoder.Cuda(CodecCode.H264, cudaDevice))
            {
                decoder.Open(reader);
                byte[] first = new byte[176 * 144 * 3];
                byte[] second = new byte[88 * 72 * 3 / 2];
                AvpPacket packet;
                Action take = () =>
                {
                    while (decoder.Receive())
                    {
                        decoder.DeliverTwo(PixelCode.Rgb24, 176, 144, first, PixelCode.Yuv420p, 88, 72, second);
                        actual.Add(Md5(first, 0, first.Length) + " " + Md5(second, 0, second.Length));
                    }
                };
                while (reader.ReadPacket(out packet))
                {
                    while (!decoder.Send(packet)) take();
                    take();
                }
                decoder.SendEndOfStream();
                take();
                ExpectThrows<ArgumentException>(() => decoder.DeliverTwo(PixelCode.Rgb24, 176, 144, first, PixelCode.Yuv420p,
                                                                         88, 72, new byte[100]), "a short second buffer");
            }
            ExpectSameLines(expected, actual, "DeliverTwo");
        }
    }
}
