/*
 * CUDA driver stand-in (test-only): libnvcuvid.so.1. Every export forwards
 * to libcuda.so.1 of the stand-in (which this library links), so that both
 * share one lock, one failure plan and one ledger. Each export is declared
 * through the ffnvcodec function typedef, so a signature that differs from
 * the header does not compile.
 */
#define __CUVID_INTERNAL /* both the 32-bit and the 64-bit map typedefs */
#include <ffnvcodec/dynlink_cuda.h>
#include <ffnvcodec/dynlink_nvcuvid.h>

#include <stddef.h>

/* Passes decoder, 64-bit map and unmap, and context-lock calls straight through to the
   cuda_standin_ functions, with arguments and result unchanged, and keeps no state of its own.
   Handles and addresses given out by one call therefore have to come back unaltered in the next.
   The parser calls and nearly all the video source calls look up an id for their own name and
   return what the shared not-supported function gives for it. The 32-bit map pair and the source
   state query answer locally, without entering libcuda.so.1. */
#define EXPORT __attribute__((visibility("default")))

/* Implemented in libcuda.so.1 (standin_nvdec.c). */
extern tcuvidGetDecoderCaps cuda_standin_cuvidGetDecoderCaps;
/* The ffnvcodec typedefs name function types, not pointers, so each of these lines declares a
   function that the linker has to resolve, rather than a variable to be filled in at run time. */
extern tcuvidCreateDecoder cuda_standin_cuvidCreateDecoder;
extern tcuvidDestroyDecoder cuda_standin_cuvidDestroyDecoder;
extern tcuvidDecodePicture cuda_standin_cuvidDecodePicture;
extern tcuvidGetDecodeStatus cuda_standin_cuvidGetDecodeStatus;
extern tcuvidReconfigureDecoder cuda_standin_cuvidReconfigureDecoder;
extern tcuvidMapVideoFrame64 cuda_standin_cuvidMapVideoFrame64;
extern tcuvidUnmapVideoFrame64 cuda_standin_cuvidUnmapVideoFrame64;
extern tcuvidCtxLockCreate cuda_standin_cuvidCtxLockCreate;
extern tcuvidCtxLockDestroy cuda_standin_cuvidCtxLockDestroy;
extern tcuvidCtxLock cuda_standin_cuvidCtxLock;
extern tcuvidCtxUnlock cuda_standin_cuvidCtxUnlock;
/* Takes the id that cuda_standin_fn_id returns for a name, so the two are used as a pair, through
   the NS macro below. */
extern CUresult cuda_standin_cuvid_not_supported(int fn);
extern int cuda_standin_fn_id(const char *name);

/* These prototypes carry the default visibility, and the definitions further down inherit it. A
   new export needs a line here too, or a build with hidden visibility would drop it from the
   library's dynamic symbols. */
EXPORT tcuvidGetDecoderCaps cuvidGetDecoderCaps;
EXPORT tcuvidCreateDecoder cuvidCreateDecoder;
EXPORT tcuvidDestroyDecoder cuvidDestroyDecoder;
EXPORT tcuvidDecodePicture cuvidDecodePicture;
EXPORT tcuvidGetDecodeStatus cuvidGetDecodeStatus;
EXPORT tcuvidReconfigureDecoder cuvidReconfigureDecoder;
/* This typedef takes an unsigned int address, while the 64-bit one below takes unsigned long long.
   Without __CUVID_INTERNAL the header can turn the short name into the 64-bit form, and the
   definition below would then conflict with it. */
EXPORT tcuvidMapVideoFrame cuvidMapVideoFrame;
EXPORT tcuvidUnmapVideoFrame cuvidUnmapVideoFrame;
EXPORT tcuvidMapVideoFrame64 cuvidMapVideoFrame64;
EXPORT tcuvidUnmapVideoFrame64 cuvidUnmapVideoFrame64;
EXPORT tcuvidCtxLockCreate cuvidCtxLockCreate;
EXPORT tcuvidCtxLockDestroy cuvidCtxLockDestroy;
EXPORT tcuvidCtxLock cuvidCtxLock;
EXPORT tcuvidCtxUnlock cuvidCtxUnlock;
EXPORT tcuvidCreateVideoSource cuvidCreateVideoSource;
EXPORT tcuvidCreateVideoSourceW cuvidCreateVideoSourceW;
EXPORT tcuvidDestroyVideoSource cuvidDestroyVideoSource;
EXPORT tcuvidSetVideoSourceState cuvidSetVideoSourceState;
EXPORT tcuvidGetVideoSourceState cuvidGetVideoSourceState;
EXPORT tcuvidGetSourceVideoFormat cuvidGetSourceVideoFormat;
EXPORT tcuvidGetSourceAudioFormat cuvidGetSourceAudioFormat;
EXPORT tcuvidCreateVideoParser cuvidCreateVideoParser;
EXPORT tcuvidParseVideoData cuvidParseVideoData;
EXPORT tcuvidDestroyVideoParser cuvidDestroyVideoParser;

