/* kdrCmnOS mutex entries. */
#ifndef KDROS_MUTEX_H
#define KDROS_MUTEX_H
#include "entry.h"

#endif
