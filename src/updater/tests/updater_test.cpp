// The updater's download, signature check and installation against the loopback download site,
// with packages signed by Debian's minisign: a good package replaces the "AppImage", every failure
// leaves it byte for byte.
#include "src/updater/updater.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/base/encoding.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/tls/tests/loopback.hpp"
#include "src/updater/tests/test_tls.hpp"
#include "src/updater/tests/test_data.hpp"
#include "testing/update_server.hpp"

namespace zarn::updater {
namespace {

namespace fs = std::filesystem;
using ovx::testing::UpdateServer;
using ovx::testing::UpdateServerAnswer;
using test::base64_of;
using test::read_bytes;
using test::slurp;
using test::read_text;

// Gives each test its own loopback server, scratch directory and old AppImage. Tests route answers
// on the server, build an Updater with updater(), drive its tasks through m_runtime, then compare
// the target's bytes and the directory listing with what they expect.
class UpdaterInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    ovx::testing::UpdateServerOptions o;
    o.chain_dir = ovx::tls::testing::chain_dir();
    auto server = UpdateServer::start(o);
    ASSERT_TRUE(server) << server.error();
    m_server = std::move(*server);
    // The process id and the test name keep parallel runs out of each other's directory. What an
    // earlier run with the same name left behind is removed first, because files() must see only
    // what this test made.
    m_dir = fs::temp_directory_path() / ("zarn-updater-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    m_appimage = m_dir / "Keldrane.AppImage";
    std::ofstream(m_appimage, std::ios::binary) << m_old;
    // The mode is set explicitly, so that it does not depend on the umask and
    // GoodPackagesReplaceTheAppImage can check for 0755 after the replacement.
    fs::permissions(m_appimage, fs::perms(0755));
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::string origin() const { return "https://localhost:" + std::to_string(m_server->port()); }
  // Builds a new Updater on each call, always for the current port. The placeholders in the
  // endpoint are filled in by check(), which then asks for /version/linux/x86_64/1.3.1.
  Updater updater() const {
    UpdaterOptions o;
    o.endpoints = {origin() + "/version/{{target}}/{{arch}}/{{current_version}}"};
    o.headers = {{"authorization", "signed"}, {"x-vqz-security-token", "token"}, {"x-vqz-date", "20261216T000000Z"}};
    o.public_key = base64_of("test.pub");
    o.current_version = "1.3.1";
    o.appimage = m_appimage;
    return Updater(std::move(o));
  }
  // Every file of the directory: only the AppImage may be there after any outcome.
  std::vector<std::string> files() const {
    // Sorted because directory_iterator gives no fixed order, while the tests compare whole lists.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(m_dir)) names.push_back(e.path().filename());
    std::ranges::sort(names);
    return names;
  }

  ovx::runtime::Runtime m_runtime{ovx::runtime::RuntimeOptions{.workers = 2}};
  std::unique_ptr<UpdateServer> m_server;
  fs::path m_dir, m_appimage;
  // The literal is split after \x7f because E is a hex digit and would otherwise be read as part
  // of the escape.
  const std::string m_old = "\x7f" "ELF old version 1.3.1";
};

TEST_F(UpdaterInstall, CheckReadsTheManifestForThisPlatform) {
  const std::string manifest = R"({"version":"1.4.0","platforms":{"linux-x86_64":{"url":")" + origin() +
                               R"(/pkg","signature":"c2ln"}}})";
  // The three answers are given out in order, one for each check() below: an offer, then 204, then
  // the version already running. A check() added in between would shift the rest.
  m_server->route("/version/linux/x86_64/1.3.1", {{200, manifest}, {204, ""}, {200, R"({"version":"1.3.1"})"}});
  auto offered = m_runtime.block_on(updater().check());
  ASSERT_TRUE(offered) << offered.error().display();
  ASSERT_TRUE(*offered);
  EXPECT_EQ((*offered)->version, "1.4.0");
  EXPECT_EQ((*offered)->download_url, origin() + "/pkg");
  EXPECT_EQ((*offered)->signature, "c2ln");
  // No offer is a successful check with an empty optional, not an error, so both levels are
  // tested.
  for (const char* name : {"no_content", "not_newer"}) {
    SCOPED_TRACE(name);
    auto none = m_runtime.block_on(updater().check());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
  }
  auto request = m_server->requests().front();
  EXPECT_EQ(request.header("authorization"), "signed");
  EXPECT_EQ(request.header("accept"), "application/json");
}

