// framebridge from C#: readers, decoders, the colour converter and the video
// family, with the library's handles held in SafeHandles and its result codes
// raised as FramebridgeException.
//
// Add this one file to a project (.NET Framework 4.x, .NET 6 or later, Mono);
// it needs no other assembly than the base library and compiles as C# 6. The
// process must be 64-bit: the library is built for x64 only.
//
// All native declarations live in NativeMethods below. Three rules hold there
// and nowhere else:
//   - decoder and colour converter handles are passed by reference (the C
//     side takes void**); reader and video handles by value (void*), except
//     in the functions that open them;
//   - DescribeResult returns IntPtr, read with Marshal.PtrToStringAnsi: its
//     text is static and must never be freed, which a `string` return would do;
//   - paths and options are passed as NUL-terminated UTF-8 bytes, whatever the
//     platform's default string marshalling is.
using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;

namespace Framebridge
{
    /// <summary>Output pixel formats (the header's FB_PIXEL_CODE_*).</summary>
    public enum PixelCode
    {
        Yuv420p = 0, Rgb24 = 2, Bgr24 = 3, Yuv422p = 4, Yuv444p = 5, Yuv411p = 7, Gray8 = 8,
        Argb = 27, Rgba = 28, Abgr = 29, Bgra = 30,
        // Deeper than 8 bits (16-bit little-endian samples: deliver into ushort[]; Gbrpf32le
        // holds 32-bit floats, planes G, B, R).
        Rgb48le = 35, Yuv444p16le = 49, Bgr48le = 58, Yuv420p10le = 62, Rgba64le = 105, P010le = 159,
        Gbrpf32le = 176, Gray16le = 1030
    }

    /// <summary>Codecs a decoder is created for (the header's FB_CODEC_*); None when the
    /// library has no decoder for a stream.</summary>
    public enum CodecCode
    {
        None = 0, Mjpeg = 8, Mpeg4 = 13, H264 = 28, Mxpeg = 147, Hevc = 1211250229
    }

    /// <summary>Result families, as DescribeResult takes them (FB_FAMILY_*).</summary>
    public static class ResultFamily
    {
        public const int Decoding = 1;
        public const int Output = 2;
        public const int ColorConverter = 3;
        public const int Reader = 4;
        public const int Video = 5;
        public const int Planes = 6;
    }

    /// <summary>Decoding family codes (FB_DECODE_*).</summary>
    public static class DecodeResult
    {
        public const int Ok = 0, Error = -1, EndOfStream = -2, Invalid = -3, Again = -4, InvalidData = -5;
    }

    /// <summary>Planes family codes (FB_PLANES_*): GetDecoderBackBufferUnsafe.</summary>
    public static class PlanesResult
    {
        public const int Ok = 0, NoFrame = -1, InGpuMemory = -5;
    }

    /// <summary>Output family codes (FB_OUTPUT_*).</summary>
    public static class OutputResult
    {
        public const int Ok = 0, NoFrame = -1, NotCudaFrame = -2, EmptyHandle = -3, BadArgument = -4, BadBuffer = -5,
            BadSecondBuffer = -6;
    }

    /// <summary>Colour converter family codes (FB_CONVERT_*).</summary>
    public static class ConvertResult
    {
        public const int Ok = 0, Failed = -1, EmptyHandle = -3, BadArgument = -4;
    }

    /// <summary>Media reader family codes (FB_READER_*). From ReadError on, the numbers are the
    /// video family's for the same conditions.</summary>
    public static class ReaderResult
    {
        public const int Ok = 0, OutOfRange = -1, SeekFailed = -2, ReadFailed = -3, NoMemory = -4,
            NullHandle = -5, CannotOpen = -6, ReadError = -7, Deadline = -8, NotFound = -9,
            Unreachable = -10, Unauthorized = -11, NotMedia = -12, NoVideo = -13, UnknownOption = -14,
            NotAFile = -15, PacketTooLarge = -16, NoVideoData = -17, BadArgument = -18,
            NoSuchStream = -26;
    }

    /// <summary>Video family codes (FB_VIDEO_*): the reader's numbers for the conditions both
    /// have, numbers of their own from BufferTooSmall on.</summary>
    public static class VideoResult
    {
        public const int Ok = 0, OutOfRange = -1, NoMemory = -4, NullHandle = -5, CannotOpen = -6,
            ReadError = -7, Deadline = -8, NotFound = -9, Unreachable = -10, Unauthorized = -11,
            NotMedia = -12, NoVideo = -13, UnknownOption = -14, NotAFile = -15, PacketTooLarge = -16,
            NoVideoData = -17, BadArgument = -18, BufferTooSmall = -19, DecodeFailed = -20,
            NoDevice = -21, NoTimes = -22, NotSeekable = -23, DamagedFrame = -24, IndexTooLarge = -25,
            NoSuchStream = -26;
    }

    /// <summary>A result code of the library: its family, its code and the library's own text.</summary>
    public class FramebridgeException : Exception
    {
        public FramebridgeException(int family, int code, string operation)
            : base(operation + ": " + Library.Describe(family, code) + " (result " + code + ")")
        {
            Family = family;
            Code = code;
            Description = Library.Describe(family, code);
        }

        /// <summary>ResultFamily of the function that answered.</summary>
        public int Family { get; private set; }
        /// <summary>The function's result code.</summary>
        public int Code { get; private set; }
        /// <summary>DescribeResult's text for the code.</summary>
        public string Description { get; private set; }
    }

    /// <summary>A byte[] too small for what the library would write into it, refused before the
    /// call: nothing was written. Family and Code are the library's own answer to such a buffer.</summary>
    public class BufferTooSmallException : ArgumentException
    {
        public BufferTooSmallException(string name, long given, long needed, int family, int code)
            : this(name + " holds " + given + " bytes; the image needs " + needed, name, given, needed, family, code)
        {
        }

        public BufferTooSmallException(string message, string name, long given, long needed, int family, int code)
            : base(message, name)
        {
            Given = given;
            Needed = needed;
            Family = family;
            Code = code;
        }

        /// <summary>Bytes the array holds.</summary>
        public long Given { get; private set; }
        /// <summary>Bytes the library's size call asks for.</summary>
        public long Needed { get; private set; }
        /// <summary>ResultFamily of the function that would have written.</summary>
        public int Family { get; private set; }
        /// <summary>That family's code for a buffer too small.</summary>
        public int Code { get; private set; }
    }

    /// <summary>Functions of the library that belong to no handle.</summary>
    public static class Library
    {
        /// <summary>A timestamp that is not known (FB_NO_TIME).</summary>
        public const long NoTime = long.MinValue;

        /// <summary>Video.SetRotation's angle for the stream's own turn (FB_ROTATE_AUTO).</summary>
        public const int RotateAuto = -1;

        /// <summary>DescribeResult: the static English text for a result code of a family.</summary>
        public static string Describe(int family, int code)
        {
            return Marshal.PtrToStringAnsi(NativeMethods.DescribeResult(family, code));
        }

        /// <summary>Bytes of an image of the code and size at alignment 1, plus 64 (as
        /// FillOutBuffer and Convert want); -1 for a size FFmpeg rejects.</summary>
        public static int CalculateBufferSize(PixelCode code, int width, int height)
        {
            return NativeMethods.CalculateBufferSize((int)code, width, height);
        }

        /// <summary>1 when CUDA decoding of the codec can be set up on the device. Slow: cache it.</summary>
        public static bool IsCudaSupported(CodecCode codec, int device)
        {
            return NativeMethods.IsGpuCudaSupported((int)codec, device) == 1;
        }

        /// <summary>The text with its credentials (a URL's user information, the value of an
        /// Authorization header) replaced by "***", as the library masks its log lines
        /// (fbMaskCredentials); null for null.</summary>
        public static string MaskCredentials(string text)
        {
            if (text == null) return null;
            byte[] utf8 = Utf8(text);
            int length = NativeMethods.fbMaskCredentials(utf8, null, 0);
            // Refused only for texts of 2 GB; nothing of them is worth showing.
            if (length < 0) return "***";
            byte[] masked = new byte[length + 1];
            NativeMethods.fbMaskCredentials(utf8, masked, masked.Length);
            return Encoding.UTF8.GetString(masked, 0, length);
        }

        internal static void Check(int result, int family, string operation)
        {
            if (result != 0) throw new FramebridgeException(family, result, operation);
        }

        // NUL-terminated UTF-8, or null for a NULL pointer.
        internal static byte[] Utf8(string text)
        {
            if (text == null) return null;
            return Encoding.UTF8.GetBytes(text + "\0");
        }

        internal static double Seconds(long time, int timeBaseNum, int timeBaseDen)
        {
            if (time == NoTime || timeBaseDen == 0) return double.NaN;
            return (double)time * timeBaseNum / timeBaseDen;
        }

        internal static void RequireBuffer(byte[] buffer, long needed, string name)
        {
            RequireBuffer(buffer, needed, name, ResultFamily.Output, OutputResult.BadBuffer);
        }

        internal static void RequireBuffer(byte[] buffer, long needed, string name, int family, int code)
        {
            if (buffer == null) throw new ArgumentNullException(name);
            if (buffer.LongLength < needed) throw new BufferTooSmallException(name, buffer.LongLength, needed, family, code);
        }

        // How a source appears in a message: never with its credentials.
        internal static string ShownSource(string source)
        {
            return MaskCredentials(source);
        }

        internal static string Opening(string operation, string source)
        {
            return operation + " of \"" + ShownSource(source) + "\"";
        }

