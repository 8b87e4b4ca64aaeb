/*
 * Computes SHA-256 through OpenSSL's EVP interface, with the context held behind a
 * forward-declared struct. A digester is reset after each finish, which lets contentDigest keep
 * one per thread and reuse it.
 */
#include "base/content_digest.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>

namespace kel {
namespace {

// Fetched once: an implicit fetch on every digest costs a lookup each time.
const EVP_MD* sha256() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  // The static is initialized once, so a failed fetch is not retried and every call throws.
  if (md == nullptr) throw std::runtime_error("SHA-256 is not available from libcrypto");
  return md;
}

void check(int result) {
  if (result != 1) throw std::runtime_error("SHA-256 failed in libcrypto");
}

}  // namespace

struct ContentDigester::Context {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(context); }
};

ContentDigester::ContentDigester() : context_(new Context) {
  if (context_->context == nullptr) {
    // A throwing constructor runs no destructor, so the Context is freed here.
    delete context_;
    throw std::bad_alloc();
  }
  check(EVP_DigestInit_ex2(context_->context, sha256(), nullptr));
}

ContentDigester::~ContentDigester() {
  delete context_;
}

void ContentDigester::add(std::string_view bytes) {
  check(EVP_DigestUpdate(context_->context, bytes.data(), bytes.size()));
}

ContentDigest ContentDigester::finish() {
  ContentDigest digest;
  unsigned int size = 0;
  check(EVP_DigestFinal_ex(context_->context, digest.bytes.data(), &size));
  if (size != digest.bytes.size())
    throw std::runtime_error("SHA-256 gave a digest of another size");
  // A null type re-initializes with the type already set, emptying the context for the next add.
  check(EVP_DigestInit_ex2(context_->context, nullptr, nullptr));
  return digest;
}

ContentDigest contentDigest(std::string_view bytes) {
  // One context a thread: digests are taken by every worker, thousands a build.
  thread_local ContentDigester digester;
  digester.add(bytes);
  return digester.finish();
}

}  // namespace kel
