// What a vault path may name: always a plain file, never an SQLite URI; never another
// program's database; and for init, never anything that was there before or appeared since.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pty.hpp"
#include "support.hpp"

namespace tarnwell::e2e {
namespace {

namespace fs = std::filesystem;

bool present(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

// Names that SQLite would read as a URI or as a database of its own kind if given the chance:
// each must be a file of that very name in the working directory.
TEST(VaultPath, UriLookingNamesAreOrdinaryFiles) {
  const TempDir dir;
  for (const std::string name : {"file:v.db?mode=memory", "file:w.db?nolock=1", ":memory:"}) {
    SCOPED_TRACE(name);
    const RunOptions in_dir{.stdin_text = k_passphrase_line, .cwd = dir.path()};
    const Result created = run({"--vault", name, "--passphrase-stdin", "init"}, in_dir);
    ASSERT_EQ(created.status, 0) << created.err;
    const std::string vault_id = line_after(created.out, "vault created: ");
    EXPECT_GT(fs::file_size(dir.path(name)), 0U) << "the vault went somewhere other than the named file";
    const Result status = run({"--vault", name, "status"}, RunOptions{.cwd = dir.path()});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(line_after(status.out, "vault: "), vault_id);
  }
  EXPECT_FALSE(present(dir.path("v.db")));
  EXPECT_FALSE(present(dir.path("w.db")));
}

TEST(VaultPath, AnotherProgramsDatabaseIsRefusedAndLeftAlone) {
  const TempDir dir;
  const std::string notes = dir.path("notes.db");
  edit_vault(notes, "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('keep me')");
  const std::string before = read_file(notes);

  const std::string refused =
      "error [StorageFailure]: database error: not a vault: the file holds another program's database\n"
      "  \u2192 Check disk state and retry.\n";
  const std::vector<std::vector<std::string>> commands = {
      {"status"}, {"unlock"}, {"keys", "list", "--locked"}, {"audit", "verify"}, {"health"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command.front());
    const Result r = tarnwell(notes, command, k_passphrase_line);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, refused);
  }
  EXPECT_EQ(tarnwell(notes, {"init"}, k_passphrase_line).err.substr(0, 34), "error [VaultAlreadyInitialised]: O");
  EXPECT_EQ(read_file(notes), before);
  EXPECT_FALSE(present(notes + "-wal"));
  EXPECT_FALSE(present(notes + "-shm"));
}

// init looks at the path before it asks for the passphrase and creates the file after: what
// appears there in between (while the prompt waits) is refused, and neither removed nor
// written through.
TEST(VaultPath, InitNeverTakesOverWhatAppearsAtThePath) {
  const TempDir dir;
  const std::string victim = dir.path("victim");
  write_file(victim, "somebody else's data");
  const struct {
    const char* name;
    bool while_prompting;
    void (*plant)(const std::string& path, const std::string& victim);
  } cases[] = {
      {"a symbolic link to a file, before", false,
       [](const std::string& p, const std::string& v) { fs::create_symlink(v, p); }},
      {"a file, while prompting", true,
       [](const std::string& p, const std::string&) { write_file(p, "appeared meanwhile"); }},
      {"a symbolic link to a file, while prompting", true,
       [](const std::string& p, const std::string& v) { fs::create_symlink(v, p); }},
      {"a dangling symbolic link, while prompting", true,
       [](const std::string& p, const std::string&) { fs::create_symlink(p + ".target", p); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.path("v");
    path += std::to_string(++n);
    if (!c.while_prompting) {
      c.plant(path, victim);
    }
    PtySession session({"--vault", path, "init"});
    if (c.while_prompting) {
      ASSERT_TRUE(session.wait_for("New vault passphrase: "));
      c.plant(path, victim);
      session.type(k_passphrase_line);
      ASSERT_TRUE(session.wait_for("Confirm passphrase: "));
      session.type(k_passphrase_line);
    }
    const Result r = session.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with("error [VaultAlreadyInitialised]: Open the existing vault instead of re-initialising.\n"
                                "  \u2192 Open the existing vault instead of re-initialising.\n"))
        << r.err;
    EXPECT_TRUE(present(path));
    EXPECT_EQ(read_file(victim), "somebody else's data");
    EXPECT_FALSE(present(path + ".target"));
    EXPECT_FALSE(present(path + "-wal"));
    EXPECT_FALSE(present(path + "-shm"));
  }
  EXPECT_EQ(read_file(dir.path("v2")), "appeared meanwhile");
}

}  // namespace
}  // namespace tarnwell::e2e
