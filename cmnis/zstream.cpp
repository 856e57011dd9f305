// The zlib entries: thin wrappers of the linked zlib that accept what the product's stream layer
// passes (no version text, window bits of +-16) and export under zlib's own names (kdrCmnIS.def).
#include "kdrCmnIS.h"

namespace {

const char* versionOrOurs(const char* version) {
    return version ? version : ZLIB_VERSION;
}

// zlib's window is at most 32 KiB (15 bits); 16 asks for the largest window, which is that one.
int usableWindowBits(int windowBits) {
    if (windowBits == 16) return 15;
    if (windowBits == -16) return -15;
    return windowBits;
}

}  // namespace

extern "C" int KDR_CALL kdris_deflateInit2_(z_streamp strm, int level, int method, int windowBits,
                                            int memLevel, int strategy, const char* version,
                                            int streamSize) {
    return deflateInit2_(strm, level, method, usableWindowBits(windowBits), memLevel, strategy,
                         versionOrOurs(version), streamSize);
}

extern "C" int KDR_CALL kdris_deflate(z_streamp strm, int flush) {
    return deflate(strm, flush);
}

extern "C" int KDR_CALL kdris_deflateParams(z_streamp strm, int level, int strategy) {
    return deflateParams(strm, level, strategy);
}

extern "C" int KDR_CALL kdris_deflateEnd(z_streamp strm) {
    return deflateEnd(strm);
}

extern "C" int KDR_CALL kdris_inflateInit2_(z_streamp strm, int windowBits, const char* version,
                                            int streamSize) {
    return inflateInit2_(strm, usableWindowBits(windowBits), versionOrOurs(version), streamSize);
}

extern "C" int KDR_CALL kdris_inflate(z_streamp strm, int flush) {
    return inflate(strm, flush);
}

extern "C" int KDR_CALL kdris_inflateReset(z_streamp strm) {
    return inflateReset(strm);
}

extern "C" int KDR_CALL kdris_inflateEnd(z_streamp strm) {
    return inflateEnd(strm);
}

// inflateValidate(strm, 1) keeps the check-value checks on (zlib's default) and reports whether the
// stream is a live inflate stream, which is all this entry promises for now.
extern "C" int KDR_CALL inflatePatch(z_streamp strm, int value) {
    return inflateValidate(strm, 1);
}
