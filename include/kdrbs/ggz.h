/* kdrCmnBS ggz exports: gzip-compatible compressed streams over an open CGenericFile.
 *
 * A stream is a writer (opened with a name) or a reader (opened without) for its whole life. The
 * results are zlib's codes; once a reader's last error is GGZ_ERRNO or GGZ_DATA_ERROR, reads return -1
 * and seeks fail until ggzrewind. The file stays the caller's: ggzclose does not close it. */
#ifndef KDRBS_GGZ_H
#define KDRBS_GGZ_H
#include "../kdr_common.h"
#include <zlib.h>

#ifdef __cplusplus
class CGenericFile;
#else
typedef struct CGenericFile CGenericFile;
#endif

/* Open flags. */
#define GGZ_PATCH_MASK        0x000000FFu /* handed to the engine's inflatePatch when reading */
#define GGZ_FORMAT_MASK       0x00000700u
#define GGZ_FORMAT_GZIP       0x00000000u /* gzip members; a reader passes other files through */
#define GGZ_FORMAT_ZLIB       0x00000100u /* a zlib stream, then the CRC-32 and length trailer */
#define GGZ_FORMAT_RAW        0x00000200u /* raw deflate, then the trailer */
#define GGZ_FORMAT_RAW_NOTAIL 0x00000300u /* raw deflate; a reader stops at its end (a writer adds the trailer) */
#define GGZ_FORMAT_PASS       0x00000400u /* reading only: the data is not compressed */
#define GGZ_WINDOW16          0x00000800u /* window bits 16 instead of 15 */

/* Results and last errors (zlib's values). */
#define GGZ_OK           0
#define GGZ_STREAM_END   1
#define GGZ_ERRNO        (-1) /* the file failed */
#define GGZ_STREAM_ERROR (-2) /* no stream, or the operation does not fit the stream's mode */
#define GGZ_DATA_ERROR   (-3) /* bad header, CRC mismatch, truncated data */
#define GGZ_MEM_ERROR    (-4)
#define GGZ_NO_FILE      (-5) /* ggzopen without a file */

#define GGZ_BUFFER_SIZE 16384u

/* The stream record, allocated by ggzopen and freed by ggzclose. */
typedef struct GgzStream {
    z_stream stream;        /* exchanged with the engine; allocator fields zero (its defaults) */
    int32_t lastError;
    int32_t endOfInput;
    CGenericFile* file;     /* not owned */
    uint8_t* inBuffer;      /* GGZ_BUFFER_SIZE bytes; reading, or zeros for a writer's forward seek */
    uint8_t* outBuffer;     /* GGZ_BUFFER_SIZE bytes; writing, or a reader's discard area when seeking */
    uint32_t crc;           /* CRC-32 of the uncompressed data so far (the finished value) */
    uint32_t flags;         /* as opened; a reader may switch the format to pass-through */
    char mode;              /* 'w' or 'r' */
    int64_t start;          /* reading: file offset of the compressed data */
    int64_t in;             /* reading: bytes fed to the engine; writing: bytes accepted */
    int64_t out;            /* reading: bytes delivered; writing: compressed bytes produced */
} GgzStream;

/* Opens a writer when name is given (the gzip header carries it when not empty), else a reader at the
 * file's current position. Null with *error set on failure: GGZ_NO_FILE, GGZ_MEM_ERROR or the engine's
 * initialization code. */
KDR_EXTERN_C KDRBS_API GgzStream* KDR_CALL ggzopen(CGenericFile* file, const char* name, uint32_t flags,
                                                   int32_t* error);
/* Bytes delivered (0 at the end, -1 on a file or data error with nothing delivered, GGZ_STREAM_ERROR on
 * a writer); *bytesRead gets the full count. Counts above 0x7FFFFFFF are returned as 0x7FFFFFFF.
 * Input that ends inside the deflate data also reads as the end, with ggzerr giving Z_BUF_ERROR instead
 * of GGZ_STREAM_END: the data may go on in the next volume (ggzappend). */
KDR_EXTERN_C KDRBS_API int32_t KDR_CALL ggzread(GgzStream* s, void* buffer, uint32_t length, uint32_t* bytesRead);
/* Bytes consumed (GGZ_STREAM_ERROR on a reader); *consumed gets the full count. */
KDR_EXTERN_C KDRBS_API int32_t KDR_CALL ggzwrite(GgzStream* s, const void* data, uint32_t length, uint32_t* consumed);
/* Writes out what is pending with the given zlib flush mode. */
KDR_EXTERN_C KDRBS_API int32_t KDR_CALL ggzflush(GgzStream* s, int32_t flush);
KDR_EXTERN_C KDRBS_API int32_t KDR_CALL ggzsetparams(GgzStream* s, int32_t level, int32_t strategy);
/* origin 0 from the start, 1 from the current position; the new uncompressed position or -1. A writer
 * only moves forward (writing zeros); a reader going backwards rewinds and inflates again. */
KDR_EXTERN_C KDRBS_API int32_t KDR_CALL ggzseek(GgzStream* s, int32_t offset, int32_t origin);
/* A reader back at its start, errors cleared; returns the start offset or -1. */
KDR_EXTERN_C KDRBS_API int32_t KDR_CALL ggzrewind(GgzStream* s);
KDR_EXTERN_C KDRBS_API int32_t KDR_CALL ggztell(GgzStream* s);
/* The compressed position: the file's position less the bytes still buffered. */
KDR_EXTERN_C KDRBS_API int32_t KDR_CALL ggztellin(GgzStream* s);
KDR_EXTERN_C KDRBS_API int32_t KDR_CALL ggzeof(GgzStream* s);
/* A writer finishes the data and writes the trailer; the stream is freed in every case. */
KDR_EXTERN_C KDRBS_API int32_t KDR_CALL ggzclose(GgzStream* s);
KDR_EXTERN_C KDRBS_API int32_t KDR_CALL ggzerr(GgzStream* s);
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL ggzcrc(GgzStream* s);
/* Continues the stream on another file (the next volume), with the error and end of input cleared. */
KDR_EXTERN_C KDRBS_API int32_t KDR_CALL ggzappend(GgzStream* s, CGenericFile* file);

#endif
