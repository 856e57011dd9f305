/* kdrCmnOS event entries. */
#ifndef KDROS_EVENT_H
#define KDROS_EVENT_H
#include "entry.h"

#endif
