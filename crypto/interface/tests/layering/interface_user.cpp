// A user of the interface layer: its headers compile without the library's C headers.
#include "crypto/interface/hmac.hpp"

int interface_user_tag_len() { return static_cast<int>(ovx::lc::sha256.output_len); }
