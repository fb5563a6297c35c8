/*
 * Exercises path validation, saving, folder opening, download folder lookup and status file
 * reading against the real file system, and pins the exact JSON of the related records. Helpers
 * are called directly, while the commands mostly go through Harness::call with their arguments
 * under an "input" key, and the tests compare the ok and value of the Answer. The timeout test
 * instead runs its reader on a runtime of its own, so that it can pass a short limit. Where a test
 * replaces the environment or the opener program, it does so through Services before the harness
 * takes them, and the environment has to outlive that harness.
 */
#include "src/commands/file_commands.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/base/encoding.hpp"
#include "src/commands/tests/harness.hpp"

namespace zarn::commands {
namespace {

namespace fs = std::filesystem;
using ovx::base::log::Level;
using testing::Harness;
using testing::read_text;

// The temporary stream is destroyed at the end of the statement, so the text is flushed and closed
// before the next line can read it. An existing file is truncated. The parent directory must
// already exist, since ofstream makes none, and a failed open is not reported here.
void write_text(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

std::string base64(std::string_view text) { return ovx::base::base64_encode(ovx::base::as_bytes(text)); }

// Where a path breaks two rules, the table also fixes which one is reported: "../" with
// must_name_file set has a parent component and no file name, and the parent component wins.
TEST(FileCommands, PathRules) {
  struct Case {
    const char* name;
    // A std::string rather than a C string because the "nul" row is three characters with a zero
    // byte in the middle; a const char* would end after the "a".
    std::string path;
    // Decides whether a trailing separator is an error: "/tmp/dir/" is refused when this is true
    // and accepted when it is false.
    bool must_name_file;
    std::optional<Error::Kind> want;  // empty: accepted
  } cases[] = {
      {"empty", "", true, Error::Kind::empty_path},
      {"blanks", " \t ", false, Error::Kind::empty_path},
      {"nul", std::string("a\0b", 3), false, Error::Kind::empty_path},
      {"parent", "/tmp/../etc/passwd", false, Error::Kind::parent_directory_component},
      {"parent_at_end", "/tmp/x/..", false, Error::Kind::parent_directory_component},
      {"parent_between_backslashes", "dir\\..\\file", true, Error::Kind::parent_directory_component},
      {"parent_before_missing_name", "../", true, Error::Kind::parent_directory_component},
      {"dots_in_a_name", "/tmp/..hidden/a..b", true, std::nullopt},
      {"trailing_slash_for_file", "/tmp/dir/", true, Error::Kind::path_names_no_file},
      {"trailing_backslash_for_file", "/tmp/dir\\", true, Error::Kind::path_names_no_file},
      {"root_for_file", "/", true, Error::Kind::path_names_no_file},
      {"trailing_slash_for_folder", "/tmp/dir/", false, std::nullopt},
      {"relative_file", "out/file.bin", true, std::nullopt},
      {"blank_kept", " x ", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = validate_command_path(c.path, c.must_name_file);
    // An accepted path becomes nullopt, so acceptance and each kind of refusal go through the same
    // comparison with want.
    EXPECT_EQ(r ? std::nullopt : std::optional(r.error().kind), c.want);
  }
  // The texts the page shows for them.
  EXPECT_EQ(display_text(Error{.kind = Error::Kind::empty_path}), "Path must not be empty");
  EXPECT_EQ(display_text(Error{.kind = Error::Kind::parent_directory_component}),
            "Path must not contain parent directory components");
  EXPECT_EQ(display_text(Error{.kind = Error::Kind::path_names_no_file}), "Path must identify a file");
}

TEST(FileCommands, NumberedNamesAndStatusFileNames) {
  EXPECT_EQ(numbered_file_name("report.zip", 1), "report(1).zip");
  // The number goes before the last extension only, so "a.tar.gz" splits into "a.tar" and ".gz".
  EXPECT_EQ(numbered_file_name("a.tar.gz", 2), "a.tar(2).gz");
  EXPECT_EQ(numbered_file_name("README", 10), "README(10)");
  // A leading dot counts as the start of the extension here, which leaves nothing before the
  // number. std::filesystem splits differently: its stem() of ".bashrc" is the whole name.
  EXPECT_EQ(numbered_file_name(".bashrc", 1), "(1).bashrc");

  EXPECT_TRUE(is_download_status_file_path("/m/.keldrane/job_download_status.json"));
  // Neither a directory nor any text before the suffix is required.
  EXPECT_TRUE(is_download_status_file_path("_download_status.json"));
  EXPECT_FALSE(is_download_status_file_path("/m/job_download_status.json.bak"));
  // The last component has the right suffix, yet a parent component anywhere in the path refuses
  // it.
  EXPECT_FALSE(is_download_status_file_path("/m/../job_download_status.json"));
  EXPECT_FALSE(is_download_status_file_path("/m/x_download_status.json/.."));
  // The byte 0xff cannot occur in UTF-8, so this name is refused although its suffix matches.
  EXPECT_FALSE(is_download_status_file_path("/m/\xff_download_status.json"));
}

TEST(FileCommands, SaveNeverOverwrites) {
  Harness h("save");
  const fs::path target = h.dir / "new" / "deep" / "file.bin";
  auto save = [&](const fs::path& path, std::string_view data) {
    return h.call("save_binary_file", {{"input", {{"path", path.string()}, {"data", base64(data)}}}});
  };
  auto first = save(target, "one");
  ASSERT_TRUE(first.ok) << first.value.dump();
  EXPECT_EQ(first.value, target.string());  // missing directories are made
  // The answer carries the path really written, which differs from the requested one once that is
  // taken. The third save finds both file.bin and file(1).bin in use and moves on to file(2).bin.
  EXPECT_EQ(save(target, "two").value, (target.parent_path() / "file(1).bin").string());
  EXPECT_EQ(save(target, "three").value, (target.parent_path() / "file(2).bin").string());
  EXPECT_EQ(read_text(target), "one");
  EXPECT_EQ(read_text(target.parent_path() / "file(1).bin"), "two");

  // A dangling link at the name counts as taken: nothing is written through it.
  const fs::path link = h.dir / "link.bin";
  // The link's target does not exist, so fs::exists, which follows links, would report this name
  // as free. Writing to it would then create elsewhere.bin.
  fs::create_symlink(h.dir / "elsewhere.bin", link);
  EXPECT_EQ(save(link, "x").value, (h.dir / "link(1).bin").string());
  EXPECT_FALSE(fs::exists(h.dir / "elsewhere.bin"));

  auto empty = save(h.dir / "empty.bin", "");
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(fs::file_size(h.dir / "empty.bin"), 0u);

  // "on" without its padding.
  auto bad = h.call("save_binary_file", {{"input", {{"path", (h.dir / "b.bin").string()}, {"data", "b24"}}}});
  EXPECT_FALSE(bad.ok);
  // Just the prefix is compared, because the decoder's own detail follows it. A value that is not
  // a string becomes "" and fails the check.
  EXPECT_TRUE(bad.value.as_string().value_or("").starts_with("Failed to decode base64 data: ")) << bad.value;
  // A failed decode must leave no empty or partial file behind.
  EXPECT_FALSE(fs::exists(h.dir / "b.bin"));

  // A regular file stands where the save needs a directory, so creating the parent of f.bin has to
  // fail.
  write_text(h.dir / "plain", "x");
  auto no_dir = save(h.dir / "plain" / "f.bin", "x");
  EXPECT_FALSE(no_dir.ok);
  EXPECT_TRUE(no_dir.value.as_string().value_or("").starts_with("Failed to create directory: ")) << no_dir.value;
}

// The relative form lands in the working directory; a name taken there moves on as well.
TEST(FileCommands, SaveRelativeToTheWorkingDirectory) {
  Harness h("save-relative");
  // The working directory belongs to the whole process, so it is kept here and put back right
  // after the call, ahead of the checks and before the harness removes the directory.
  const fs::path before = fs::current_path();
  fs::current_path(h.dir);
  write_text("taken.txt", "old");
  auto answer = h.call("save_binary_file", {{"input", {{"path", "taken.txt"}, {"data", base64("new")}}}});
  fs::current_path(before);
  // A relative request gets a relative answer; the working directory is not put in front of it.
  EXPECT_EQ(answer.value, "taken(1).txt");
  EXPECT_EQ(read_text(h.dir / "taken.txt"), "old");
  EXPECT_EQ(read_text(h.dir / "taken(1).txt"), "new");
}

TEST(FileCommands, OpenFolderOnlyForAnExistingAbsoluteDirectory) {
  ovx::base::FixedEnvironment env;
  Services services = default_services();
  // Services holds a bare pointer, so env is declared before the harness and thus destroyed after
  // it.
  services.environment = &env;
  const fs::path record = testing::fresh_directory("opener") / "opened";
  const fs::path opener = record.parent_path() / "opener.sh";
  // This script takes the place of the desktop's opener: it writes its first argument, without a
  // newline, to the record file, which shows both that it ran and what it was given.
  write_text(opener, "#!/bin/sh\nprintf '%s' \"$1\" > '" + record.string() + "'\n");
  // A file written through ofstream has no execute permission, and the script could not be started
  // without it.
  fs::permissions(opener, fs::perms::owner_all);
  services.opener_program = opener.string();
  Harness h("open", std::move(services));
  write_text(h.dir / "file.txt", "x");

  struct Case {
    const char* name;
    std::string path;
    const char* want;
  } refusals[] = {
      {"relative", "some/dir", "Path must be absolute"},
      {"a_file", (h.dir / "file.txt").string(), "Path must be an existing directory"},
      {"missing", (h.dir / "missing").string(), "Path must be an existing directory"},
      {"parent", (h.dir / "..").string(), "Path must not contain parent directory components"},
  };
  // The "parent" row names a directory that exists and is absolute, so the refusal can come only
  // from its ".." component.
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    auto answer = h.call("open_folder", {{"input", {{"path", c.path}}}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.want);
  }
  EXPECT_FALSE(fs::exists(record));

  auto opened = h.call("open_folder", {{"input", {{"path", h.dir.string() + "/"}}}});
  EXPECT_TRUE(opened.ok) << opened.value.dump();
  // The shell creates the file before printf fills it: wait for the content, not the name.
  for (int i = 0; i < 500 && read_text(record).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The wait above gives up after 500 rounds of 10 ms, about five seconds plus the reads, and this
  // comparison then fails on empty text. The trailing slash must reach the opener unchanged.
  EXPECT_EQ(read_text(record), h.dir.string() + "/");
  // This directory was made apart from the harness's own, so the harness does not remove it.
  fs::remove_all(record.parent_path());
}

TEST(FileCommands, DownloadFolderFromTheUserDirectories) {
  ovx::base::FixedEnvironment env;
  const fs::path home = testing::fresh_directory("download-home");
  env.set("HOME", home.string());
  env.set("XDG_CONFIG_HOME", (home / "cfg").string());
  // HOME alone is not enough: without a user-dirs.dirs file there is no answer, and no default
  // such as a folder under HOME is made up.
  EXPECT_FALSE(user_download_directory(env));
  fs::create_directories(home / "cfg");
  // The comment and the documents entry must be skipped, $HOME expanded from the given
  // environment, and the blank inside the quoted value kept.
  write_text(home / "cfg" / "user-dirs.dirs", "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_DOWNLOAD_DIR=\"$HOME/Down loads\"\n");
  EXPECT_EQ(user_download_directory(env), home / "Down loads");
  write_text(home / "cfg" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n");
  EXPECT_EQ(user_download_directory(env), fs::path("/srv/dl"));

  Services services = default_services();
  // The "nobody" directory is not created, so the lookup finds no configuration under it.
  ovx::base::FixedEnvironment empty_env({{"HOME", (home / "nobody").string()}});
  services.environment = &empty_env;
  services.opener_program = "/bin/true";
  Harness h("download-folder", std::move(services));
  auto answer = h.call("open_download_folder");
  // Failing to find the folder is not an error to the caller: the answer is ok with null, and the
  // log record is the sole sign of it.
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, nullptr);
  EXPECT_TRUE(h.log->contains(Level::error, "zarn::commands", "Could not determine download directory"));
  fs::remove_all(home);
}

TEST(FileCommands, DownloadStatusFile) {
  Harness h("status");
  auto read = [&](const fs::path& path) {
    auto answer = h.call("read_download_status_file", {{"input", {{"path", path.string()}}}});
    EXPECT_TRUE(answer.ok);
    return answer.value.dump();
  };
  const fs::path mounted = h.dir / "share" / ".keldrane";
  fs::create_directories(mounted);
  write_text(mounted / "job_download_status.json", "{\"done\":3}");
  // The dump lists its keys alphabetically, so errorKind comes before exists here, while the text
  // written directly in the timeout test has them the other way round.
  EXPECT_EQ(read(mounted / "job_download_status.json"), R"({"content":"{\"done\":3}","errorKind":null,"exists":true})");
  // A missing file in a directory that exists is an ordinary "not yet", with no errorKind. When
  // the directory is missing too, as in the next case, the result is NotMounted.
  EXPECT_EQ(read(mounted / "other_download_status.json"), R"({"content":"","errorKind":null,"exists":false})");
  EXPECT_EQ(read(h.dir / "gone" / ".keldrane" / "x_download_status.json"),
            R"({"content":"","errorKind":"NotMounted","exists":false})");
  // These two bytes are not valid UTF-8, so the file cannot be carried as JSON text; the result
  // then says exists is false although the file is there.
  write_text(mounted / "bad_download_status.json", "\xff\xfe");
  EXPECT_EQ(read(mounted / "bad_download_status.json"), R"({"content":"","errorKind":"InvalidData","exists":false})");
  fs::create_directories(mounted / "dir_download_status.json");
  EXPECT_EQ(read(mounted / "dir_download_status.json"), R"({"content":"","errorKind":"IsADirectory","exists":false})");

  // The name lacks the "_download_status.json" suffix. The answer equals that for a missing file,
  // so the warning is what tells the two apart.
  EXPECT_EQ(read(mounted / "status.json"), R"({"content":"","errorKind":null,"exists":false})");
  EXPECT_TRUE(h.log->contains(Level::warning, "zarn::commands", "read_download_status_file rejected non-status path: "));
}

// A read that never finishes (a FIFO nobody writes, as an unresponsive network share) ends with
// TimedOut at the limit; the abandoned read is released afterwards so the pool can stop.
TEST(FileCommands, DownloadStatusReadTimesOut) {
  const fs::path dir = testing::fresh_directory("status-timeout");
  const fs::path fifo = dir / "stuck_download_status.json";
  // Opening a FIFO for reading blocks until some process opens it for writing, which keeps the
  // read stuck. Without the FIFO the path would simply be missing and no timeout would occur.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ovx::runtime::Runtime runtime({1, 2});
  auto log = std::make_shared<ovx::base::log::CaptureSink>();
  ovx::base::log::ScopedSink scope(log);
  auto outcome = runtime.block_on(read_download_status_file({fifo.string()}, std::chrono::milliseconds(200)));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(std::get<JsonText>(*outcome).text, R"({"content":"","exists":false,"errorKind":"TimedOut"})");
  EXPECT_TRUE(log->contains(Level::warning, "zarn::commands", "read_download_status_file timed out after 200ms for "));
  // Opening the write end releases the blocked reader, and closing it unwritten gives that reader
  // end of file. This has to come before the runtime is destroyed at the end of the test.
  const int writer = ::open(fifo.c_str(), O_WRONLY);
  ::close(writer);
  fs::remove_all(dir);
}

TEST(FileRecords, Forms) {
  DownloadEvent started{"AbCdEfGhIjKlMnOpQrSt", "https://x/y", "", 0, ""};
  EXPECT_EQ(write_download_event(started),
            R"({"downloadId":"AbCdEfGhIjKlMnOpQrSt","url":"https://x/y","downloadLocation":"","sizeInBytes":0,"error":""})");
  // The size is above 4,294,967,295, so it would be cut short if any step held it in 32 bits; the
  // quotes and the newline test the escaping.
  DownloadEvent big{"id", "u", "/d/f", 5'000'000'123, "say \"no\"\n"};
  EXPECT_EQ(write_download_event(big),
            R"({"downloadId":"id","url":"u","downloadLocation":"/d/f","sizeInBytes":5000000123,"error":"say \"no\"\n"})");
  // The debug form uses snake_case field names, unlike the camelCase keys of the JSON.
  EXPECT_EQ(big.debug_text(),
            R"(DownloadEvent { download_id: "id", url: "u", download_location: "/d/f", size_in_bytes: 5000000123, error: "say \"no\"\n" })");
  EXPECT_EQ(write_download_status_file_result({}), R"({"content":"","exists":false,"errorKind":null})");
  EXPECT_EQ(write_file_error_kind(FileErrorKind::StaleNetworkFileHandle), "\"StaleNetworkFileHandle\"");
  EXPECT_EQ(write_ovx_config_write_error_event({"denied", "~/.ovx/config"}), R"({"error":"denied","path":"~/.ovx/config"})");
  EXPECT_EQ(write_locale_changed_event({"pt-BR"}), R"({"locale":"pt-BR"})");
}

}  // namespace
}  // namespace zarn::commands
