/* kdrCmnBS client of the change-journal tracker driver.
 *
 * The driver keeps checkpoints of files: a checkpoint records that a file was in a known state,
 * tagged with a 64-bit mask of the callers' bits, and the driver tells whether the file is unchanged
 * since. Every function sends one device-control request (the directory walk many) to the device
 * "\\.\REREvuviva" (or the one opened by name) and returns the driver's answer.
 *
 * A null tracker opens the default device for the one call. Results: 0; 160 bad arguments; 8 without
 * memory; otherwise the error of CreateFileW (2 when no driver is there), DeviceIoControl or the path
 * conversion. Out values are written also when the request fails (then 0). */
#ifndef KDRBS_USN_H
#define KDRBS_USN_H
#include "../kdr_common.h"

/* The file of a checkpoint request; the first non-null field is used in this order: file, ntPath,
 * path (converted to its native form). */
typedef struct UsnCheckpointRecord {
    const wchar_t* path;   /* drive-letter path */
    const wchar_t* ntPath; /* native device path */
    void* file;            /* kdrCmnOS file object */
} UsnCheckpointRecord;

#define USN_DEFAULT_DEVICE L"REREvuviva"
#define USN_DEVICE_NAME_MAX 187u /* "\\.\" + name + NUL fit 192 characters */

/* Control codes: device type 0x2A7C, buffered, any access. */
#define USN_CONTROL_CODE(fn) (0x2A7C0000u + (fn) * 4u)
#define USN_FN_CREATE_BY_PATH     1u
#define USN_FN_CREATE_BY_HANDLE   2u
#define USN_FN_VALIDATE_BY_PATH   3u
#define USN_FN_VALIDATE_BY_HANDLE 4u
#define USN_FN_MASK_BY_PATH       5u
#define USN_FN_MASK_BY_HANDLE     6u
#define USN_FN_DELETE_BY_PATH     7u
#define USN_FN_DELETE_BY_HANDLE   8u
#define USN_FN_PURGE_DATABASE     9u
#define USN_FN_CLEAN              10u
#define USN_FN_COMMITTED_COUNT    11u
#define USN_FN_WORKING_FOLDER     12u
#define USN_FN_CLEAN_OBSOLETE     13u
#define USN_FN_SAVE_ALL           14u
#define USN_FN_SAVE_DATABASE      15u
#define USN_FN_CHECK_VOLUME       17u

/* Opens "\\.\" + deviceName (null: USN_DEFAULT_DEVICE) into *tracker (null on failure). */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL usnOpenTracker(void** tracker, const wchar_t* deviceName);
/* 160 for null. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL usnCloseTracker(void* tracker);

/* The checkpoint requests; answer (may be null) receives the driver's answer: for validation nonzero
 * when the file is unchanged since a checkpoint with the mask's bits. The mask comes as two halves,
 * low half first. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL usnCreateFileCheckpoint(void* tracker, const UsnCheckpointRecord* record,
                                                                 uint32_t maskLow, uint32_t maskHigh, uint32_t* answer);
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL usnValidateFileCheckpoint(void* tracker, const UsnCheckpointRecord* record,
                                                                   uint32_t maskLow, uint32_t maskHigh,
                                                                   uint32_t* answer);
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL usnDeleteFileCheckpoint(void* tracker, const UsnCheckpointRecord* record,
                                                                 uint32_t maskLow, uint32_t maskHigh, uint32_t* answer);
/* mask (may be null) receives the checkpoint's 64-bit mask. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL usnGetMaskFileCheckpoint(void* tracker, const UsnCheckpointRecord* record,
                                                                  uint64_t* mask, uint32_t* answer);
/* By file only: a record without a file gives 160. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL usnCheckVolume(void* tracker, const UsnCheckpointRecord* record,
                                                        uint32_t* answer);
/* Checkpoints every file below folder (drive-letter path; reparse points are not followed). serial,
 * when nonzero, must be the volume's serial number (else 34). 111 when the folder does not leave room
 * for names below MAX_PATH; else the result of listing the folder. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL usnCreateDirCheckpoint(void* tracker, const wchar_t* folder, uint32_t serial,
                                                                uint32_t maskLow, uint32_t maskHigh);

/* Database requests; path (drive-letter form, may be null) is sent in native form. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL usnPurgeDatabase(void* tracker, const wchar_t* path, uint32_t* answer);
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL usnSaveDatabase(void* tracker, const wchar_t* path, uint32_t* answer);
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL usnSaveAll(void* tracker, uint32_t* answer);
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL usnSetWorkingFolder(void* tracker, const wchar_t* folder, uint32_t* answer);
/* Sent twice; the second request's result and answer. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL usnClean(void* tracker, uint32_t* answer);
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL usnGetCommitedRecordsCount(void* tracker, uint32_t* count);
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL usnCleanObsoleteDBS(void* tracker, uint32_t* answer);

#endif