        internal static int FfmpegFormatOf(PixelCode code)
        {
            switch (code)
            {
                case PixelCode.Argb: return 25;
                case PixelCode.Rgba: return 26;
                case PixelCode.Abgr: return 27;
                case PixelCode.Bgra: return 28;
                default: return (int)code;
            }
        }

        private static readonly PixelCode[] AllPixelCodes = (PixelCode[])Enum.GetValues(typeof(PixelCode));

        // Sizes of images given as FFmpeg pixel format numbers, for those formats that have
        // a pixel code: the only ones whose size the binding can check before the library
        // writes or reads.
        internal static PixelCode CodeOfFfmpegFormat(int format, string name)
        {
            foreach (PixelCode code in AllPixelCodes)
                if (FfmpegFormatOf(code) == format) return code;
            throw new ArgumentException("FFmpeg pixel format " + format +
                                        " has no pixel code; use the IntPtr overload", name);
        }

        // The image itself, without the 64 bytes CalculateBufferSize adds.
        internal static int ImageSize(PixelCode code, int width, int height, string name)
        {
            int size = NativeMethods.CalculateBufferSize((int)code, width, height);
            if (size < 0) throw new ArgumentException("no image of " + code + " at " + width + "x" + height, name);
            return size - 64;
        }
    }

    // ----------------------------------------------------------------------
    // Versioned structs, laid out as the header's. Make them with New(): it
    // sets StructSize, which the library checks.
    // ----------------------------------------------------------------------

    /// <summary>AvpFileInfo.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct AvpFileInfo
    {
        public int CodecId;
        public double DurationMs;
    }

    /// <summary>AvpStreamInfo: the facts of the chosen video stream.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct AvpStreamInfo
    {
        public int StructSize;
        public int CodecId;
        public int CodecCode;
        public int Width, Height;
        public int PixelFormat;
        public int BitsPerSample;
        public int SarNum, SarDen;
        public int FrameRateNum, FrameRateDen;
        public int TimeBaseNum, TimeBaseDen;
        public int Rotation;
        public int ColorRange;
        public int ColorSpace, ColorPrimaries, ColorTransfer;
        public int IsSeekable;
        public long FrameCount;
        public long StartTime;
        public long Duration;
        public long BitRate;
        public double StartTimeMs;
        public double DurationMs;
        public int StreamIndex;
        public int VideoIndex;

        public static AvpStreamInfo New()
        {
            AvpStreamInfo info = new AvpStreamInfo();
            info.StructSize = Marshal.SizeOf(typeof(AvpStreamInfo));
            return info;
        }
    }

    /// <summary>AvpPacket: a video packet; Data belongs to the reader until its next read,
    /// seek or close.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct AvpPacket
    {
        public int StructSize;
        public int Size;
        public IntPtr Data;
        public long Pts, Dts, Duration;
        public double PtsMs, DtsMs;
        public int IsKeyframe;
        public int IsCorrupt;
        public int Flags;
        public long Position;
        /// <summary>Capture time in microseconds since the Unix epoch where the source
        /// says it (RTSP sender reports); Library.NoTime otherwise.</summary>
        public long WallClockUs;

        public static AvpPacket New()
        {
            AvpPacket packet = new AvpPacket();
            packet.StructSize = Marshal.SizeOf(typeof(AvpPacket));
            return packet;
        }

        /// <summary>A copy of the packet's bytes.</summary>
        public byte[] ToArray()
        {
            byte[] bytes = new byte[Size];
            if (Size > 0) Marshal.Copy(Data, bytes, 0, Size);
            return bytes;
        }
    }

    /// <summary>FbFrameInfo: the facts of a decoded frame.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct FbFrameInfo
    {
        public int StructSize;
        public int Width, Height;
        public int PixelFormat;
        public long Pts;
        public long Duration;
        public int IsKeyframe;
        public int PictureType;
        public int Interlaced, TopFieldFirst;
        public int SarNum, SarDen;
        public int ColorRange;
        public int ColorSpace, ColorPrimaries, ColorTransfer;
        public int IsCorrupt;
        public int FramesDropped;
        public int Reconnected;

        public static FbFrameInfo New()
        {
            FbFrameInfo info = new FbFrameInfo();
            info.StructSize = Marshal.SizeOf(typeof(FbFrameInfo));
            return info;
        }
    }

    /// <summary>AvpLiveStats: what a live handle received and decoded.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct AvpLiveStats
    {
        public int StructSize;
        public int Width, Height;
        public long SizeChanges;
        public long Packets;
        public long Bytes;
        public long PacketsLost;
        public long Pictures;
        public long LatePictures;
        public long DamagedPictures;
        public long DroppedPictures;
        public long Reconnects;
        public double BitRate;
        public double FrameRate;
        public long FirstSenderReportUs;

        public static AvpLiveStats New()
        {
            AvpLiveStats stats = new AvpLiveStats();
            stats.StructSize = Marshal.SizeOf(typeof(AvpLiveStats));
            return stats;
        }
    }

    /// <summary>The facts of a stream, in host units; Raw has all of them.</summary>
    public sealed class StreamInfo
    {
        internal StreamInfo(AvpStreamInfo raw) { Raw = raw; }

        public AvpStreamInfo Raw { get; private set; }
        public int Width { get { return Raw.Width; } }
        public int Height { get { return Raw.Height; } }
        /// <summary>As the container states it (exact from a Video in exact mode); 0 unknown.</summary>
        public long FrameCount { get { return Raw.FrameCount; } }
        /// <summary>Frames per second; NaN unknown.</summary>
        public double FrameRate
        {
            get { return Raw.FrameRateNum > 0 && Raw.FrameRateDen > 0 ? (double)Raw.FrameRateNum / Raw.FrameRateDen : double.NaN; }
        }
        /// <summary>The stream's first presentation time in seconds; NaN unknown.</summary>
        public double StartSeconds { get { return Library.Seconds(Raw.StartTime, Raw.TimeBaseNum, Raw.TimeBaseDen); } }
        /// <summary>The stream's duration in seconds; NaN unknown.</summary>
        public double DurationSeconds
        {
            get { return Raw.Duration > 0 ? Library.Seconds(Raw.Duration, Raw.TimeBaseNum, Raw.TimeBaseDen) : double.NaN; }
        }
        /// <summary>Degrees to turn the picture clockwise for upright display.</summary>
        public int Rotation { get { return Raw.Rotation; } }
        /// <summary>FFmpeg's AVCodecID.</summary>
        public int CodecId { get { return Raw.CodecId; } }
        public CodecCode CodecCode { get { return (CodecCode)Raw.CodecCode; } }
        public int TimeBaseNum { get { return Raw.TimeBaseNum; } }
        public int TimeBaseDen { get { return Raw.TimeBaseDen; } }
        public bool IsSeekable { get { return Raw.IsSeekable != 0; } }
        /// <summary>FFmpeg's index of the stream, and its number among the video streams (stream=N).</summary>
        public int StreamIndex { get { return Raw.StreamIndex; } }
        public int VideoIndex { get { return Raw.VideoIndex; } }
    }

    /// <summary>The facts of a decoded frame; Raw has all of them.</summary>
    public sealed class FrameInfo
    {
        internal FrameInfo(FbFrameInfo raw, int timeBaseNum, int timeBaseDen)
        {
            Raw = raw;
            PtsSeconds = Library.Seconds(raw.Pts, timeBaseNum, timeBaseDen);
        }

        public FbFrameInfo Raw { get; private set; }
        public int Width { get { return Raw.Width; } }
        public int Height { get { return Raw.Height; } }
        /// <summary>FFmpeg's AVPixelFormat of the decoded frame.</summary>
        public int PixelFormat { get { return Raw.PixelFormat; } }
        /// <summary>Presentation time in the stream's time base (a Video's), or in the units given to
        /// Send (a Decoder's); Library.NoTime unknown.</summary>
        public long Pts { get { return Raw.Pts; } }
        /// <summary>Pts in seconds; NaN when unknown or when the units are the host's own.</summary>
        public double PtsSeconds { get; private set; }
        public bool IsKeyframe { get { return Raw.IsKeyframe != 0; } }
        /// <summary>'I', 'P', 'B', ...; '\0' unknown.</summary>
        public char PictureType { get { return (char)Raw.PictureType; } }
    }

    // ----------------------------------------------------------------------
    // Handles. SafeHandle runs ReleaseHandle at most once, from Dispose or the
    // finaliser, and never while a call holds the handle (Lease).
    // ----------------------------------------------------------------------

    internal abstract class FramebridgeHandle : SafeHandle
    {
        // Times ReleaseHandle ran on this handle, and on all handles of its kind.
        internal int Releases;

        protected FramebridgeHandle() : base(IntPtr.Zero, true) { }

        public override bool IsInvalid { get { return handle == IntPtr.Zero; } }

        protected override bool ReleaseHandle()
        {
            ++Releases;
            Free();
            return true;
        }

        protected abstract void Free();
    }

    // Holds a handle alive for one native call and, given its object's gate, keeps
    // every other call on the same object out until it returns: the library allows
    // one thread at a time on a handle. Interrupt leases without the gate, since it
    // must reach the call in progress.
    internal struct Lease : IDisposable
    {
        private readonly SafeHandle owner;
        private readonly object gate;
        private bool added;
        internal readonly IntPtr Pointer;

        internal Lease(SafeHandle handle) : this(handle, null) { }

