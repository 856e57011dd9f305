/* kdrCmnOS thread entries. */
#ifndef KDROS_THREAD_H
#define KDROS_THREAD_H
#include "entry.h"

#endif
