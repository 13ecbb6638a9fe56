// Loading a set from "templates/**/*": selection order, skipped entries, read and parse failures.
#include "tmpl/load.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "tmpl_support.hpp"

namespace gatehouse::tmpl {
namespace {

namespace fs = std::filesystem;
// The tests show this picking entries exactly two levels down: templates/a/x is selected,
// templates/base.tmpl is not, and templates/a/b is taken as an entry to read even when it is a
// directory.
constexpr std::string_view Pattern = "templates/**/*";

// Each test runs in a fresh empty working directory of its own.
class Loading : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place, so it needs a writable string rather than a literal. The
  // pattern is relative, so moving the whole process into the new directory is what points the
  // loader at this test's files.
  void SetUp() override {
    previous_ = fs::current_path();
    std::string tmpl = (fs::temp_directory_path() / "gatehouse-load-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    fs::current_path(root_);
  }
  void TearDown() override {
    // The process has to leave root_ before it is deleted, or the next SetUp would ask for a
    // current directory that no longer exists.
    fs::current_path(previous_);
    fs::remove_all(root_);
  }

  // An existing file is overwritten, which lets a test change content between two loads. Binary
  // mode keeps CR and LF as given, and the temporary stream closes at the end of the statement, so
  // the bytes are written before any load.
  static void file(const std::string& path, std::string_view text) {
    // A bare name such as "templates" has no parent path, so there is no directory to create for
    // it.
    if (fs::path(path).has_parent_path()) fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static void dir(const std::string& path) { fs::create_directories(path); }
  // The target is stored as written and resolved from the link's own directory, so "../real" in
  // templates/linked means real beside templates.
  static void link(const std::string& target, const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    fs::create_symlink(target, path);
  }

  static std::string loadError() {
    auto loaded = loadPattern(Pattern);
    return loaded ? "(loaded)" : loaded.error().message;
  }
  // The check is EXPECT rather than ASSERT because a fatal assertion can only be used in a
  // function returning void; a failed load therefore yields an empty list.
  static std::vector<std::string> loadedNames() {
    auto loaded = loadPattern(Pattern);
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().message);
    return loaded ? (*loaded)->names() : std::vector<std::string>{};
  }
  // Loads from disk on each call and executes with nil data. Failures of either step come back as
  // text starting "E: ", so one comparison covers output and errors.
  static std::string render(std::string_view name) {
    auto loaded = loadPattern(Pattern);
    if (!loaded) return "E: " + loaded.error().message;
    testing::StringSink sink;
    auto executed = (*loaded)->execute(name, Value(), sink);
    return executed ? sink.text : "E: " + executed.error().message;
  }

 private:
  fs::path previous_;
  fs::path root_;
};

TEST_F(Loading, NothingSelected) {
  const std::string noFiles = "template: pattern matches no files: `templates/**/*`";
  EXPECT_EQ(loadError(), noFiles);  // no templates directory at all
  file("templates/base.tmpl", "x");  // files directly in templates are never selected
  dir("templates/empty");
  EXPECT_EQ(loadError(), noFiles);
  // The directory must go first, because the next step creates a plain file of the same name.
  fs::remove_all("templates");
  file("templates", "not a directory");
  EXPECT_EQ(loadError(), noFiles);
}

// Directory names are compared before entry names. As whole paths templates/a-b/x would come
// first, since '-' (0x2D) sorts below '/' (0x2F), but as names "a" precedes "a-b".
TEST_F(Loading, SelectionOrderIsByLevelNotByPath) {
  file("templates/a-b/x", "2");
  file("templates/a/x", "1");
  file("templates/a/.x.tmpl.swp", "hidden");
  file("templates/B/z", "upper case sorts first");
  file("templates/base.tmpl", "ignored");
  EXPECT_EQ(selectFiles(Pattern), (std::vector<std::string>{"templates/B/z", "templates/a/.x.tmpl.swp", "templates/a/x",
                                                             "templates/a-b/x"}));
  EXPECT_EQ(render("x"), "2");  // templates/a-b/x is read after templates/a/x
  // Both x files share one base name and so give one entry. The empty name is listed by the set
  // although no file supplies it.
  EXPECT_EQ(loadedNames(), (std::vector<std::string>{"", ".x.tmpl.swp", "x", "z"}));
}

TEST_F(Loading, LoginDefinitionInAFileOfItsOwn) {
  file("templates/authentication/login.tmpl", "\n{{define \"authentication/login.tmpl\"}}<p>{{.orgURL}}</p>{{end}}\n");
  EXPECT_EQ(loadedNames(), (std::vector<std::string>{"", "authentication/login.tmpl", "login.tmpl"}));
  // The file's own body is what surrounds the define: one newline before it and one after.
  EXPECT_EQ(render("login.tmpl"), "\n\n");
  EXPECT_EQ(render("authentication/login.tmpl"), "<p></p>");
}

TEST_F(Loading, BetweenFilesLaterReplacesUnlessEmpty) {
  file("templates/a/x.tmpl", "first");
  file("templates/b/x.tmpl", "second");
  file("templates/a/1.tmpl", "{{define \"d\"}}one{{end}}");
  file("templates/b/2.tmpl", "{{define \"d\"}}two{{end}}");
  file("templates/c/x.tmpl", "  {{/* nothing */}}\n");
  file("templates/c/empty.tmpl", "");
  // templates/c/x.tmpl is read last but holds only white space and a comment, so "second" stays.
  EXPECT_EQ(render("x.tmpl"), "second");
  EXPECT_EQ(render("d"), "two");
  // An empty file with no rival is still defined under its base name.
  EXPECT_EQ(render("empty.tmpl"), "");
}

TEST_F(Loading, LinksAndOddEntries) {
  file("real/x.tmpl", "via link");
  link("../real", "templates/linked");   // a first-level link to a directory is followed
  link("../nowhere", "templates/dangling");  // a dangling first-level link is skipped
  file("templates/plain-file", "skipped");
  EXPECT_EQ(render("x.tmpl"), "via link");
  link("../../missing", "templates/z/gone");  // a dangling second-level entry fails to open
  EXPECT_EQ(loadError(), "open templates/z/gone: no such file or directory");
}

TEST_F(Loading, SecondLevelDirectoryFailsToRead) {
  file("templates/a/b/c.tmpl", "deep");
  file("templates/z/bad.tmpl", "{{if}}");  // never reached: the first failure ends loading
  // Opening a directory for reading succeeds and only the read fails, hence "read" and not "open"
  // in the message.
  EXPECT_EQ(loadError(), "read templates/a/b: is a directory");
}

// A second-level entry that exists but cannot be opened reports the system's reason.
TEST_F(Loading, UnopenableEntry) {
  dir("templates/a");
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "templates/a/sock");
  // Binding creates the socket's entry in the file system; opening that path as a file then fails.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(loadError(), "open templates/a/sock: no such device or address");
  ::close(fd);
}

TEST_F(Loading, UnreadableEntries) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  file("templates/a/secret.tmpl", "x");
  fs::permissions("templates/a/secret.tmpl", fs::perms::none);
  EXPECT_EQ(loadError(), "open templates/a/secret.tmpl: permission denied");
  fs::permissions("templates/a/secret.tmpl", fs::perms::owner_all);
  // The name sorts before "a", so the locked directory is met first and must not end the loading.
  dir("templates/0-locked");
  fs::permissions("templates/0-locked", fs::perms::none);  // an unopenable first-level directory is skipped
  EXPECT_EQ(render("secret.tmpl"), "x");
  // Permissions are given back so that TearDown can open the directory while removing the tree.
  fs::permissions("templates/0-locked", fs::perms::owner_all);
}

