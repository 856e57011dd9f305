/* kdrCmnIS: compression, checksums, digests, the RSA public operation and the product's keys. */
#ifndef KDRCMNIS_H
#define KDRCMNIS_H
#include "kdris/crc.h"
#endif
