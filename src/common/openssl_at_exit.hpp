#pragma once
// OpenSSL frees its global state from an exit handler of its own, under any thread still inside
// it: a request given up at a time limit, or a database call, runs on by itself on the run
// time's threads while the process ends. Only the process's first call into OpenSSL can turn
// that handler off, so each module that uses OpenSSL (directly or through libcurl) calls this
// before its first use. Users link OpenSSL::Crypto.

#include <openssl/crypto.h>

namespace common {

inline void keep_openssl_until_exit() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

}  // namespace common
