/* kdrCmnOS: the product's operating-system layer over Win32. Every entry returns a Windows error
 * code (0 success) unless its family header says otherwise; objects are opaque handles. */
#ifndef KDRCMNOS_H
#define KDRCMNOS_H
#include "kdros/life.h"
#include "kdros/cs.h"
#include "kdros/event.h"
#include "kdros/mutex.h"
#include "kdros/sys.h"
#include "kdros/names.h"
#include "kdros/file.h"
#include "kdros/find.h"
#include "kdros/volume.h"
#include "kdros/mem.h"
#include "kdros/shm.h"
#include "kdros/str.h"
#include "kdros/time.h"
#include "kdros/sec.h"
#include "kdros/secattr.h"
#include "kdros/thread.h"
#include "kdros/registry.h"
#include "kdros/dbg.h"
#include "kdros/config.h"
#endif