        internal Lease(SafeHandle handle, object gate)
        {
            owner = handle;
            this.gate = gate;
            added = false;
            if (gate != null) System.Threading.Monitor.Enter(gate);
            try
            {
                handle.DangerousAddRef(ref added);
            }
            catch
            {
                if (gate != null) System.Threading.Monitor.Exit(gate);
                throw;
            }
            Pointer = handle.DangerousGetHandle();
        }

        public void Dispose()
        {
            if (added) owner.DangerousRelease();
            added = false;
            if (gate != null) System.Threading.Monitor.Exit(gate);
        }
    }

    /// <summary>FbIoCallbacks: the host's own I/O, read by the library through callbacks.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct FbIoCallbacks
    {
        public int StructSize;
        public IntPtr Opaque;
        public IntPtr Read;
        public IntPtr Seek;
        public IntPtr Close;
    }

    // A System.IO.Stream as the library's callbacks. The delegates live as long as the handle
    // that holds this object; an exception a callback meets is kept and thrown again from the
    // call that made it. The stream stays the host's: the library's close does not dispose it.
    internal sealed class StreamCallbacks
    {
        internal const int SeekSize = 65536;  // FB_IO_SEEK_SIZE

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        private delegate int ReadCallback(IntPtr opaque, IntPtr buffer, int size);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        private delegate long SeekCallback(IntPtr opaque, long offset, int whence);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        private delegate void CloseCallback(IntPtr opaque);

        private readonly Stream stream;
        private readonly ReadCallback read;
        private readonly SeekCallback seek;
        private readonly CloseCallback close;
        private byte[] scratch = new byte[0];
        private Exception failure;
        internal int Closes;

        internal StreamCallbacks(Stream stream)
        {
            if (stream == null) throw new ArgumentNullException("stream");
            if (!stream.CanRead) throw new ArgumentException("the stream cannot be read", "stream");
            this.stream = stream;
            read = Read;
            seek = Seek;
            close = opaque => ++Closes;
        }

        internal FbIoCallbacks Struct
        {
            get
            {
                FbIoCallbacks io = new FbIoCallbacks();
                io.StructSize = Marshal.SizeOf(typeof(FbIoCallbacks));
                io.Read = Marshal.GetFunctionPointerForDelegate(read);
                io.Seek = stream.CanSeek ? Marshal.GetFunctionPointerForDelegate(seek) : IntPtr.Zero;
                io.Close = Marshal.GetFunctionPointerForDelegate(close);
                return io;
            }
        }

        /// <summary>Throws what a callback met during the last call, once.</summary>
        internal void ThrowKept()
        {
            Exception kept = failure;
            failure = null;
            if (kept != null) throw new IOException("the stream failed: " + kept.Message, kept);
        }

        private int Read(IntPtr opaque, IntPtr buffer, int size)
        {
            try
            {
                if (scratch.Length < size) scratch = new byte[size];
                int count = stream.Read(scratch, 0, size);
                if (count > 0) Marshal.Copy(scratch, 0, buffer, count);
                return count;
            }
            catch (Exception e)
            {
                failure = e;
                return -1;
            }
        }

        private long Seek(IntPtr opaque, long offset, int whence)
        {
            try
            {
                if (whence == SeekSize) return stream.Length;
                return stream.Seek(offset, (SeekOrigin)whence);
            }
            catch (Exception)
            {
                // A refused seek is the library's to handle (an unknown size, a position
                // past the end), not a failure of the stream.
                return -1;
            }
        }
    }

    internal sealed class ReaderHandle : FramebridgeHandle
    {
        internal static int ReleasedCount;
        // The host's block of avpOpenMemory, pinned until avpClose.
        private GCHandle pinnedBlock;
        // The host's stream of avpOpenCallbacks, called until avpClose.
        internal StreamCallbacks Callbacks;

        internal static ReaderHandle OpenStream(Stream stream, string options, int timeoutMs)
        {
            StreamCallbacks callbacks = new StreamCallbacks(stream);
            FbIoCallbacks io = callbacks.Struct;
            byte[] utf8Options = options == null ? null : Library.Utf8(options);
            ReaderHandle reader = new ReaderHandle();
            reader.Callbacks = callbacks;
            int result;
            try { }
            finally { result = NativeMethods.avpOpenCallbacks(ref io, utf8Options, timeoutMs, ref reader.handle); }
            if (result != 0) callbacks.ThrowKept();
            return Opened(reader, result, "avpOpenCallbacks");
        }

        internal static ReaderHandle Open(string path, int timeoutMs)
        {
            byte[] utf8 = Library.Utf8(path);
            ReaderHandle reader = new ReaderHandle();
            int result;
            try { }
            finally { result = NativeMethods.avpOpenWithTimeout(utf8, timeoutMs, ref reader.handle); }
            return Opened(reader, result, Library.Opening("avpOpen", path));
        }

        internal static ReaderHandle OpenWithOptions(string source, string options, int timeoutMs)
        {
            byte[] utf8 = Library.Utf8(source);
            byte[] utf8Options = options == null ? null : Library.Utf8(options);
            ReaderHandle reader = new ReaderHandle();
            int result;
            try { }
            finally
            {
                result = NativeMethods.avpOpenWithOptions(utf8, utf8Options, timeoutMs, ref reader.handle);
            }
            return Opened(reader, result, Library.Opening("avpOpenWithOptions", source));
        }

        internal static ReaderHandle OpenMemory(byte[] block)
        {
            if (block == null) throw new ArgumentNullException("block");
            ReaderHandle reader = new ReaderHandle();
            int result;
            try { }
            finally
            {
                reader.pinnedBlock = GCHandle.Alloc(block, GCHandleType.Pinned);
                result = NativeMethods.avpOpenMemory(reader.pinnedBlock.AddrOfPinnedObject(), block.Length,
                                                     ref reader.handle);
                if (reader.handle == IntPtr.Zero) reader.pinnedBlock.Free();
            }
            return Opened(reader, result, "avpOpenMemory");
        }

        private static ReaderHandle Opened(ReaderHandle reader, int result, string operation)
        {
            if (result == 0) return reader;
            reader.Dispose();
            throw new FramebridgeException(ResultFamily.Reader, result, operation);
        }

        protected override void Free()
        {
            System.Threading.Interlocked.Increment(ref ReleasedCount);
            NativeMethods.avpClose(handle);
            if (pinnedBlock.IsAllocated) pinnedBlock.Free();
        }
    }

    internal sealed class DecoderHandle : FramebridgeHandle
    {
        internal static int ReleasedCount;

        internal static DecoderHandle Create(CodecCode codec, int cudaDevice)
        {
            DecoderHandle decoder = new DecoderHandle();
            int result;
            try { }
            finally
            {
                result = cudaDevice < 0 ? NativeMethods.CreateEX(ref decoder.handle, (int)codec)
                                        : NativeMethods.CreateGpuCuda(ref decoder.handle, (int)codec, cudaDevice);
            }
            if (result != 0) throw new OutOfMemoryException("framebridge: no memory for a decoder");
            return decoder;
        }

        protected override void Free()
        {
            System.Threading.Interlocked.Increment(ref ReleasedCount);
            NativeMethods.FreeDecoder(ref handle);
        }
    }

    internal sealed class ColorConverterHandle : FramebridgeHandle
    {
        internal static int ReleasedCount;

        internal static ColorConverterHandle Create(int inFormat, int inWidth, int inHeight, PixelCode outCode,
                                                    int outWidth, int outHeight, int scalerFlags)
        {
            ColorConverterHandle converter = new ColorConverterHandle();
            int result;
            try { }
            finally
            {
                result = NativeMethods.CreateColorConvertor(ref converter.handle, inFormat, inWidth, inHeight,
                                                            (int)outCode, outWidth, outHeight, scalerFlags);
            }
            if (result != 0) throw new OutOfMemoryException("framebridge: no memory for a colour converter");
            return converter;
        }

        protected override void Free()
        {
            System.Threading.Interlocked.Increment(ref ReleasedCount);
            NativeMethods.FreeColorConvertor(ref handle);
        }
    }

    internal sealed class VideoHandle : FramebridgeHandle
    {
        internal static int ReleasedCount;
        private GCHandle pinnedBlock;
        internal StreamCallbacks Callbacks;

        internal static VideoHandle OpenStream(Stream stream, string options)
        {
            StreamCallbacks callbacks = new StreamCallbacks(stream);
            FbIoCallbacks io = callbacks.Struct;
            byte[] optionBytes = Library.Utf8(options);
            VideoHandle video = new VideoHandle();
            video.Callbacks = callbacks;
            int result;
            try { }
            finally { result = NativeMethods.fbVideoOpenCallbacks(ref io, optionBytes, ref video.handle); }
            if (result != 0) callbacks.ThrowKept();
            return Opened(video, result, "fbVideoOpenCallbacks");
        }

        internal static VideoHandle Open(string source, string options)
        {
            if (source == null) throw new ArgumentNullException("source");
            byte[] utf8 = Library.Utf8(source);
            byte[] optionBytes = Library.Utf8(options);
            VideoHandle video = new VideoHandle();
            int result;
            try { }
            finally { result = NativeMethods.fbVideoOpen(utf8, optionBytes, ref video.handle); }
            return Opened(video, result, Library.Opening("fbVideoOpen", source));
        }

        internal static VideoHandle OpenMemory(byte[] block, string options)
        {
            if (block == null) throw new ArgumentNullException("block");
            byte[] optionBytes = Library.Utf8(options);
            VideoHandle video = new VideoHandle();
            int result;
            try { }
            finally
            {
                video.pinnedBlock = GCHandle.Alloc(block, GCHandleType.Pinned);
                result = NativeMethods.fbVideoOpenMemory(video.pinnedBlock.AddrOfPinnedObject(), block.LongLength,
                                                         optionBytes, ref video.handle);
                if (video.handle == IntPtr.Zero) video.pinnedBlock.Free();
            }
            return Opened(video, result, "fbVideoOpenMemory");
        }

