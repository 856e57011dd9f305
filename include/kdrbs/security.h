/* kdrCmnBS security helpers: impersonating the desktop user or a named account, and kernel-object
 * names scoped to the session or the machine. Impersonation lasts until the caller reverts the thread
 * (RevertToSelf); these helpers never revert. */
#ifndef KDRBS_SECURITY_H
#define KDRBS_SECURITY_H
#include "../kdr_common.h"

/* The longest object name secCreateKernelObjectName accepts ("Global\" and it fit 260 characters). */
#define KDR_KERNEL_OBJECT_NAME_MAX 252u

/* Makes the calling thread impersonate the owner of the desktop shell's taskbar window. 0, or the
 * error of the failing step (2 when there is no taskbar window and the system gave no reason). */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL secImpersonateAsExplorer(void);

/* "Global\name" (global non-zero) or "Local\name" on Windows 2000 and later, the name alone before,
 * into buffer (size characters). 0; 87 for a null or empty name, one with '\', one over
 * KDR_KERNEL_OBJECT_NAME_MAX, a null buffer or a size of 0; 234 when the result does not fit with its
 * terminator (the buffer is then left alone). */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL secCreateKernelObjectName(const wchar_t* name, int global, wchar_t* buffer,
                                                                   uint32_t size);

#ifdef __cplusplus
#include <string>
/* Logs on account ("domain\user", or "user" on this machine) interactively with password and makes the
 * calling thread impersonate it. 0, 87 for an empty account or user name, or the error of the logon or
 * of the impersonation. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL secImpersonateAsUser(const std::wstring& account, const std::wstring& password);
#endif

#endif