TEST_F(Loading, ParseErrorsNameTheBaseName) {
  file("templates/a/.x.tmpl.swp", "ok\n{{if}}");
  EXPECT_EQ(loadError(), "template: .x.tmpl.swp:2: missing value for if");
  // This file sorts before login.tmpl and would go on failing first.
  fs::remove("templates/a/.x.tmpl.swp");
  file("templates/a/login.tmpl", "{{define \"l\"}}1{{end}}\n{{define \"l\"}}2{{end}}");
  EXPECT_EQ(loadError(), "template: login.tmpl:2: template: multiple definition of template \"l\"");
}

TEST_F(Loading, ReadsTheDiskAgainEachTime) {
  file("templates/a/x.tmpl", "one");
  EXPECT_EQ(render("x.tmpl"), "one");
  file("templates/a/x.tmpl", "two");
  EXPECT_EQ(render("x.tmpl"), "two");
  fs::remove_all("templates");
  EXPECT_EQ(render("x.tmpl"), "E: template: pattern matches no files: `templates/**/*`");
}

TEST_F(Loading, BytesAreTakenUnchanged) {
  // A UTF-8 byte order mark, a byte that is not valid UTF-8 and a CRLF all have to survive to the
  // output.
  std::string bytes = "\xEF\xBB\xBF\xFF\r\n";
  bytes += std::string(200000, 'a');  // larger than one read
  file("templates/a/raw.tmpl", bytes);
  EXPECT_EQ(render("raw.tmpl"), bytes);
}

}  // namespace
}  // namespace gatehouse::tmpl