        private static VideoHandle Opened(VideoHandle video, int result, string operation)
        {
            if (result == 0 && video.handle != IntPtr.Zero) return video;
            video.Dispose();
            throw new FramebridgeException(ResultFamily.Video, result != 0 ? result : VideoResult.CannotOpen,
                                           operation);
        }

        protected override void Free()
        {
            System.Threading.Interlocked.Increment(ref ReleasedCount);
            NativeMethods.fbVideoClose(handle);
            if (pinnedBlock.IsAllocated) pinnedBlock.Free();
        }
    }

    // ----------------------------------------------------------------------
    // The classes a host uses.
    // ----------------------------------------------------------------------

    /// <summary>The media reader: the video packets of a file, URL or memory block.</summary>
    public sealed class Reader : IDisposable
    {
        internal readonly ReaderHandle Handle;
        // Held for every call but Interrupt and Dispose.
        internal readonly object Gate = new object();
        private AvpPacket packet = AvpPacket.New();

        /// <summary>Opens a path or URL (UTF-8 on every platform); timeoutMs as
        /// avpOpenWithTimeout (30000 is avpOpen's own, 0 none).</summary>
        public Reader(string path, int timeoutMs = 30000)
        {
            NativeMethods.avpInitialize();
            Handle = ReaderHandle.Open(path, timeoutMs);
        }

        /// <summary>Opens with options, as avpOpenWithOptions: "key=value" pairs separated
        /// by ';' (rtsp_transport=tcp, start_at_keyframe=1, max_pixels=N, ...); failures
        /// are told apart (ReaderResult.NotFound, Unauthorized, Deadline, ...).</summary>
        public Reader(string source, string options, int timeoutMs = 30000)
        {
            NativeMethods.avpInitialize();
            Handle = ReaderHandle.OpenWithOptions(source, options, timeoutMs);
        }

        /// <summary>Opens a container held in memory; the block stays pinned, and must stay
        /// unchanged, until Dispose.</summary>
        public Reader(byte[] block)
        {
            NativeMethods.avpInitialize();
            Handle = ReaderHandle.OpenMemory(block);
        }

        /// <summary>Reads any readable stream on demand (never whole), with options as
        /// avpOpenWithOptions; a stream that cannot seek is read as a live source. The stream
        /// stays the host's (Dispose does not dispose it) and is used only inside this reader's
        /// calls, until Dispose. An exception the stream throws is thrown again, inside an
        /// IOException, from the call that met it.</summary>
        public Reader(Stream stream, string options = null, int timeoutMs = 30000)
        {
            NativeMethods.avpInitialize();
            Handle = ReaderHandle.OpenStream(stream, options, timeoutMs);
        }

        /// <summary>The number of video streams; stream=N (N below it) chooses one.</summary>
        public int VideoStreamCount
        {
            get
            {
                int count;
                using (Lease lease = new Lease(Handle, Gate))
                    count = NativeMethods.avpGetVideoStreamCount(lease.Pointer);
                if (count < 0) throw new FramebridgeException(ResultFamily.Reader, count, "avpGetVideoStreamCount");
                return count;
            }
        }

        /// <summary>The facts of video stream videoIndex (0 ... VideoStreamCount - 1).</summary>
        public StreamInfo StreamInfoAt(int videoIndex)
        {
            AvpStreamInfo info = AvpStreamInfo.New();
            using (Lease lease = new Lease(Handle, Gate))
                Library.Check(NativeMethods.avpGetStreamInfoAt(lease.Pointer, videoIndex, ref info),
                              ResultFamily.Reader, "avpGetStreamInfoAt");
            return new StreamInfo(info);
        }

        /// <summary>From any thread: the call another thread is making on this reader
        /// returns with the deadline code; the reader is then good only for Dispose.</summary>
        public void Interrupt()
        {
            using (Lease lease = new Lease(Handle))
                NativeMethods.avpInterrupt(lease.Pointer);
        }

        public AvpFileInfo FileInfo
        {
            get
            {
                AvpFileInfo info = new AvpFileInfo();
                using (Lease lease = new Lease(Handle, Gate))
                    Library.Check(NativeMethods.avpGetFileInfo(lease.Pointer, ref info), ResultFamily.Reader,
                                  "avpGetFileInfo");
                return info;
            }
        }

        public StreamInfo Info
        {
            get
            {
                AvpStreamInfo info = AvpStreamInfo.New();
                using (Lease lease = new Lease(Handle, Gate))
                    Library.Check(NativeMethods.avpGetStreamInfo(lease.Pointer, ref info), ResultFamily.Reader,
                                  "avpGetStreamInfo");
                return new StreamInfo(info);
            }
        }

        /// <summary>A copy of the codec set-up bytes (empty when the stream has none).</summary>
        public byte[] Extradata
        {
            get
            {
                IntPtr data;
                int size;
                using (Lease lease = new Lease(Handle, Gate))
                {
                    Library.Check(NativeMethods.avpGetExtradata(lease.Pointer, out data, out size),
                                  ResultFamily.Reader, "avpGetExtradata");
                    byte[] bytes = new byte[size];
                    if (size > 0) Marshal.Copy(data, bytes, 0, size);
                    return bytes;
                }
            }
        }

        /// <summary>The next video packet with its times and flags; false at the end of the
        /// stream. The packet's Data stays valid until the next read, seek or Dispose.</summary>
        public bool ReadPacket(out AvpPacket next)
        {
            int result;
            using (Lease lease = new Lease(Handle, Gate))
            {
                result = NativeMethods.avpReadNextVideoPacket(lease.Pointer, ref packet);
                next = packet;
            }
            if (result == ReaderResult.ReadFailed) return false;
            if (result != 0 && Handle.Callbacks != null) Handle.Callbacks.ThrowKept();
            Library.Check(result, ResultFamily.Reader, "avpReadNextVideoPacket");
            return true;
        }

        /// <summary>avpReadNextVideoFrame: a copy of the next packet's bytes and its decoding
        /// time in ms; false at the end, on a read error or the deadline alike.</summary>
        public bool ReadFrame(out byte[] bytes, out double timeMs)
        {
            IntPtr data;
            int size;
            bytes = null;
            using (Lease lease = new Lease(Handle, Gate))
            {
                int result = NativeMethods.avpReadNextVideoFrame(lease.Pointer, out data, out size, out timeMs);
                if (result == ReaderResult.ReadFailed) return false;
                Library.Check(result, ResultFamily.Reader, "avpReadNextVideoFrame");
                bytes = new byte[size];
                if (size > 0) Marshal.Copy(data, bytes, 0, size);
                return true;
            }
        }

        /// <summary>Whether the packet last read is a keyframe.</summary>
        public bool IsKeyframe
        {
            get
            {
                using (Lease lease = new Lease(Handle, Gate))
                {
                    int result = NativeMethods.avpIsKeyframe(lease.Pointer);
                    if (result < 0) throw new FramebridgeException(ResultFamily.Reader, result, "avpIsKeyframe");
                    return result == 1;
                }
            }
        }

        /// <summary>avpSeekNearestKeyframe: the next read delivers the last keyframe decoded at or
        /// before the position (ms on the stream's own clock).</summary>
        public void SeekNearestKeyframe(double positionMs)
        {
            using (Lease lease = new Lease(Handle, Gate))
                Library.Check(NativeMethods.avpSeekNearestKeyframe(lease.Pointer, positionMs), ResultFamily.Reader,
                              "avpSeekNearestKeyframe");
        }

        public void Dispose() { Handle.Dispose(); }
    }

    /// <summary>A software or CUDA decoder with its output settings.</summary>
    public sealed class Decoder : IDisposable
    {
        internal readonly DecoderHandle Handle;
        // Held for every call but Interrupt and Dispose.
        internal readonly object Gate = new object();

        /// <summary>A software decoder for the codec.</summary>
        public Decoder(CodecCode codec) { Handle = DecoderHandle.Create(codec, -1); }

        private Decoder(CodecCode codec, int cudaDevice) { Handle = DecoderHandle.Create(codec, cudaDevice); }

        /// <summary>A CUDA decoder on the device; the device is checked at Open.</summary>
        public static Decoder Cuda(CodecCode codec, int device = 0)
        {
            if (device < 0) throw new ArgumentOutOfRangeException("device");
            return new Decoder(codec, device);
        }

        /// <summary>Opens the decoder with the codec set-up bytes (null or empty for none).</summary>
        public void Open(byte[] extradata)
        {
            int size = extradata == null ? 0 : extradata.Length;
            Library.Check(Query((ref IntPtr h) => NativeMethods.SetExtradataBuffer(ref h, size > 0 ? extradata : null,
                                                                                   size)),
                          ResultFamily.Decoding, "SetExtradataBuffer");
        }

        /// <summary>Opens the decoder for a stream without codec set-up bytes.</summary>
        public void Open() { Open((byte[])null); }

        /// <summary>Opens the decoder with the reader's codec set-up bytes.</summary>
        public void Open(Reader reader) { Open(reader.Extradata); }

        /// <summary>Software decoding threads from the next Open: 0 FFmpeg's choice, 1..64.</summary>
        public void SetThreadCount(int count)
        {
            Library.Check(Query((ref IntPtr h) => NativeMethods.SetDecoderThreadCount(ref h, count)),
                          ResultFamily.Decoding, "SetDecoderThreadCount");
        }

