/*
 * Turns the TLS command-line options into a checked choice, builds an OpenSSL server context
 * around a TlsIdentity, and joins the two in PrepareTls, which picks the operator's files or the
 * self-signed pair kept under the data paths. TlsChoiceFrom only validates and copies, so nothing
 * touches disk until PrepareTls runs. A failing step anywhere answers its Error, and no half-built
 * context is handed out.
 */
#include "app/tls_setup.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>

#include "app/self_signed_certificate.h"
#include "common/log.h"

namespace corvane::app {

namespace ssl = boost::asio::ssl;

Result<TlsChoice> TlsChoiceFrom(const CommandLine& cmd) {
  const bool cert = !cmd.tls_cert.empty();
  const bool key = !cmd.tls_key.empty();
  // The missing -tls is reported first, so -tls-cert given alone names -tls rather than the
  // missing key.
  if ((cert || key) && !cmd.tls) {
    return Error{std::string(cert ? "-tls-cert" : "-tls-key") + " needs -tls",
                 ErrorKind::kInvalidInput};
  }
  if (cert != key) {
    return Error{cert ? "-tls-cert needs -tls-key (the certificate's private key)"
                      : "-tls-key needs -tls-cert (the key's certificate)",
                 ErrorKind::kInvalidInput};
  }
  return TlsChoice{.enabled = cmd.tls, .cert_file = cmd.tls_cert, .key_file = cmd.tls_key};
}

Result<std::shared_ptr<ssl::context>> MakeServerContext(const TlsIdentity& identity) {
  SSL_CTX* native = SSL_CTX_new(TLS_server_method());
  if (native == nullptr) return OpensslError("new TLS context");
  // Owned by the context from here on, so every return below frees it.
  auto context = std::make_shared<ssl::context>(native);
  SSL_CTX_set_options(
      native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1) {
    return OpensslError("TLS context: minimum version");
  }
  if (SSL_CTX_use_certificate(native, identity.leaf()) != 1) {
    return OpensslError("TLS context: certificate");
  }
  // add1 takes its own reference on each intermediate, so the identity keeps ownership of its
  // certificates.
  for (X509* cert : identity.Intermediates()) {
    if (SSL_CTX_add1_chain_cert(native, cert) != 1) {
      return OpensslError("TLS context: chain certificate");
    }
  }
  // The leaf is installed before the key, so SSL_CTX_check_private_key compares the key against
  // the certificate actually served.
  if (SSL_CTX_use_PrivateKey(native, identity.key()) != 1 ||
      SSL_CTX_check_private_key(native) != 1) {
    return OpensslError("TLS context: private key");
  }
  return context;
}

Result<TlsServing> PrepareTls(const TlsChoice& choice, const db::DataPaths& paths) {
  auto identity = [&]() -> Result<TlsIdentity> {
    if (!choice.cert_file.empty()) return TlsIdentity::Load(choice.cert_file, choice.key_file);
    // Without operator files, the self-signed pair for this host's name is reused or made afresh;
    // a non-empty made_because means it was made, and says why.
    auto kept = KeepSelfSigned(paths.tls_cert, paths.tls_key, SelfSignedNames(ThisHostName()));
    if (!kept) return kept.error().Wrap("self-signed certificate");
    if (!kept->made_because.empty()) {
      Log("Created self-signed TLS certificate " + paths.tls_cert + " (" + kept->made_because +
          ")");
    }
    return std::move(kept->identity);
  }();
  if (!identity) return identity.error();
  auto context = MakeServerContext(*identity);
  if (!context) return context.error();
  return TlsServing{.context = std::move(*context), .fingerprint = identity->Fingerprint()};
}

}  // namespace corvane::app
