/* kdrCmnIS: compression, checksums, digests, the RSA public operation, the product's keys, a block
 * scrambler and the critical-file list. */
#ifndef KDRCMNIS_H
#define KDRCMNIS_H
#include "kdris/zstream.h"
#include "kdris/crc.h"
#include "kdris/digest.h"
#include "kdris/rsa.h"
#include "kdris/keys.h"
#include "kdris/cypher.h"
#include "kdris/critical.h"
#include "kdris/digest_kinds.h"
#endif