        /// <summary>From the next Open, packets may hold single slices (H.264 only): a picture
        /// comes out once the packet holding its last slice was sent.</summary>
        public void SetSliceInput(bool slices)
        {
            Library.Check(Query((ref IntPtr h) => NativeMethods.SetDecoderInputMode(ref h, slices ? 1 : 0)),
                          ResultFamily.Decoding, "SetDecoderInputMode");
        }

        /// <summary>Sends a packet without times. True when accepted; false when the decoder
        /// holds frames to receive first (then send the same packet again).</summary>
        public bool Send(byte[] packet)
        {
            return Send(packet, Library.NoTime, Library.NoTime, Library.NoTime, 0);
        }

        /// <summary>Sends a packet with its times (any unit; Library.NoTime unknown) and AvpPacket flags.</summary>
        public bool Send(byte[] packet, long pts, long dts, long duration, int flags)
        {
            if (packet == null) throw new ArgumentNullException("packet");
            int result;
            using (Lease lease = new Lease(Handle, Gate))
            {
                IntPtr pointer = lease.Pointer;
                result = NativeMethods.SendPacketWithTime(ref pointer, packet, packet.Length, pts, dts, duration,
                                                          flags);
            }
            return Sent(result);
        }

        /// <summary>Sends a packet as the reader handed it out, with its times and flags.</summary>
        public bool Send(AvpPacket packet)
        {
            int result;
            using (Lease lease = new Lease(Handle, Gate))
            {
                IntPtr pointer = lease.Pointer;
                result = NativeMethods.SendPacketWithTime(ref pointer, packet.Data, packet.Size, packet.Pts,
                                                          packet.Dts, packet.Duration, packet.Flags);
            }
            return Sent(result);
        }

        private static bool Sent(int result)
        {
            if (result == DecodeResult.Again) return false;
            Library.Check(result, ResultFamily.Decoding, "SendPacket");
            return true;
        }

        /// <summary>Receives the next frame: true when one is ready; false when the decoder needs
        /// more packets or, after SendEndOfStream, is drained.</summary>
        public bool Receive()
        {
            int result = Query((ref IntPtr h) => NativeMethods.ReceiveFrame(ref h));
            if (result == DecodeResult.Again || result == DecodeResult.EndOfStream) return false;
            Library.Check(result, ResultFamily.Decoding, "ReceiveFrame");
            return true;
        }

        /// <summary>Starts draining: Receive then delivers the frames the codec still holds.</summary>
        public void SendEndOfStream()
        {
            Library.Check(Query((ref IntPtr h) => NativeMethods.SendEndOfStream(ref h)), ResultFamily.Decoding,
                          "SendEndOfStream");
        }

        /// <summary>Drops what the decoder holds (after a seek, or to decode again after draining).</summary>
        public void Flush()
        {
            Library.Check(Query((ref IntPtr h) => NativeMethods.FlushDecoder(ref h)), ResultFamily.Decoding,
                          "FlushDecoder");
        }

        /// <summary>The facts of the frame last received (Pts in the units given to Send).</summary>
        public FrameInfo GetFrameInfo() { return GetFrameInfo(0, 0); }

        /// <summary>The same, with PtsSeconds computed in the stream's time base.</summary>
        public FrameInfo GetFrameInfo(StreamInfo stream)
        {
            return GetFrameInfo(stream.TimeBaseNum, stream.TimeBaseDen);
        }

        private FrameInfo GetFrameInfo(int timeBaseNum, int timeBaseDen)
        {
            FbFrameInfo info = FbFrameInfo.New();
            using (Lease lease = new Lease(Handle, Gate))
            {
                IntPtr pointer = lease.Pointer;
                Library.Check(NativeMethods.GetFrameInfo(ref pointer, ref info), ResultFamily.Decoding, "GetFrameInfo");
            }
            return new FrameInfo(info, timeBaseNum, timeBaseDen);
        }

        /// <summary>Decoded size of the frame last received; -1 before the first.</summary>
        public int OriginalWidth { get { return Query(NativeMethods.GetOriginalWidth); } }
        public int OriginalHeight { get { return Query(NativeMethods.GetOriginalHeight); } }
        /// <summary>Output size and FFmpeg pixel format in force; -1 not known yet.</summary>
        public int Width { get { return Query(NativeMethods.GetWidth); } }
        public int Height { get { return Query(NativeMethods.GetHeight); } }
        public int OutPixelFormat { get { return Query(NativeMethods.GetOutPixelFormat); } }
        /// <summary>Bytes Deliver needs (the image plus 64); -1 not known yet.</summary>
        public int OutBufferSize { get { return Query(NativeMethods.GetOutBufferSize); } }

        private delegate int HandleQuery(ref IntPtr handle);

        // One call on the handle variable (the C side takes void**), the handle held alive for it.
        // A lambda that captures arguments is a new delegate each call, so the per-frame calls
        // with arguments (Send, GetFrameInfo, Deliver) lease the handle themselves.
        private int Query(HandleQuery query)
        {
            using (Lease lease = new Lease(Handle, Gate))
            {
                IntPtr pointer = lease.Pointer;
                return query(ref pointer);
            }
        }

        /// <summary>The wanted output: width and height 0 for the decoded size; scaler flags 0
        /// for the library's choice.</summary>
        public void SetOutput(PixelCode code, int width = 0, int height = 0, int scalerFlags = 0)
        {
            Library.Check(Query((ref IntPtr h) => NativeMethods.SetOutFrameFormat(ref h, scalerFlags, (int)code, width,
                                                                                  height)),
                          ResultFamily.Output, "SetOutFrameFormat");
        }

        /// <summary>Turns delivered pictures clockwise by 0, 90, 180 or 270 degrees; the output
        /// size left to the decoded one becomes the turned picture's (SetOutRotation).</summary>
        public void SetRotation(int degrees)
        {
            Library.Check(Query((ref IntPtr h) => NativeMethods.SetOutRotation(ref h, degrees)),
                          ResultFamily.Output, "SetOutRotation");
        }

        /// <summary>Delivers a rectangle of the decoded picture (x, y, width, height; all 0 for the
        /// whole), cut before the turn and the scaling (SetOutCrop).</summary>
        public void SetCrop(int x, int y, int width, int height)
        {
            Library.Check(Query((ref IntPtr h) => NativeMethods.SetOutCrop(ref h, x, y, width, height)),
                          ResultFamily.Output, "SetOutCrop");
        }

        /// <summary>States the input's colour space and range (FFmpeg's AVColorSpace and
        /// AVColorRange numbers; -1 as tagged) and a YUV output's range (-1: the input's) over
        /// wrong or missing tags (SetOutColorOverride).</summary>
        public void SetColorOverride(int colorSpace, int colorRange, int outputRange = -1)
        {
            Library.Check(Query((ref IntPtr h) => NativeMethods.SetOutColorOverride(ref h, colorSpace, colorRange,
                                                                                    outputRange)),
                          ResultFamily.Output, "SetOutColorOverride");
        }

        /// <summary>Delivers the frame last received into buffer (OutBufferSize bytes at least).</summary>
        public void Deliver(byte[] buffer)
        {
            if (buffer == null) throw new ArgumentNullException("buffer");
            using (Lease lease = new Lease(Handle, Gate))
            {
                IntPtr pointer = lease.Pointer;
                int needed = NativeMethods.GetOutBufferSize(ref pointer);
                if (needed < 0)
                    throw new FramebridgeException(ResultFamily.Output, OutputResult.NoFrame, "FillOutBufferChecked");
                Library.RequireBuffer(buffer, needed, "buffer");
                int result = NativeMethods.FillOutBufferChecked(ref pointer, buffer, buffer.LongLength);
                if (result == OutputResult.BadBuffer)
                    throw new BufferTooSmallException("buffer", buffer.LongLength, needed, ResultFamily.Output, result);
                Library.Check(result, ResultFamily.Output, "FillOutBufferChecked");
            }
        }

        /// <summary>Delivers the frame last received into 16-bit samples, for the deep pixel codes
        /// (buffer.Length * 2 bytes, OutBufferSize at least).</summary>
        public void Deliver(ushort[] buffer)
        {
            if (buffer == null) throw new ArgumentNullException("buffer");
            using (Lease lease = new Lease(Handle, Gate))
            {
                IntPtr pointer = lease.Pointer;
                int needed = NativeMethods.GetOutBufferSize(ref pointer);
                if (needed < 0)
                    throw new FramebridgeException(ResultFamily.Output, OutputResult.NoFrame, "FillOutBufferChecked");
                long bytes = buffer.LongLength * 2;
                if (bytes < needed)
                    throw new BufferTooSmallException("buffer", bytes, needed, ResultFamily.Output, OutputResult.BadBuffer);
                Library.Check(NativeMethods.FillOutBufferChecked(ref pointer, buffer, bytes), ResultFamily.Output,
                              "FillOutBufferChecked");
            }
        }

        /// <summary>Delivers the frame last received into a new buffer of OutBufferSize bytes.</summary>
        public byte[] Deliver()
        {
            lock (Gate)
            {
                int needed = OutBufferSize;
                if (needed < 0)
                    throw new FramebridgeException(ResultFamily.Output, OutputResult.NoFrame, "FillOutBufferChecked");
                byte[] buffer = new byte[needed];
                Deliver(buffer);
                return buffer;
            }
        }