TEST_F(UpdaterInstall, EveryFailureLeavesTheOldFile) {
  const std::string package = read_text("new.AppImage");
  const std::string sig = read_text("new.AppImage.sig");
  std::string changed_comment = sig;
  // Only digits in the comment change and the length stays the same, so the signature over the
  // package itself still matches and the failure has to come from the comment's own signature. If
  // the number were not in the file, find would give npos and replace would throw.
  changed_comment.replace(changed_comment.find("1765000000"), 10, "1765000001");
  UpdateServerAnswer cut(200, package);
  // The connection ends halfway through the body, so the download itself has to fail, before any
  // signature is looked at.
  cut.cut_after = package.size() / 2;
  struct Case {
    const char* name;
    UpdateServerAnswer answer;
    std::string signature;
    UpdaterError::Kind want;
  };
  // Each row fails at one stage: the status, the transfer, the signature or the unpacking. The
  // signature rows expect Kind::signature even where the bytes are no AppImage, so the signature
  // is judged before the content. The archive row carries a matching signature, so that it gets as
  // far as unpacking.
  const Case cases[] = {
      {"not_found", {404, "missing"}, base64_of("new.AppImage.sig"), UpdaterError::Kind::status},
      {"cut_download", cut, base64_of("new.AppImage.sig"), UpdaterError::Kind::network},
      {"bad_signature", {200, package + "tampered"}, base64_of("new.AppImage.sig"), UpdaterError::Kind::signature},
      {"other_key", {200, package}, base64_of("new.AppImage.other.sig"), UpdaterError::Kind::signature},
      {"trusted_comment_changed", {200, package}, ovx::base::base64_encode(ovx::base::as_bytes(changed_comment)),
       UpdaterError::Kind::signature},
      {"not_an_appimage", {200, read_text("test.pub")}, "", UpdaterError::Kind::signature},
      // Signed, but its entry names a path beside the target's directory.
      {"archive_escapes", {200, read_text("escape-dotdot.tar.gz")}, base64_of("escape-dotdot.tar.gz.sig"),
       UpdaterError::Kind::archive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_server->route("/pkg", {c.answer});
    Update update{"1.4.0", origin() + "/pkg", c.signature};
    Updater u = updater();
    auto downloaded = m_runtime.block_on(u.download(update, nullptr));
    // The error may come from download or from install, and install runs only on a finished
    // download. Both end up in one variable, so the checks below hold for either stage.
    std::optional<UpdaterError> error;
    if (!downloaded) {
      error = downloaded.error();
    } else if (auto installed = u.install(update, *downloaded); !installed) {
      error = installed.error();
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, c.want) << error->display();
    EXPECT_EQ(slurp(m_appimage), m_old);
    EXPECT_EQ(files(), std::vector<std::string>{"Keldrane.AppImage"});
    // This is the place outside the scratch directory where the escaping entry would land, which
    // files() cannot see.
    EXPECT_FALSE(fs::exists(m_dir.parent_path() / "keldrane-deriz-oreviro.AppImage"));
  }
}

TEST_F(UpdaterInstall, GoodPackagesReplaceTheAppImage) {
  struct Case {
    const char* name;
    std::string package;
    std::string signature;
  };
  const Case cases[] = {
      {"appimage", "new.AppImage", "new.AppImage.sig"},
      {"legacy_signature", "new.AppImage", "new.AppImage.legacy.sig"},
      {"compressed", "new.AppImage.tar.gz", "new.AppImage.tar.gz.sig"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old content is written again for each case, since otherwise a case could pass on the
    // file the previous one installed.
    std::ofstream(m_appimage, std::ios::binary | std::ios::trunc) << m_old;
    m_server->route("/pkg", {{200, read_text(c.package)}});
    Update update{"1.4.0", origin() + "/pkg", base64_of(c.signature)};
    Updater u = updater();
    size_t seen = 0;
    std::optional<uint64_t> announced;
    // The callback gets the size of each chunk, not a running total, so the sum has to match the
    // package; the second argument is the announced length of the whole.
    auto downloaded = m_runtime.block_on(u.download(update, [&](size_t n, std::optional<uint64_t> length) {
      seen += n;
      announced = length;
    }));
    ASSERT_TRUE(downloaded) << downloaded.error().display();
    EXPECT_EQ(seen, read_text(c.package).size());
    EXPECT_EQ(announced, read_text(c.package).size());
    auto installed = u.install(update, *downloaded);
    ASSERT_TRUE(installed) << installed.error().display();
    // The compressed package must also end up as the plain AppImage, not as the archive that was
    // downloaded.
    EXPECT_EQ(slurp(m_appimage), read_text("new.AppImage"));
    EXPECT_EQ(fs::status(m_appimage).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(files(), std::vector<std::string>{"Keldrane.AppImage"});
  }
}

TEST_F(UpdaterInstall, SignedHeadersStayWithTheEndpointsOrigin) {
  m_server->route("/pkg", {{200, "x"}});
  Updater u = updater();
  // An empty signature is enough here because download does not check it; that is left to install.
  ASSERT_TRUE(m_runtime.block_on(u.download({"1.4.0", origin() + "/pkg", ""}, nullptr)));
  // The same server under another name is another origin.
  ASSERT_TRUE(m_runtime.block_on(
      u.download({"1.4.0", "https://127.0.0.1:" + std::to_string(m_server->port()) + "/pkg", ""}, nullptr)));
  auto requests = m_server->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("authorization"), "signed");
  EXPECT_EQ(requests[0].header("accept"), "application/octet-stream");
  EXPECT_EQ(requests[1].header("authorization"), std::nullopt);
  EXPECT_EQ(requests[1].header("x-vqz-security-token"), std::nullopt);

  // The kind insecure_url, rather than network, shows that the scheme is refused and not that
  // nothing listens on port 1.
  auto cleartext = m_runtime.block_on(u.download({"1.4.0", "http://localhost:1/pkg", ""}, nullptr));
  ASSERT_FALSE(cleartext);
  EXPECT_EQ(cleartext.error().kind, UpdaterError::Kind::insecure_url);
  EXPECT_EQ(m_server->requests().size(), 2u);
}

// A host that never ends its body, or announces more than the cap, is cut off at the cap with
// nothing kept: the package never fills the memory or the disk.
TEST_F(UpdaterInstall, APackageOverTheCapFailsAtTheCap) {
  constexpr uint64_t cap = 1 << 20;
  const std::string block(64 << 10, 'x');
  UpdateServerAnswer announced(200, block, {{"Content-Length", "99999999999"}});
  // Turns off the server's own length, so that the written header is the one the client sees.
  announced.content_length = false;
  UpdateServerAnswer endless(200, block);
  endless.endless = true;
  UpdateServerAnswer endless_chunked = endless;
  endless_chunked.chunked = true;
  UpdateServerAnswer just_over(200, std::string(cap + 1, 'x'));
  just_over.content_length = false;  // only the bytes tell
  struct Case {
    const char* name;
    UpdateServerAnswer answer;
    bool some_received;
  };
  // With a length over the cap, the download fails before the callback sees a byte. In the other
  // rows the excess shows only while the body arrives, so some bytes have been reported by then.
  const Case cases[] = {
      {"announced_over_the_cap", announced, false},
      {"endless", endless, true},
      {"endless_chunked", endless_chunked, true},
      {"one_byte_over", just_over, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_server->route("/pkg", {c.answer});
    UpdaterOptions o = updater().options();
    o.max_package_size = cap;
    const Updater u(std::move(o));
    uint64_t seen = 0;
    auto downloaded = m_runtime.block_on(u.download({"1.4.0", origin() + "/pkg", base64_of("new.AppImage.sig")},
                                                    [&](size_t n, std::optional<uint64_t>) { seen += n; }));
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error().kind, UpdaterError::Kind::too_large) << downloaded.error().display();
    EXPECT_EQ(downloaded.error().display(), "the update package is larger than 1048576 bytes");
    EXPECT_EQ(seen > 0, c.some_received);
    // The chunk that crosses the cap may already have been counted, so some slack is allowed:
    // 1048576 + 65536 + 16384 = 1130496 bytes.
    EXPECT_LE(seen, cap + block.size() + 16 * 1024);
    EXPECT_EQ(files(), std::vector<std::string>{"Keldrane.AppImage"});
    EXPECT_EQ(slurp(m_appimage), m_old);
  }
  // Exactly the cap is a package.
  m_server->route("/pkg", {{200, std::string(cap, 'x')}});
  // The limit is inclusive: 1048576 bytes pass here, while one_byte_over fails with 1048577.
  UpdaterOptions o = updater().options();
  o.max_package_size = cap;
  auto at_cap = m_runtime.block_on(Updater(std::move(o)).download({"1.4.0", origin() + "/pkg", ""}, nullptr));
  ASSERT_TRUE(at_cap) << at_cap.error().display();
  EXPECT_EQ(at_cap->size(), cap);
}

// The package file holds what was appended; the AppImage inside it goes over the target, and a
// package that is no AppImage leaves the target as it was.
TEST_F(UpdaterInstall, ArchivesAndLengths) {
  // Uses EXPECT because ASSERT returns without a value, which a lambda that returns the package
  // cannot do. The package file is made in m_dir, so one left behind would show up in files().
  auto package_of = [&](const std::string& bytes) {
    auto package = PackageFile::create(m_dir);
    EXPECT_TRUE(package);
    EXPECT_TRUE(package->append(bytes));
    return std::move(*package);
  };
  const fs::path target = m_dir / "target.AppImage";
  std::ofstream(target) << "before";
  // The first bytes choose the path: plain text is neither AppImage nor archive and gives
  // unsupported, while 1f 8b is the gzip mark, so the garbage after it fails as an archive.
  EXPECT_EQ(install_appimage_of_package(package_of("plain text"), target).error().kind, UpdaterError::Kind::unsupported);
  EXPECT_EQ(install_appimage_of_package(package_of("\x1f\x8b garbage"), target).error().kind, UpdaterError::Kind::archive);
  for (const char* escaping : {"escape-dotdot.tar.gz", "escape-absolute.tar.gz"}) {
    SCOPED_TRACE(escaping);
    auto refused = install_appimage_of_package(package_of(read_text(escaping)), target);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, UpdaterError::Kind::archive);
    EXPECT_EQ(refused.error().message, "an archive entry names a path outside the target");
  }
  // Checked once after all four refusals, as a write by any of them would still show here.
  EXPECT_EQ(slurp(target), "before");
  ASSERT_TRUE(install_appimage_of_package(package_of(read_text("new.AppImage.tar.gz")), target));
  EXPECT_EQ(slurp(target), read_text("new.AppImage"));
  // A package larger than one read block comes out whole.
  const std::string big = read_text("new.AppImage") + std::string(200 << 10, 'z');
  ASSERT_TRUE(install_appimage_of_package(package_of(big), target));
  EXPECT_EQ(slurp(target), big);

  // A leading plus is accepted, while a minus or trailing text is not. 18446744073709551616 is
  // 2^64, one more than uint64_t holds, and gives no length instead of a wrapped one.
  EXPECT_EQ(announced_length("1234"), 1234u);
  EXPECT_EQ(announced_length("+7"), 7u);
  EXPECT_EQ(announced_length("-7"), std::nullopt);
  EXPECT_EQ(announced_length("12x"), std::nullopt);
  EXPECT_EQ(announced_length("18446744073709551616"), std::nullopt);
  EXPECT_EQ(announced_length(std::nullopt), std::nullopt);
  // The package files are gone after refusals and installations alike.
  EXPECT_EQ(files(), (std::vector<std::string>{"Keldrane.AppImage", "target.AppImage"}));
}

}  // namespace
}  // namespace zarn::updater