CUresult cuvidGetDecoderCaps(CUVIDDECODECAPS *pdc) { return cuda_standin_cuvidGetDecoderCaps(pdc); }
CUresult cuvidCreateDecoder(CUvideodecoder *phDecoder, CUVIDDECODECREATEINFO *pdci)
{
    return cuda_standin_cuvidCreateDecoder(phDecoder, pdci);
}
CUresult cuvidDestroyDecoder(CUvideodecoder hDecoder) { return cuda_standin_cuvidDestroyDecoder(hDecoder); }
CUresult cuvidDecodePicture(CUvideodecoder hDecoder, CUVIDPICPARAMS *pPicParams)
{
    return cuda_standin_cuvidDecodePicture(hDecoder, pPicParams);
}
CUresult cuvidGetDecodeStatus(CUvideodecoder hDecoder, int nPicIdx, CUVIDGETDECODESTATUS *pDecodeStatus)
{
    return cuda_standin_cuvidGetDecodeStatus(hDecoder, nPicIdx, pDecodeStatus);
}
CUresult cuvidReconfigureDecoder(CUvideodecoder hDecoder, CUVIDRECONFIGUREDECODERINFO *pDecReconfigParams)
{
    return cuda_standin_cuvidReconfigureDecoder(hDecoder, pDecReconfigParams);
}
/* The address is written through pDevPtr at full 64-bit width, and the same value identifies the
   mapping when cuvidUnmapVideoFrame64 is called. */
CUresult cuvidMapVideoFrame64(CUvideodecoder hDecoder, int nPicIdx, unsigned long long *pDevPtr,
                              unsigned int *pPitch, CUVIDPROCPARAMS *pVPP)
{
    return cuda_standin_cuvidMapVideoFrame64(hDecoder, nPicIdx, pDevPtr, pPitch, pVPP);
}
CUresult cuvidUnmapVideoFrame64(CUvideodecoder hDecoder, unsigned long long DevPtr)
{
    return cuda_standin_cuvidUnmapVideoFrame64(hDecoder, DevPtr);
}
/* The 32-bit forms cannot carry the stand-in's (host) addresses. */
CUresult cuvidMapVideoFrame(CUvideodecoder hDecoder, int nPicIdx, unsigned int *pDevPtr, unsigned int *pPitch,
                            CUVIDPROCPARAMS *pVPP)
{
    (void)hDecoder; (void)nPicIdx; (void)pDevPtr; (void)pPitch; (void)pVPP;
    /* Returned before anything is stored, so *pDevPtr and *pPitch keep whatever the caller had in
       them. */
    return (CUresult)801; /* CUDA_ERROR_NOT_SUPPORTED */
}
CUresult cuvidUnmapVideoFrame(CUvideodecoder hDecoder, unsigned int DevPtr)
{
    (void)hDecoder; (void)DevPtr;
    return (CUresult)801;
}
CUresult cuvidCtxLockCreate(CUvideoctxlock *pLock, CUcontext ctx) { return cuda_standin_cuvidCtxLockCreate(pLock, ctx); }
CUresult cuvidCtxLockDestroy(CUvideoctxlock lck) { return cuda_standin_cuvidCtxLockDestroy(lck); }
CUresult cuvidCtxLock(CUvideoctxlock lck, unsigned int reserved_flags) { return cuda_standin_cuvidCtxLock(lck, reserved_flags); }
CUresult cuvidCtxUnlock(CUvideoctxlock lck, unsigned int reserved_flags)
{
    return cuda_standin_cuvidCtxUnlock(lck, reserved_flags);
}

/* The # operator turns the argument into text, so NS(cuvidParseVideoData) looks up the id of
   "cuvidParseVideoData". The argument must be spelled exactly like the exported function, since a
   typo still compiles. */
#define NS(name) cuda_standin_cuvid_not_supported(cuda_standin_fn_id(#name))

/* As in the other stubs that use NS, output parameters are left untouched: *pObj is not set, so a
   caller has to look at the result before using the handle. */
CUresult cuvidCreateVideoSource(CUvideosource *pObj, const char *pszFileName, CUVIDSOURCEPARAMS *pParams)
{
    (void)pObj; (void)pszFileName; (void)pParams;
    return NS(cuvidCreateVideoSource);
}
CUresult cuvidCreateVideoSourceW(CUvideosource *pObj, const wchar_t *pwszFileName, CUVIDSOURCEPARAMS *pParams)
{
    (void)pObj; (void)pwszFileName; (void)pParams;
    return NS(cuvidCreateVideoSourceW);
}
CUresult cuvidDestroyVideoSource(CUvideosource obj)
{
    (void)obj;
    return NS(cuvidDestroyVideoSource);
}
CUresult cuvidSetVideoSourceState(CUvideosource obj, cudaVideoState state)
{
    (void)obj; (void)state;
    return NS(cuvidSetVideoSourceState);
}
/* The return type is a state rather than a CUresult, so an error code from NS would not fit here;
   the enum's own error value reports the failure. */
cudaVideoState cuvidGetVideoSourceState(CUvideosource obj)
{
    (void)obj;
    return cudaVideoState_Error;
}
CUresult cuvidGetSourceVideoFormat(CUvideosource obj, CUVIDEOFORMAT *pvidfmt, unsigned int flags)
{
    (void)obj; (void)pvidfmt; (void)flags;
    return NS(cuvidGetSourceVideoFormat);
}
CUresult cuvidGetSourceAudioFormat(CUvideosource obj, CUAUDIOFORMAT *paudfmt, unsigned int flags)
{
    (void)obj; (void)paudfmt; (void)flags;
    return NS(cuvidGetSourceAudioFormat);
}
CUresult cuvidCreateVideoParser(CUvideoparser *pObj, CUVIDPARSERPARAMS *pParams)
{
    (void)pObj; (void)pParams;
    return NS(cuvidCreateVideoParser);
}
CUresult cuvidParseVideoData(CUvideoparser obj, CUVIDSOURCEDATAPACKET *pPacket)
{
    (void)obj; (void)pPacket;
    return NS(cuvidParseVideoData);
}
CUresult cuvidDestroyVideoParser(CUvideoparser obj)
{
    (void)obj;
    return NS(cuvidDestroyVideoParser);
}
