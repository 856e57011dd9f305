/* kdrCmnBS console execution, crash dumps and file scrambling. */
#ifndef KDRBS_EXEC_H
#define KDRBS_EXEC_H
#include "../kdr_common.h"

/* Runs commandLine without a window, its standard output and error going to a temporary file, waits for
 * it to end and copies what it printed (its bytes as written, at most size) into buffer, followed by a
 * 16-bit zero when at least two bytes are left. 0; 87 for a null or empty command line, a null buffer
 * or a size of 0; or the error of the failing step (the temporary name, the file, starting the command,
 * the read). The temporary file is removed. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL osExecAndRetrieveConsoleOutput(const wchar_t* commandLine, void* buffer,
                                                                        uint32_t size);

/* Dump levels of dep_dbgWriteDump: which dump types are tried first (the later ones follow in order
 * until one is written). */
#define KDR_DUMP_LEVEL_FULL  1  /* above 0: full memory with its information, then full memory, ... */
#define KDR_DUMP_LEVEL_DATA  (-1) /* below 0: data segments, handles and referenced memory, ... */
#define KDR_DUMP_LEVEL_SMALL 0  /* indirectly referenced memory, then a normal dump */

/* Writes a minidump of the own process into the log folder as "unp<id>.mdmp", with the exception
 * pointers of a crash (may be null; a void* stands for EXCEPTION_POINTERS*). *dumpId (may be null)
 * receives the id. 0, or the error of loading dbghelp, of creating the file, or of the last dump type
 * tried (the incomplete file is then removed). */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL dep_dbgWriteDump(void* exceptionPointers, uint32_t* dumpId, int32_t level);

/* The dump file's path for id: the log folder, "\unp", the id in decimal, ".mdmp", into buffer of size
 * characters. A path that does not fit leaves an empty text; a null buffer or a size of 0, nothing. */
KDR_EXTERN_C KDRBS_API void KDR_CALL dep_dbgGetDumpFileName(uint32_t id, wchar_t* buffer, uint32_t size);

/* A key for cyphSimpleCodeFile from the C runtime's generator (seeded by the first cmnbInit): 0..5118. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL cyphSimpleGetKey(void);

/* Scrambles the whole file in place with kdrCmnIS's cyphSimpleCode and key; the same call again
 * restores it. 0, 87 for a null or empty path, 5 for a folder, the error of opening or mapping the file (the file is
 * then unchanged), or the cipher's result. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL cyphSimpleCodeFile(const wchar_t* path, uint32_t key);

#endif