        /// <summary>CUDA decoders: the frame last received into two buffers in one call. The second
        /// output is Yuv420p or Yuv444p. Each buffer holds its image at alignment 1.</summary>
        public void DeliverTwo(PixelCode firstCode, int firstWidth, int firstHeight, byte[] first,
                               PixelCode secondCode, int secondWidth, int secondHeight, byte[] second)
        {
            Library.RequireBuffer(first, Library.ImageSize(firstCode, firstWidth, firstHeight, "first"), "first");
            Library.RequireBuffer(second, Library.ImageSize(secondCode, secondWidth, secondHeight, "second"), "second");
            using (Lease lease = new Lease(Handle, Gate))
            {
                IntPtr pointer = lease.Pointer;
                Library.Check(NativeMethods.FillTwoOutBufferGpu(ref pointer, Library.FfmpegFormatOf(firstCode),
                                                                firstWidth, firstHeight, first,
                                                                Library.FfmpegFormatOf(secondCode), secondWidth,
                                                                secondHeight, second),
                              ResultFamily.Output, "FillTwoOutBufferGpu");
            }
        }

        /// <summary>As DeliverTwo with FFmpeg pixel format numbers and host memory whose size the
        /// host vouches for (av_image_get_buffer_size at alignment 1).</summary>
        public void DeliverTwo(int firstFormat, int firstWidth, int firstHeight, IntPtr first,
                               int secondFormat, int secondWidth, int secondHeight, IntPtr second)
        {
            using (Lease lease = new Lease(Handle, Gate))
            {
                IntPtr pointer = lease.Pointer;
                Library.Check(NativeMethods.FillTwoOutBufferGpu(ref pointer, firstFormat, firstWidth, firstHeight,
                                                                first, secondFormat, secondWidth, secondHeight,
                                                                second),
                              ResultFamily.Output, "FillTwoOutBufferGpu");
            }
        }

        public void Dispose() { Handle.Dispose(); }
    }

    /// <summary>Converts images the host holds, from an FFmpeg pixel format to a pixel code.</summary>
    public sealed class ColorConverter : IDisposable
    {
        internal readonly ColorConverterHandle Handle;
        // Held for every call but Interrupt and Dispose.
        internal readonly object Gate = new object();
        private readonly int inFormat, inWidth, inHeight, outWidth, outHeight;
        private readonly PixelCode outCode;

        /// <summary>From (FFmpeg AVPixelFormat number, size) to (pixel code, size), with libswscale
        /// flags as given (e.g. 1 fast bilinear, 2 bilinear, 4 bicubic).</summary>
        public ColorConverter(int inPixelFormat, int inWidth, int inHeight, PixelCode outCode, int outWidth,
                              int outHeight, int scalerFlags)
        {
            Handle = ColorConverterHandle.Create(inPixelFormat, inWidth, inHeight, outCode, outWidth, outHeight,
                                                 scalerFlags);
            inFormat = inPixelFormat;
            this.inWidth = inWidth;
            this.inHeight = inHeight;
            this.outCode = outCode;
            this.outWidth = outWidth;
            this.outHeight = outHeight;
        }

        /// <summary>Bytes the output buffer needs (the image plus 64).</summary>
        public int OutputSize { get { return Library.CalculateBufferSize(outCode, outWidth, outHeight); } }

        /// <summary>Converts one image at alignment 1 (input in a format that has a pixel code)
        /// into output (OutputSize bytes at least).</summary>
        public void Convert(byte[] input, byte[] output)
        {
            PixelCode inCode = Library.CodeOfFfmpegFormat(inFormat, "input");
            Library.RequireBuffer(input, Library.ImageSize(inCode, inWidth, inHeight, "input"), "input");
            int needed = OutputSize;
            if (needed < 0) throw new FramebridgeException(ResultFamily.ColorConverter, ConvertResult.Failed, "Convert");
            Library.RequireBuffer(output, needed, "output");
            using (Lease lease = new Lease(Handle, Gate))
            {
                IntPtr pointer = lease.Pointer;
                Library.Check(NativeMethods.Convert(ref pointer, input, IntPtr.Zero, output),
                              ResultFamily.ColorConverter, "Convert");
            }
        }

        /// <summary>As Convert, on host memory whose sizes the host vouches for.</summary>
        public void Convert(IntPtr input, IntPtr output)
        {
            using (Lease lease = new Lease(Handle, Gate))
            {
                IntPtr pointer = lease.Pointer;
                Library.Check(NativeMethods.Convert(ref pointer, input, IntPtr.Zero, output),
                              ResultFamily.ColorConverter, "Convert");
            }
        }

        public void Dispose() { Handle.Dispose(); }
    }

    /// <summary>Exact frames by index and by time (the fbVideo family).</summary>
    public sealed class Video : IDisposable
    {
        internal readonly VideoHandle Handle;
        // Held for every call but Interrupt and Dispose.
        internal readonly object Gate = new object();
        private readonly int timeBaseNum, timeBaseDen;

        /// <summary>Opens a path or URL (UTF-8). Options: "key=value;key=value", e.g.
        /// "seek_mode=approximate;threads=0;device=cuda:0"; "batch_threads=N" spreads FramesAt over N
        /// workers (0 one per core); for a camera "newest_frame=1" (a slow host always gets the newest
        /// picture) and "reconnect=1" (a source that drops is opened again).</summary>
        public Video(string source, string options = null) : this(VideoHandle.Open(source, options)) { }

        /// <summary>Opens a container held in memory; the block stays pinned, and must stay
        /// unchanged, until Dispose.</summary>
        public Video(byte[] block, string options = null) : this(VideoHandle.OpenMemory(block, options)) { }

        /// <summary>Reads any readable stream on demand, as Reader(Stream) does (exact mode reads it
        /// through once at the open and then seeks; a stream that cannot seek is live).</summary>
        public Video(Stream stream, string options = null) : this(VideoHandle.OpenStream(stream, options)) { }

        /// <summary>The indices of the keyframes, ascending (exact mode, from the index).</summary>
        public long[] KeyframeIndices
        {
            get { return List(NativeMethods.fbVideoKeyframeIndices, "fbVideoKeyframeIndices"); }
        }

        /// <summary>Every frame's pts in the stream's time base, frame 0 first (exact mode).</summary>
        public long[] FrameTimes
        {
            get { return List(NativeMethods.fbVideoFrameTimes, "fbVideoFrameTimes"); }
        }

        private delegate int ListCall(IntPtr video, long[] list, long capacity, out long count);

        private long[] List(ListCall call, string operation)
        {
            using (Lease lease = new Lease(Handle, Gate))
            {
                long count;
                int result = call(lease.Pointer, null, 0, out count);
                if (result != 0 && result != VideoResult.BufferTooSmall)
                    throw new FramebridgeException(ResultFamily.Video, result, operation);
                long[] list = new long[count];
                Library.Check(call(lease.Pointer, list, count, out count), ResultFamily.Video, operation);
                return list;
            }
        }

        private Video(VideoHandle handle)
        {
            Handle = handle;
            StreamInfo info = Info;
            timeBaseNum = info.TimeBaseNum;
            timeBaseDen = info.TimeBaseDen;
        }

        public StreamInfo Info
        {
            get
            {
                AvpStreamInfo info = AvpStreamInfo.New();
                using (Lease lease = new Lease(Handle, Gate))
                    Library.Check(NativeMethods.fbVideoGetStreamInfo(lease.Pointer, ref info), ResultFamily.Video,
                                  "fbVideoGetStreamInfo");
                return new StreamInfo(info);
            }
        }

        /// <summary>What the handle received and decoded (packets, losses, rates, reconnects); safe
        /// from any thread, also while another one waits for a frame.</summary>
        public AvpLiveStats LiveStats
        {
            get
            {
                AvpLiveStats stats = AvpLiveStats.New();
                using (Lease lease = new Lease(Handle))
                    Library.Check(NativeMethods.fbVideoGetLiveStats(lease.Pointer, ref stats), ResultFamily.Video,
                                  "fbVideoGetLiveStats");
                return stats;
            }
        }

        /// <summary>The output of every later frame; width and height 0 for the first frame's size.</summary>
        public void SetOutput(PixelCode code, int width = 0, int height = 0, int scalerFlags = 0)
        {
            using (Lease lease = new Lease(Handle, Gate))
                Library.Check(NativeMethods.fbVideoSetOutput(lease.Pointer, (int)code, width, height, scalerFlags),
                              ResultFamily.Video, "fbVideoSetOutput");
        }

        /// <summary>Turns every later frame clockwise by 0, 90, 180 or 270 degrees, or by the
        /// stream's own turn for Library.RotateAuto (fbVideoSetRotation; the option rotate=auto
        /// at the open does the same).</summary>
        public void SetRotation(int degrees)
        {
            using (Lease lease = new Lease(Handle, Gate))
                Library.Check(NativeMethods.fbVideoSetRotation(lease.Pointer, degrees), ResultFamily.Video,
                              "fbVideoSetRotation");
        }

        /// <summary>Delivers a rectangle of every later frame (x, y, width, height in the decoded
        /// picture; all 0 for the whole), cut before the turn and the scaling (fbVideoSetCrop).</summary>
        public void SetCrop(int x, int y, int width, int height)
        {
            using (Lease lease = new Lease(Handle, Gate))
                Library.Check(NativeMethods.fbVideoSetCrop(lease.Pointer, x, y, width, height), ResultFamily.Video,
                              "fbVideoSetCrop");
        }

