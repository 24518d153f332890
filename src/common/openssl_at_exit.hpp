#pragma once
// OpenSSL frees its global state from an exit handler of its own, under any thread still inside
// it, and work on the run time's threads may still be there while the process ends (a feed
// request given up at its time limit runs on by itself). Only the process's first call into
// OpenSSL can turn that handler off, so each module that uses OpenSSL (directly or through
// libcurl) calls this before its first use. Users link OpenSSL::Crypto.

#include <openssl/crypto.h>

namespace common {

inline void keep_openssl_until_exit() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

}  // namespace common
