#include "payload_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "vault_access.hpp"

namespace tarnwell::cli {
namespace {

namespace fs = std::filesystem;
using contracts::ErrorCode;

class PayloadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("tarnwell-cli-payload-" + std::to_string(::getpid()));
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // Reads `path` through read_bounded_file_into into a string, counting the resizes.
  std::expected<std::string, contracts::TarnwellError> read_into(const fs::path& path, std::uint64_t limit) {
    std::string out;
    m_resizes = 0;
    auto n = read_bounded_file_into(path, limit, [&](std::size_t size) {
      ++m_resizes;
      out.resize(size);
      return std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size());
    });
    if (!n.has_value()) {
      return std::unexpected(n.error());
    }
    EXPECT_EQ(*n, out.size());
    return out;
  }

  fs::path m_dir;
  int m_resizes = 0;
};

TEST_F(PayloadFileTest, ReadsTheFileIntoTheFramedBufferOnce) {
  const fs::path p = m_dir / "doc.txt";
  std::ofstream(p, std::ios::binary) << "abc";
  const auto payload = read_payload_file(p, contracts::SigningContext::File);
  ASSERT_TRUE(payload.has_value()) << payload.error().message();
  EXPECT_EQ(payload->context(), contracts::SigningContext::File);
  EXPECT_EQ(std::string(payload->bytes().begin(), payload->bytes().end()), "abc");
  EXPECT_EQ(std::string(payload->framed().bytes().begin(), payload->framed().bytes().end()),
            std::string("tarnwell/sig/v1") + '\0' + "file" + '\0' + "abc");

  const auto exact = read_into(p, 3);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(*exact, "abc");
  EXPECT_EQ(m_resizes, 1);  // sized once from the file's length, never again

  const auto over = read_into(p, 2);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), contracts::TarnwellError::make(ErrorCode::PayloadTooLarge,
                                                          p.string() + " exceeds the 2 byte limit for this operation"));
  const auto missing = read_payload_file(m_dir / "absent", contracts::SigningContext::File);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "file I/O: No such file or directory");
}

// The read in the background gives what the read in place gives, and refuses a file that
// cannot be read at all when it starts, not when the payload is asked for.
TEST_F(PayloadFileTest, ReadingInTheBackgroundRefusesAtTheStart) {
  const fs::path p = m_dir / "large.bin";
  std::string data(3 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<char>(i * 7919 >> 5);
  }
  std::ofstream(p, std::ios::binary) << data;
  auto reading = PayloadReading::start(p, contracts::SigningContext::Policy);
  ASSERT_TRUE(reading.has_value()) << reading.error().message();
  fs::remove(p);  // opened already: the read goes on
  const auto payload = reading->payload();
  ASSERT_TRUE(payload.has_value()) << payload.error().message();
  EXPECT_EQ(payload->context(), contracts::SigningContext::Policy);
  EXPECT_TRUE(std::ranges::equal(payload->bytes(), std::span(reinterpret_cast<const std::uint8_t*>(data.data()),
                                                             data.size())));

  const auto missing = PayloadReading::start(m_dir / "absent", contracts::SigningContext::File);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "file I/O: No such file or directory");
}

// A pipe announces no length, so everything in it arrives as growth past the size measured
// on opening: the path a file that grows while it is read takes.
TEST_F(PayloadFileTest, FollowsAGrowingFileUpToTheLimit) {
  // Refused early, the reader closes its end while the writer still has data to give.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  const fs::path fifo = m_dir / "fifo";
  // Contents over many reads, and contents that the first look past the end takes whole.
  struct Case {
    std::size_t size;
    std::uint64_t limit;
  };
  for (const Case c : {Case{200'000, 200'000}, Case{200'000, 199'999}, Case{300, 300}, Case{300, 299}}) {
    const std::uint64_t limit = c.limit;
    std::string data(c.size, 'x');
    for (std::size_t i = 0; i < data.size(); ++i) {
      data[i] = static_cast<char>('a' + i % 23);
    }
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << data; });
    const auto read = read_into(fifo, limit);
    writer.join();
    fs::remove(fifo);
    if (limit == data.size()) {
      ASSERT_TRUE(read.has_value()) << read.error().message();
      EXPECT_EQ(*read, data);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().code(), ErrorCode::PayloadTooLarge);
    }
  }
  std::signal(SIGPIPE, previous);
}

}  // namespace
}  // namespace tarnwell::cli
