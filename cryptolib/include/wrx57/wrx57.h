/* The whole interface of libwrxkvt57. */
#ifndef WRX57_H
#define WRX57_H

#include <wrx57/wrx57_types.h>
#include <wrx57/wrx57_status.h>
#include <wrx57/wrx57_tags.h>

#include <wrx57/wrx57_aes.h>
#include <wrx57/wrx57_aesmac.h>
#include <wrx57/wrx57_arc.h>
#include <wrx57/wrx57_ccm.h>
#include <wrx57/wrx57_des.h>
#include <wrx57/wrx57_ecc.h>
#include <wrx57/wrx57_ecqv.h>
#include <wrx57/wrx57_fips140.h>
#include <wrx57/wrx57_gcm.h>
#include <wrx57/wrx57_hash.h>
#include <wrx57/wrx57_hmac.h>
#include <wrx57/wrx57_idlc.h>
#include <wrx57/wrx57_kdf.h>
#include <wrx57/wrx57_ecckeypair.h>
#include <wrx57/wrx57_rng.h>
#include <wrx57/wrx57_rsa.h>
#include <wrx57/wrx57_rsaschemes.h>
#include <wrx57/wrx57_idlckeypair.h>

#endif
