#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/assembly.hpp"
#include "core/descriptor_limit.hpp"
#include "core/identity.hpp"
#include "db/engine_memory.hpp"
#include "shell/termination.hpp"
#ifdef PELLUCOR_TEST_AUTHORITY_VARIABLE
#include <cstdlib>

#include "http/service.hpp"
#endif
#ifdef PELLUCOR_TEST_HID_ROOT_VARIABLE
#include <cstdlib>

#include "modem/manager.hpp"
#endif
#ifdef PELLUCOR_TEST_STATEMENT_LIMIT_VARIABLE
#include <chrono>

#include "db/manager.hpp"
#endif
#ifdef PELLUCOR_TEST_REGION_LARGEST_VARIABLE
#include "regions/manager.hpp"
#endif
#if defined(PELLUCOR_TEST_STATEMENT_LIMIT_VARIABLE) || defined(PELLUCOR_TEST_REGION_LARGEST_VARIABLE)
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <system_error>

// The positive whole number a test put in the variable; 0 when there is none.
static std::uint64_t test_number(const char* variable) {
  const char* text = std::getenv(variable);
  if (!text) return 0;
  std::uint64_t number = 0;
  const char* end = text + std::strlen(text);
  if (auto [at, error] = std::from_chars(text, end, number); error != std::errc() || at != end) return 0;
  return number;
}
#endif

// Base64 of the minisign public-key file updates and web bundles are checked against; empty
// when the build was given none.
constexpr std::string_view kUpdaterPublicKey = PELLUCOR_UPDATER_PUBKEY;

int main(int argc, char** argv) {
  // Works without a display, a bus or a data folder: nothing else happens first.
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--host-fingerprint") == 0) {
      std::fwrite(core::kHostFingerprint.data(), 1, core::kHostFingerprint.size(), stdout);
      std::fputc('\n', stdout);
      return 0;
    }
  }
  // First, before anything that takes time: a logout or Ctrl-C during the start ends the
  // program in order too, never by the signal's default action.
  shell::catch_termination_signals();
  // Before anything starts the database engine (the web view uses it too), so that its memory
  // can still be shared out between the page's SQL and the host's own storage.
  db::share_engine_memory();
  // A write to a peer that has gone fails with an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Large buffers (the page's arguments and answers, rows, pictures) come from the system and go
  // back to it when freed. Left to itself the allocator raises this threshold to the largest
  // buffer freed so far, up to 32 MiB, and then keeps everything below it once freed: every
  // large call would leave the host bigger.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // A host that cannot raise it runs on, only with fewer files open at once.
  if (auto raised = core::raise_descriptor_limit(); !raised) std::fprintf(stderr, "pellucor: %s\n", raised.error().c_str());
#ifdef PELLUCOR_TEST_AUTHORITY_VARIABLE
  // Only the program built for the tests: it trusts the authority of the test's loopback service.
  if (const char* ca_file = std::getenv(PELLUCOR_TEST_AUTHORITY_VARIABLE)) http::trust_test_authority(ca_file);
#endif
#ifdef PELLUCOR_TEST_STATEMENT_LIMIT_VARIABLE
  // Only the program built for the tests: they wait for the statement limit, or must never meet it.
  if (const auto ms = test_number(PELLUCOR_TEST_STATEMENT_LIMIT_VARIABLE); ms > 0 && ms <= UINT32_MAX) {
    db::set_statement_limit_for_tests(std::chrono::milliseconds(ms));
  }
#endif
#ifdef PELLUCOR_TEST_REGION_LARGEST_VARIABLE
  // Only the program built for the tests: small downloads meet the largest region and the free margin.
  regions::set_disk_limits_for_tests(test_number(PELLUCOR_TEST_REGION_LARGEST_VARIABLE),
                                     test_number(PELLUCOR_TEST_REGION_FREE_MARGIN_VARIABLE));
#endif
#ifdef PELLUCOR_TEST_HID_ROOT_VARIABLE
  // Only the program built for the tests: CM108 keying on HID devices of a tree the test made.
  if (const char* root = std::getenv(PELLUCOR_TEST_HID_ROOT_VARIABLE)) modem::set_hid_root_for_tests(root);
#endif
  core::run(std::vector<std::string>(argv, argv + argc), kUpdaterPublicKey);
}
