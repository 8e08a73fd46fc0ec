/*
 * Checks the checksum list in both directions: lines are read in each accepted form, bad lines are
 * reported by number, and written lines read back to the same name. The path cases work on names
 * alone and need no files on disk. The digest of one short text serves throughout, so the cases
 * differ in form, name and position.
 */
#include "checksum_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarnwell/crypto/hash.hpp"

namespace tarnwell::cli::checksums {
namespace {

// SHA-256 of "abc", in both cases.
constexpr std::string_view k_abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr std::string_view k_abc_upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";

// Hashing the text here, and not parsing the constant, gives the parser's digest something
// independent to be compared with.
Digest abc() {
  const std::string text = "abc";
  return crypto::hash::sha256_bytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(ChecksumList, ReadsEveryFormSha256sumWrites) {
  const std::string hex(k_abc);
  // The name "odd) = (name)" holds the closing mark itself, so it reads correctly only if the last
  // mark is the one that counts. The escaped cases cover both forms.
  const struct {
    std::string line;
    std::string name;
  } cases[] = {
      {hex + "  notes.txt", "notes.txt"},
      {hex + " *image.iso", "image.iso"},
      {hex + "  dir/with space", "dir/with space"},
      {std::string(k_abc_upper) + "  upper", "upper"},
      {"SHA256 (tagged name) = " + hex, "tagged name"},
      {"SHA256 (odd) = (name)) = " + hex, "odd) = (name)"},
      {"\\" + hex + "  back\\\\slash\\nline", "back\\slash\nline"},
      {"\\SHA256 (a\\nb) = " + hex, "a\nb"},
  };
  for (const auto& c : cases) {
    const auto listed = parse(c.line + "\n");
    ASSERT_TRUE(listed.has_value()) << c.line << " failed at line " << listed.error();
    ASSERT_EQ(listed->size(), 1U) << c.line;
    EXPECT_EQ(listed->front().name, c.name);
    EXPECT_EQ(listed->front().digest, abc()) << c.line;
  }
  // The last line needs no line feed.
  EXPECT_EQ(parse(hex + "  a\n" + hex + "  b").value().size(), 2U);
}

TEST(ChecksumList, NamesTheFirstLineInNeitherForm) {
  const std::string hex(k_abc);
  const struct {
    std::string text;
    std::size_t line;
  } cases[] = {
      {"\n", 1},
      {hex + "  a\n\n", 2},
      {hex + "  a\n" + hex.substr(1) + "  short\n", 2},
      {hex + "\n", 1},
      {hex + "  \n", 1},
      {hex + "\tname\n", 1},
      {hex.substr(0, 63) + "g  name\n", 1},
      {"SHA256 (name) = " + hex.substr(2) + "\n", 1},
      {"SHA512 (name) = " + hex + "\n", 1},
      {"SHA256 () = " + hex + "\n", 1},
      {"\\" + hex + "  bad\\tescape\n", 1},
      {"\\" + hex + "  trailing\\\n", 1},
      {"# a comment\n", 1},
  };
  for (const auto& c : cases) {
    const auto listed = parse(c.text);
    ASSERT_FALSE(listed.has_value()) << c.text;
    EXPECT_EQ(listed.error(), c.line) << c.text;
  }
}

TEST(ChecksumList, WritesLinesThatReadBackToTheSameName) {
  EXPECT_EQ(line(abc(), "notes.txt"), std::string(k_abc) + "  notes.txt\n");
  EXPECT_EQ(line(abc(), "a\\b\nc"), "\\" + std::string(k_abc) + "  a\\\\b\\nc\n");
  // The last two names look like syntax. "*star" follows two spaces, so its asterisk belongs to
  // the name, and "SHA256 (x) = y" comes after the digest, so the line is still read as the plain
  // form.
  for (const std::string name : {"plain", "with space", "back\\slash", "line\nfeed", "*star", "SHA256 (x) = y"}) {
    const auto listed = parse(line(abc(), name));
    ASSERT_TRUE(listed.has_value()) << name;
    EXPECT_EQ(listed->front().name, name);
  }
}

TEST(ChecksumList, NamesFilesRelativeToTheListAndOnlyWithinItsDirectory) {
  // Dot-dot parts are resolved before the comparison: /r/../r2/a becomes /r2/a and lies outside
  // /r, while /r/x/../SUMS counts as a list in /r. Relative pairs share the working directory, so
  // their result does not depend on where the test runs.
  const struct {
    std::string list;
    std::string file;
    std::optional<std::string> name;
  } cases[] = {
      {"/r/SUMS", "/r/a.txt", "a.txt"},
      {"/r/SUMS", "/r/sub/../b/c.bin", "b/c.bin"},
      {"/r/x/../SUMS", "/r/d", "d"},
      {"/r/SUMS", "/elsewhere/a", std::nullopt},
      {"/r/SUMS", "/r/../r2/a", std::nullopt},
      {"/r/SUMS", "/r", std::nullopt},
      {"/r/SUMS", "/r/.", std::nullopt},
      {"SUMS", "a.txt", "a.txt"},
      {"rel/SUMS", "rel/sub/a", "sub/a"},
      {"rel/SUMS", "other/a", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listed_name(c.list, c.file), c.name) << c.list << " / " << c.file;
  }
  EXPECT_EQ(listed_path("rel/SUMS", "sub/a"), Path("rel/sub/a"));
  // A list given without a directory yields a path that starts at the current one.
  EXPECT_EQ(listed_path("SUMS", "a"), Path("./a"));
}

}  // namespace
}  // namespace tarnwell::cli::checksums
