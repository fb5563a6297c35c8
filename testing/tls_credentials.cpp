/*
 * Loads PEM chains into GnuTLS credentials and runs the server's handshake on a connected socket.
 * load_test_chain builds the texts from files and leaves the loading to load_server_credentials.
 * handshake_server touches only the session, to which the caller must already have attached such
 * credentials.
 */
#include "testing/tls_credentials.hpp"

#include "testing/files.hpp"

namespace ovx::testing {

bool load_server_credentials(gnutls_certificate_credentials_t& credentials, const std::string& chain_pem,
                             const std::string& key_pem) {
  gnutls_certificate_allocate_credentials(&credentials);
  // GnuTLS only reads the data; its datum type is not const.
  gnutls_datum_t c{reinterpret_cast<unsigned char*>(const_cast<char*>(chain_pem.data())),
                   static_cast<unsigned>(chain_pem.size())};
  gnutls_datum_t k{reinterpret_cast<unsigned char*>(const_cast<char*>(key_pem.data())),
                   static_cast<unsigned>(key_pem.size())};
  return gnutls_certificate_set_x509_key_mem(credentials, &c, &k, GNUTLS_X509_FMT_PEM) >= 0;
}

bool load_test_chain(gnutls_certificate_credentials_t& credentials, const std::string& chain_dir,
                     const std::string& leaf, const std::string& intermediate) {
  // The leaf goes first: GnuTLS matches the key against the first certificate of the list.
  return load_server_credentials(
      credentials,
      read_text_file(chain_dir + "/" + leaf + ".pem") + read_text_file(chain_dir + "/" + intermediate + ".pem"),
      read_text_file(chain_dir + "/" + leaf + ".key"));
}

bool handshake_server(gnutls_session_t tls, int fd) {
  gnutls_transport_set_int(tls, fd);
  gnutls_handshake_set_timeout(tls, 5000);
  int rv;
  do {
    // Non-fatal codes, such as an interrupted call or a warning alert, mean call again; the
    // timeout is fatal and ends the loop.
    rv = gnutls_handshake(tls);
  } while (rv < 0 && !gnutls_error_is_fatal(rv));
  return rv == 0;
}

}  // namespace ovx::testing