        /// <summary>States the input's colour space and range (FFmpeg's numbers; -1 as tagged) and a
        /// YUV output's range over wrong or missing tags (fbVideoSetColorOverride).</summary>
        public void SetColorOverride(int colorSpace, int colorRange, int outputRange = -1)
        {
            using (Lease lease = new Lease(Handle, Gate))
                Library.Check(NativeMethods.fbVideoSetColorOverride(lease.Pointer, colorSpace, colorRange, outputRange),
                              ResultFamily.Video, "fbVideoSetColorOverride");
        }

        /// <summary>Bytes one output frame needs.</summary>
        public long BufferSize
        {
            get
            {
                using (Lease lease = new Lease(Handle, Gate))
                {
                    long size = NativeMethods.fbVideoBufferSize(lease.Pointer);
                    if (size < 0) throw new FramebridgeException(ResultFamily.Video, (int)size, "fbVideoBufferSize");
                    return size;
                }
            }
        }

        // Refuses a buffer below fbVideoBufferSize before the library is called, so that a
        // short array is an ArgumentException and stays untouched.
        private static long RequireFrameBuffer(IntPtr video, byte[] buffer, long count, long frameStride)
        {
            if (buffer == null) throw new ArgumentNullException("buffer");
            long needed = NativeMethods.fbVideoBufferSize(video);
            if (needed < 0) throw new FramebridgeException(ResultFamily.Video, (int)needed, "fbVideoBufferSize");
            if (frameStride < needed)
                throw new BufferTooSmallException(count == 1 ? "buffer" : "frameStride", frameStride, needed,
                                                  ResultFamily.Video, VideoResult.BufferTooSmall);
            // count * frameStride cannot overflow here: frameStride is below 2^31 when it fits
            // an array at all, and so is count.
            if (count > 0 && (frameStride > buffer.LongLength || count * frameStride > buffer.LongLength))
                throw new BufferTooSmallException("buffer holds " + buffer.LongLength + " bytes; " + count +
                                                  " frames at a stride of " + frameStride + " need " + count * frameStride,
                                                  "buffer", buffer.LongLength, count * frameStride, ResultFamily.Video,
                                                  VideoResult.BufferTooSmall);
            return needed;
        }

        private void CheckDelivery(int result, long bufferBytes, long needed, string operation)
        {
            if (result != 0 && Handle.Callbacks != null) Handle.Callbacks.ThrowKept();
            if (result == VideoResult.BufferTooSmall)
                throw new BufferTooSmallException("buffer", bufferBytes, needed, ResultFamily.Video, result);
            Library.Check(result, ResultFamily.Video, operation);
        }

        /// <summary>Frame index (presentation order, from 0) into buffer (BufferSize bytes at least;
        /// a shorter one is an ArgumentException, BufferTooSmallException, with nothing written).</summary>
        public FrameInfo FrameAt(long index, byte[] buffer)
        {
            FbFrameInfo info = FbFrameInfo.New();
            using (Lease lease = new Lease(Handle, Gate))
            {
                long needed = RequireFrameBuffer(lease.Pointer, buffer, 1, buffer == null ? 0 : buffer.LongLength);
                CheckDelivery(NativeMethods.fbVideoFrameAtIndex(lease.Pointer, index, buffer, buffer.LongLength, ref info),
                              buffer.LongLength, needed, "fbVideoFrameAtIndex");
            }
            return Frame(info);
        }

        /// <summary>Frame index into 16-bit samples, for the deep pixel codes (buffer.Length * 2 bytes,
        /// BufferSize at least; a shorter one is a BufferTooSmallException, nothing written).</summary>
        public FrameInfo FrameAt(long index, ushort[] buffer)
        {
            if (buffer == null) throw new ArgumentNullException("buffer");
            FbFrameInfo info = FbFrameInfo.New();
            long bytes = buffer.LongLength * 2;
            using (Lease lease = new Lease(Handle, Gate))
            {
                long needed = NativeMethods.fbVideoBufferSize(lease.Pointer);
                if (needed < 0) throw new FramebridgeException(ResultFamily.Video, (int)needed, "fbVideoBufferSize");
                if (bytes < needed)
                    throw new BufferTooSmallException("buffer", bytes, needed, ResultFamily.Video, VideoResult.BufferTooSmall);
                CheckDelivery(NativeMethods.fbVideoFrameAtIndex(lease.Pointer, index, buffer, bytes, ref info),
                              bytes, needed, "fbVideoFrameAtIndex");
            }
            return Frame(info);
        }

        /// <summary>The frame displayed at the time (on the stream's own clock) into buffer.</summary>
        public FrameInfo FrameAt(TimeSpan time, byte[] buffer) { return FrameAtSeconds(time.TotalSeconds, buffer); }

        /// <summary>The frame displayed at `seconds` (on the stream's own clock) into buffer.</summary>
        public FrameInfo FrameAtSeconds(double seconds, byte[] buffer)
        {
            FbFrameInfo info = FbFrameInfo.New();
            using (Lease lease = new Lease(Handle, Gate))
            {
                long needed = RequireFrameBuffer(lease.Pointer, buffer, 1, buffer == null ? 0 : buffer.LongLength);
                CheckDelivery(NativeMethods.fbVideoFrameAtTime(lease.Pointer, seconds, buffer, buffer.LongLength, ref info),
                              buffer.LongLength, needed, "fbVideoFrameAtTime");
            }
            return Frame(info);
        }

        /// <summary>The next frame into buffer; false at the end of the video.</summary>
        public bool NextFrame(byte[] buffer, out FrameInfo info)
        {
            FbFrameInfo raw = FbFrameInfo.New();
            int result;
            using (Lease lease = new Lease(Handle, Gate))
            {
                long needed = RequireFrameBuffer(lease.Pointer, buffer, 1, buffer == null ? 0 : buffer.LongLength);
                result = NativeMethods.fbVideoNextFrame(lease.Pointer, buffer, buffer.LongLength, ref raw);
                info = null;
                if (result == VideoResult.OutOfRange) return false;
                CheckDelivery(result, buffer.LongLength, needed, "fbVideoNextFrame");
            }
            info = Frame(raw);
            return true;
        }

        /// <summary>Frames of the indices (any order, repeats allowed): frame k at buffer offset
        /// k * frameStride; with the option batch_threads, decoded by workers over the groups of
        /// pictures.</summary>
        public FrameInfo[] FramesAt(long[] indices, byte[] buffer, long frameStride)
        {
            if (indices == null) throw new ArgumentNullException("indices");
            if (buffer == null) throw new ArgumentNullException("buffer");
            if (frameStride < 0) throw new ArgumentOutOfRangeException("frameStride");
            FbFrameInfo[] raw = new FbFrameInfo[indices.Length];
            for (int k = 0; k < raw.Length; ++k) raw[k] = FbFrameInfo.New();
            using (Lease lease = new Lease(Handle, Gate))
            {
                // The library knows the stride but not the whole buffer.
                long needed = indices.Length > 0 ? RequireFrameBuffer(lease.Pointer, buffer, indices.LongLength, frameStride)
                                                 : 0;
                CheckDelivery(NativeMethods.fbVideoFramesAtIndices(lease.Pointer, indices, indices.Length, buffer,
                                                                   frameStride, raw),
                              buffer == null ? 0 : buffer.LongLength, needed, "fbVideoFramesAtIndices");
            }
            FrameInfo[] infos = new FrameInfo[raw.Length];
            for (int k = 0; k < raw.Length; ++k) infos[k] = Frame(raw[k]);
            return infos;
        }

        /// <summary>Frame index into a new buffer of BufferSize bytes.</summary>
        public byte[] FrameAt(long index)
        {
            lock (Gate)
            {
                byte[] buffer = new byte[BufferSize];
                FrameAt(index, buffer);
                return buffer;
            }
        }

        private FrameInfo Frame(FbFrameInfo raw) { return new FrameInfo(raw, timeBaseNum, timeBaseDen); }

        /// <summary>From any thread: the call another thread is making on this video
        /// returns with VideoResult.Deadline; the video is then good only for Dispose.</summary>
        public void Interrupt()
        {
            using (Lease lease = new Lease(Handle))
                NativeMethods.fbVideoInterrupt(lease.Pointer);
        }

        public void Dispose() { Handle.Dispose(); }
    }

    // ----------------------------------------------------------------------
    // The library's functions, declared once. "framebridge" is framebridge.dll
    // on Windows and libframebridge.so on Linux (Mono and .NET add the prefix
    // and suffix themselves).
    // ----------------------------------------------------------------------
    internal static class NativeMethods
    {
        private const string Lib = "framebridge";
        private const CallingConvention Cdecl = CallingConvention.Cdecl;

