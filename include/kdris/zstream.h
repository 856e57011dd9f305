/* kdrCmnIS deflate and inflate: zlib 1.2.13 linked into the library and exported under zlib's own
 * names, with zlib's stream record (z_stream, 56 bytes) and zlib's result codes.
 *
 * Beyond plain zlib the entries accept a null version text (taken as the linked zlib's version) and
 * window bits of 16 and -16, which mean 15 and -15: the engine's window is at most 32 KiB, so data
 * written with 16 is an ordinary deflate stream and reads back with 15 or 16 alike.
 *
 * How to call them:
 *  - kdrCmnBS (sibling thunks): zlib's global names belong to <zlib.h> and kdrCmnBS links no zlib, so
 *    the entries are declared in namespace kdr_z; call them there, with the explicit version and size
 *    arguments (zlib.h's deflateInit2/inflateInit2 macros name the global functions):
 *        z_stream s = {};
 *        kdr_z::deflateInit2_(&s, -1, 8, -15, 8, 0, nullptr, sizeof(z_stream));
 *        kdr_z::deflate(&s, Z_NO_FLUSH); ... kdr_z::deflateEnd(&s);
 *  - Other users of kdrCmnIS.dll: include <zlib.h>, link the kdrCmnIS import library instead of a zlib,
 *    and call the global names; kdr_z:: names them too, so code reads the same everywhere. */
#ifndef KDRIS_ZSTREAM_H
#define KDRIS_ZSTREAM_H
#include "entry.h"
#include <zlib.h>

/* The entries, each as zlib documents it, returning zlib's codes (Z_OK 0, Z_STREAM_END 1, Z_NEED_DICT 2,
 * Z_STREAM_ERROR -2 for a bad stream record or parameter, Z_DATA_ERROR -3 for corrupt input,
 * Z_MEM_ERROR -4, Z_BUF_ERROR -5 when no progress was possible, Z_VERSION_ERROR -6 for a record size
 * other than 56 or a version text of another zlib):
 *  - deflateInit2_(strm, level, method, windowBits, memLevel, strategy, version, streamSize) prepares
 *    compression; deflate(strm, flush) compresses what next_in holds into next_out; deflateParams(strm,
 *    level, strategy) changes the level for what follows; deflateEnd(strm) frees the state.
 *  - inflateInit2_(strm, windowBits, version, streamSize) prepares decompression; inflate(strm, flush)
 *    decompresses; inflateReset(strm) starts a new stream with the same settings; inflateEnd(strm) frees
 *    the state. */
#if defined(KDR_BUILDING_IS) || defined(KDR_NATIVE_CORE)
/* Inside kdrCmnIS the entries are wrappers of the linked zlib, exported under zlib's names by the
 * module definition file. A native build of the cores links the same wrappers over the host's zlib. */
KDR_EXTERN_C int KDR_CALL kdris_deflateInit2_(z_streamp strm, int level, int method, int windowBits,
                                              int memLevel, int strategy, const char* version,
                                              int streamSize);
KDR_EXTERN_C int KDR_CALL kdris_deflate(z_streamp strm, int flush);
KDR_EXTERN_C int KDR_CALL kdris_deflateParams(z_streamp strm, int level, int strategy);
KDR_EXTERN_C int KDR_CALL kdris_deflateEnd(z_streamp strm);
KDR_EXTERN_C int KDR_CALL kdris_inflateInit2_(z_streamp strm, int windowBits, const char* version,
                                              int streamSize);
KDR_EXTERN_C int KDR_CALL kdris_inflate(z_streamp strm, int flush);
KDR_EXTERN_C int KDR_CALL kdris_inflateReset(z_streamp strm);
KDR_EXTERN_C int KDR_CALL kdris_inflateEnd(z_streamp strm);
#if defined(KDR_NATIVE_CORE) && defined(__cplusplus)
namespace kdr_z {
inline int deflateInit2_(z_streamp strm, int level, int method, int windowBits, int memLevel, int strategy,
                         const char* version, int streamSize) {
    return kdris_deflateInit2_(strm, level, method, windowBits, memLevel, strategy, version, streamSize);
}
inline int deflate(z_streamp strm, int flush) { return kdris_deflate(strm, flush); }
inline int deflateParams(z_streamp strm, int level, int strategy) { return kdris_deflateParams(strm, level, strategy); }
inline int deflateEnd(z_streamp strm) { return kdris_deflateEnd(strm); }
inline int inflateInit2_(z_streamp strm, int windowBits, const char* version, int streamSize) {
    return kdris_inflateInit2_(strm, windowBits, version, streamSize);
}
inline int inflate(z_streamp strm, int flush) { return kdris_inflate(strm, flush); }
inline int inflateReset(z_streamp strm) { return kdris_inflateReset(strm); }
inline int inflateEnd(z_streamp strm) { return kdris_inflateEnd(strm); }
}  // namespace kdr_z
#endif
#elif defined(KDR_SIBLING_THUNKS) && defined(__cplusplus)
namespace kdr_z {
KDR_SIBLING_THUNK(is, int, deflateInit2_,
                  (z_streamp strm, int level, int method, int windowBits, int memLevel, int strategy,
                   const char* version, int streamSize),
                  (strm, level, method, windowBits, memLevel, strategy, version, streamSize))
KDR_SIBLING_THUNK(is, int, deflate, (z_streamp strm, int flush), (strm, flush))
KDR_SIBLING_THUNK(is, int, deflateParams, (z_streamp strm, int level, int strategy),
                  (strm, level, strategy))
KDR_SIBLING_THUNK(is, int, deflateEnd, (z_streamp strm), (strm))
KDR_SIBLING_THUNK(is, int, inflateInit2_,
                  (z_streamp strm, int windowBits, const char* version, int streamSize),
                  (strm, windowBits, version, streamSize))
KDR_SIBLING_THUNK(is, int, inflate, (z_streamp strm, int flush), (strm, flush))
KDR_SIBLING_THUNK(is, int, inflateReset, (z_streamp strm), (strm))
KDR_SIBLING_THUNK(is, int, inflateEnd, (z_streamp strm), (strm))
}  // namespace kdr_z
#elif defined(__cplusplus)
namespace kdr_z {
using ::deflateInit2_;
using ::deflate;
using ::deflateParams;
using ::deflateEnd;
using ::inflateInit2_;
using ::inflate;
using ::inflateReset;
using ::inflateEnd;
}  // namespace kdr_z
#endif

/* Called right after inflateInit2_ with the low 8 bits of the caller's open flags. The value is
 * reserved (no bit changes the engine yet); the result is Z_OK for a stream set up for inflating,
 * Z_STREAM_ERROR otherwise. */
KDRIS_ENTRY(int, inflatePatch, (z_streamp strm, int value), (strm, value))

#endif
