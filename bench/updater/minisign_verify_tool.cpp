// One minisign verification as a whole process, the way the benchmark times its peer:
//   zarn_minisign_verify FILE SIGNATURE_FILE PUBLIC_KEY_FILE
// The file is mapped and checked in place by the updater's verifier (the library's BLAKE2b-512
// and Ed25519). Exit 0 when the signature verifies, 1 when it does not, 2 on a usage or I/O error.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <string>

#include "src/updater/minisign.hpp"

namespace {

std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FILE SIGNATURE_FILE PUBLIC_KEY_FILE\n", argv[0]);
    return 2;
  }
  auto key = zarn::updater::parse_public_key_file(slurp(argv[3]));
  auto signature = zarn::updater::parse_signature_file(slurp(argv[2]));
  if (!key || !signature) return 2;
  int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return 2;
  const size_t size = size_t(st.st_size);
  void* data = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0) : nullptr;
  if (data == MAP_FAILED) return 2;
  auto ok = zarn::updater::verify(*key, *signature, std::span(static_cast<const uint8_t*>(data), size));
  return ok ? 0 : 1;
}
