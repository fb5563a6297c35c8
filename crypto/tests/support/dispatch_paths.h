// Test support: run one test body on every dispatch path of a routine.
//
//   INSTANTIATE_TEST_SUITE_P(Paths, Sha256Test, ValuesIn(dispatch_paths({&kSha256Hw, &kSha256Avx})),
//                            path_name);
//   class Sha256Test : public PathTest {};   // SetUp forces the path or skips it, visibly
//
// A path forces its kernel by switching off every kernel before it in dispatch order; the last path
// switches them all off (the portable routine). A path whose kernel the CPU lacks, or that is not
// built yet, is skipped with a message naming it.
#ifndef OVX_LC_TESTS_SUPPORT_DISPATCH_PATHS_H
#define OVX_LC_TESTS_SUPPORT_DISPATCH_PATHS_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "crypto/internal.h"

namespace ovx_lc_test {

using Kernel = OVX_LC_NAMESPACE::Kernel;

struct DispatchPath {
  std::string name;               // the kernel's name, or "portable"
  std::vector<Kernel *> kernels;  // the routine's kernels in dispatch order
  size_t index;                   // kernels.size() for the portable routine
};

inline std::vector<DispatchPath> dispatch_paths(std::initializer_list<Kernel *> kernels) {
  std::vector<DispatchPath> paths;
  std::vector<Kernel *> all(kernels);
  for (size_t i = 0; i <= all.size(); i++) {
    paths.push_back({i < all.size() ? all[i]->name : "portable", all, i});
  }
  return paths;
}

// Switches off the kernels before the path's own for its lifetime.
class ForcedPath {
 public:
  explicit ForcedPath(const DispatchPath &path) : m_path(path) {
    for (size_t i = 0; i < path.kernels.size(); i++) {
      if (i != path.index) {
        path.kernels[i]->disabled_for_test.store(i < path.index);
      }
    }
  }
  ~ForcedPath() {
    for (Kernel *k : m_path.kernels) {
      k->disabled_for_test.store(false);
    }
  }
  ForcedPath(const ForcedPath &) = delete;
  ForcedPath &operator=(const ForcedPath &) = delete;

  // True when the forced path really runs here.
  bool runs() const {
    return m_path.index == m_path.kernels.size() || OVX_LC_NAMESPACE::usable(*m_path.kernels[m_path.index]);
  }

 private:
  DispatchPath m_path;
};

class PathTest : public ::testing::TestWithParam<DispatchPath> {
 protected:
  void SetUp() override {
    m_forced = std::make_unique<ForcedPath>(GetParam());
    if (!m_forced->runs()) {
      GTEST_SKIP() << "dispatch path " << GetParam().name
                   << " does not run here (the CPU lacks it or it is not built yet)";
    }
  }
  void TearDown() override { m_forced.reset(); }

 private:
  std::unique_ptr<ForcedPath> m_forced;
};

inline std::string path_name(const ::testing::TestParamInfo<DispatchPath> &info) {
  return info.param.name + "_" + std::to_string(info.index);
}

}  // namespace ovx_lc_test

#endif
