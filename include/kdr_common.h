/* Common declarations shared by the three libraries' public headers. */
#ifndef KDR_COMMON_H
#define KDR_COMMON_H

#include <stdint.h>
#include <stddef.h>
#include <wchar.h>

#ifdef __cplusplus
#define KDR_EXTERN_C extern "C"
#else
#define KDR_EXTERN_C extern
#endif

/* Every C export uses the C calling convention: the caller removes the arguments. */
#define KDR_CALL __cdecl

#if defined(KDR_BUILDING_BS)
#define KDRBS_API __declspec(dllexport)
#elif defined(KDR_STATIC_BS)
#define KDRBS_API
#else
#define KDRBS_API __declspec(dllimport)
#endif

/* The library's own result codes beside the Windows ones. */
#define KDR_ERROR_INI_FAULT        42003u /* the INI parser faulted on the text */
#define KDR_ERROR_NAME_IS_DEVICE   42006u /* the name to open denotes a device */
#define KDR_ERROR_WINDOW_TOO_LARGE 42057u /* a mapping window beyond 32 bits or without memory */

#endif