        // Decoders: the handle by reference (void**).
        [DllImport(Lib, CallingConvention = Cdecl)] internal static extern int Create(ref IntPtr handle);
        [DllImport(Lib, CallingConvention = Cdecl)] internal static extern int CreateEX(ref IntPtr handle, int codecCode);
        [DllImport(Lib, CallingConvention = Cdecl)] internal static extern int Init();
        [DllImport(Lib, CallingConvention = Cdecl)] internal static extern int EnableDxvaAccel();
        [DllImport(Lib, CallingConvention = Cdecl)] internal static extern int IsDxvaAccelEnabled();
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int SetInputBuffer(ref IntPtr handle, [In] byte[] bytes, int size);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int SetExtradataBuffer(ref IntPtr handle, [In] byte[] bytes, int size);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int SendPacket(ref IntPtr handle, [In] byte[] bytes, int size);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int SendPacketWithTime(ref IntPtr handle, [In] byte[] bytes, int size, long pts, long dts,
                                                      long duration, int flags);
        [DllImport(Lib, CallingConvention = Cdecl, EntryPoint = "SendPacketWithTime")]
        internal static extern int SendPacketWithTime(ref IntPtr handle, IntPtr bytes, int size, long pts, long dts,
                                                      long duration, int flags);
        [DllImport(Lib, CallingConvention = Cdecl)] internal static extern int ReceiveFrame(ref IntPtr handle);
        [DllImport(Lib, CallingConvention = Cdecl)] internal static extern int SendEndOfStream(ref IntPtr handle);
        [DllImport(Lib, CallingConvention = Cdecl)] internal static extern int FlushDecoder(ref IntPtr handle);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int SetDecoderThreadCount(ref IntPtr handle, int count);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int SetDecoderInputMode(ref IntPtr handle, int mode);
        [DllImport(Lib, CallingConvention = Cdecl)] internal static extern int FreeDecoder(ref IntPtr handle);
        [DllImport(Lib, CallingConvention = Cdecl)] internal static extern int GetOriginalWidth(ref IntPtr handle);
        [DllImport(Lib, CallingConvention = Cdecl)] internal static extern int GetOriginalHeight(ref IntPtr handle);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int GetFrameInfo(ref IntPtr handle, ref FbFrameInfo info);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int GetDecoderBackBufferUnsafe(ref IntPtr handle, [Out] IntPtr[] planes,
                                                              [Out] int[] lineSizes, out int pixelFormat,
                                                              out int width, out int height);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int CreateGpuCuda(ref IntPtr handle, int codecCode, int deviceIndex);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int IsGpuCudaSupported(int codecCode, int deviceIndex);

        // Output (decoder handle by reference).
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int SetOutFrameFormat(ref IntPtr handle, int scalerFlags, int pixelCode, int width,
                                                     int height);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int SetOutRotation(ref IntPtr handle, int degrees);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int SetOutCrop(ref IntPtr handle, int x, int y, int width, int height);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int SetOutColorOverride(ref IntPtr handle, int colorSpace, int colorRange,
                                                       int outputRange);
        [DllImport(Lib, CallingConvention = Cdecl)] internal static extern int GetOutBufferSize(ref IntPtr handle);
        [DllImport(Lib, CallingConvention = Cdecl)] internal static extern int GetWidth(ref IntPtr handle);
        [DllImport(Lib, CallingConvention = Cdecl)] internal static extern int GetHeight(ref IntPtr handle);
        [DllImport(Lib, CallingConvention = Cdecl)] internal static extern int GetOutPixelFormat(ref IntPtr handle);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int CalculateBufferSize(int pixelCode, int width, int height);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int CalculatePlaneOffsetsAndStrides(IntPtr buffer, int pixelCode, int width, int height,
                                                                   [Out] IntPtr[] planes, [Out] int[] lineSizes);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int FillOutBuffer(ref IntPtr handle, [Out] byte[] buffer);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int FillTwoOutBufferGpu(ref IntPtr handle, int firstFormat, int firstWidth,
                                                       int firstHeight, [Out] byte[] firstBuffer, int secondFormat,
                                                       int secondWidth, int secondHeight, [Out] byte[] secondBuffer);
        [DllImport(Lib, CallingConvention = Cdecl, EntryPoint = "FillTwoOutBufferGpu")]
        internal static extern int FillTwoOutBufferGpu(ref IntPtr handle, int firstFormat, int firstWidth,
                                                       int firstHeight, IntPtr firstBuffer, int secondFormat,
                                                       int secondWidth, int secondHeight, IntPtr secondBuffer);

        // Colour converter (handle by reference).
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int CreateColorConvertor(ref IntPtr handle, int inPixelFormat, int inWidth, int inHeight,
                                                        int outPixelCode, int outWidth, int outHeight, int scalerFlags);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int Convert(ref IntPtr handle, [In] byte[] input, IntPtr unused, [Out] byte[] output);
        [DllImport(Lib, CallingConvention = Cdecl, EntryPoint = "Convert")]
        internal static extern int Convert(ref IntPtr handle, IntPtr input, IntPtr unused, IntPtr output);
        [DllImport(Lib, CallingConvention = Cdecl)] internal static extern void FreeColorConvertor(ref IntPtr handle);

        // Media reader: the handle by value, except where an open writes it.
        [DllImport(Lib, CallingConvention = Cdecl)] internal static extern void avpInitialize();
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int avpOpen([In] byte[] utf8Path, ref IntPtr handle);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int avpOpenWithTimeout([In] byte[] utf8Path, int timeoutMs, ref IntPtr handle);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int avpOpenMemory(IntPtr block, int size, ref IntPtr handle);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int avpGetFileInfo(IntPtr handle, ref AvpFileInfo info);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int avpGetStreamInfo(IntPtr handle, ref AvpStreamInfo info);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int avpGetExtradata(IntPtr handle, out IntPtr data, out int size);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int avpSeekNearestKeyframe(IntPtr handle, double positionMs);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int avpReadNextVideoFrame(IntPtr handle, out IntPtr data, out int size, out double timeMs);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int avpReadNextVideoPacket(IntPtr handle, ref AvpPacket packet);
        [DllImport(Lib, CallingConvention = Cdecl)] internal static extern int avpIsKeyframe(IntPtr handle);
        [DllImport(Lib, CallingConvention = Cdecl)] internal static extern int avpClose(IntPtr handle);

        // Diagnostics: static text, never freed, so IntPtr and not string.
        [DllImport(Lib, CallingConvention = Cdecl)] internal static extern IntPtr DescribeResult(int family, int code);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int fbMaskCredentials([In] byte[] utf8Text, [Out] byte[] output, int outputSize);

        // Video: the handle by value, except where an open writes it.
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int fbVideoOpen([In] byte[] utf8Source, [In] byte[] utf8Options, ref IntPtr video);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int fbVideoOpenMemory(IntPtr block, long size, [In] byte[] utf8Options, ref IntPtr video);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int fbVideoGetStreamInfo(IntPtr video, ref AvpStreamInfo info);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int fbVideoGetLiveStats(IntPtr video, ref AvpLiveStats stats);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int avpGetLiveStats(IntPtr reader, ref AvpLiveStats stats);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int fbVideoSetOutput(IntPtr video, int pixelCode, int width, int height, int scalerFlags);
        [DllImport(Lib, CallingConvention = Cdecl)] internal static extern long fbVideoBufferSize(IntPtr video);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int fbVideoSetRotation(IntPtr video, int degrees);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int fbVideoSetCrop(IntPtr video, int x, int y, int width, int height);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int fbVideoSetColorOverride(IntPtr video, int colorSpace, int colorRange,
                                                           int outputRange);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int fbVideoNextFrame(IntPtr video, [Out] byte[] buffer, long bufferSize, ref FbFrameInfo info);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int fbVideoFrameAtIndex(IntPtr video, long index, [Out] byte[] buffer, long bufferSize,
                                                       ref FbFrameInfo info);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int fbVideoFrameAtIndex(IntPtr video, long index, [Out] ushort[] buffer, long bufferSize,
                                                       ref FbFrameInfo info);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int fbVideoFrameAtTime(IntPtr video, double seconds, [Out] byte[] buffer, long bufferSize,
                                                      ref FbFrameInfo info);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int fbVideoFramesAtIndices(IntPtr video, [In] long[] indices, int count, [Out] byte[] buffer,
                                                          long frameStride, [In, Out] FbFrameInfo[] infos);
        [DllImport(Lib, CallingConvention = Cdecl)] internal static extern int fbVideoClose(IntPtr video);
        [DllImport(Lib, CallingConvention = Cdecl)] internal static extern int fbVideoInterrupt(IntPtr video);

        // Live sources, limits, threads, version and logging.
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int avpOpenWithOptions([In] byte[] utf8Source, [In] byte[] utf8Options,
                                                      int timeoutMs, ref IntPtr handle);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int avpOpenMemoryWithOptions(IntPtr block, int size, [In] byte[] utf8Options,
                                                            ref IntPtr handle);
        [DllImport(Lib, CallingConvention = Cdecl)] internal static extern int avpInterrupt(IntPtr handle);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int avpOpenCallbacks(ref FbIoCallbacks io, [In] byte[] utf8Options, int timeoutMs,
                                                    ref IntPtr handle);
        [DllImport(Lib, CallingConvention = Cdecl)] internal static extern int avpGetVideoStreamCount(IntPtr handle);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int avpGetStreamInfoAt(IntPtr handle, int videoIndex, ref AvpStreamInfo info);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int fbVideoOpenCallbacks(ref FbIoCallbacks io, [In] byte[] utf8Options,
                                                        ref IntPtr video);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int fbVideoKeyframeIndices(IntPtr video, [Out] long[] indices, long capacity,
                                                          out long count);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int fbVideoFrameTimes(IntPtr video, [Out] long[] pts, long capacity, out long count);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int SetDecoderLimits(ref IntPtr handle, long maxPixels, int maxPacketBytes);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int FillOutBufferChecked(ref IntPtr handle, [Out] byte[] buffer, long bufferSize);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int FillOutBufferChecked(ref IntPtr handle, [Out] ushort[] buffer, long bufferSize);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int SetOutputThreadCount(ref IntPtr handle, int count);
        [DllImport(Lib, CallingConvention = Cdecl)]
        internal static extern int SetColorConvertorThreadCount(ref IntPtr handle, int count);
        [DllImport(Lib, CallingConvention = Cdecl)] internal static extern int GetLibraryVersion();
        [DllImport(Lib, CallingConvention = Cdecl)] internal static extern void fbSetLogLevel(int level);
    }
}
