// Copies into host memory that cannot be written fail with the system's
// reason instead of a fault, however the memory is laid out, from any
// thread, and leave no descriptor behind.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "HostPages.h"
#include "platform/pfMemory.h"

namespace {

using testmem::THostPages;

// The count includes the "." and ".." entries and the descriptor opendir itself holds, so only the
// difference between two calls means anything. A directory that cannot be opened counts as 0.
size_t OpenDescriptors() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

TEST(HostMemory, WritableMemoryGetsEveryByte) {
  // Beyond a pipe's capacity too: 3 MiB go through in pieces.
  for (size_t size : {size_t{1}, size_t{4095}, size_t{4096}, size_t{65537}, size_t{3} << 20}) {
    std::vector<char> source(size);
    // The pattern repeats after 256 bytes, so a piece landing at a shift that is not a multiple of
    // 256 fails the comparison.
    for (size_t i = 0; i < size; ++i) source[i] = static_cast<char>(i * 7 + 3);
    // One guard byte on each side of the destination: a write before or past the requested range
    // changes an 'x'.
    std::vector<char> target(size + 2, 'x');
    // A successful copy has to clear the text left by an earlier call.
    std::string error = "stale";
    ASSERT_TRUE(pf::CopyToHostMemory(target.data() + 1, source.data(), size, error)) << size << ": " << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(std::memcmp(target.data() + 1, source.data(), size), 0) << size;
    EXPECT_EQ(target.front(), 'x');
    EXPECT_EQ(target.back(), 'x');
  }
  std::string error;
  EXPECT_TRUE(pf::CopyToHostMemory(nullptr, "", 0, error));
}

TEST(HostMemory, UnwritableMemoryFailsWithTheReason) {
  const size_t page = THostPages::PageSize();
  // The largest case copies two pages, so the source is never read past its end.
  const std::string source(3 * page, 'a');
  const struct {
    const char* Name;
    int Protection;
    size_t Pages, Locked;
    // With offset page - 10 and size 100, ten bytes fit in the first page and the other ninety
    // fall on the second, so the copy fails partway.
    size_t Offset;  // of the destination from the first page
    size_t Size;
  } cases[] = {
      {"read-only", PROT_READ, 1, 1, 0, 100},
      {"no access", PROT_NONE, 1, 1, 0, 100},
      {"read-only, one byte", PROT_READ, 1, 1, 10, 1},
      {"writable, then read-only", PROT_READ, 2, 1, page - 10, 100},
      {"writable, then no access", PROT_NONE, 3, 1, 100, 2 * page},
  };
  for (const auto& c : cases) {
    THostPages pages(c.Pages, c.Locked, c.Protection);
    ASSERT_NE(pages.Data(), nullptr) << c.Name;
    std::string error;
    EXPECT_FALSE(pf::CopyToHostMemory(pages.Data() + c.Offset, source.data(), c.Size, error)) << c.Name;
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(error.rfind("Bad address (", 0), 0u) << c.Name << ": " << error;
    // The message names the whole requested size, even when part of the range was writable.
    EXPECT_NE(error.find(std::to_string(c.Size) + " bytes at "), std::string::npos) << c.Name << ": " << error;
  }
  // An address nothing is mapped at.
  std::string error;
  EXPECT_FALSE(pf::CopyToHostMemory(reinterpret_cast<void*>(16), source.data(), 8, error));
  EXPECT_EQ(error.rfind("Bad address", 0), 0u) << error;
}

TEST(HostMemory, FailedCopiesLeaveNoDescriptorsAndTheNextCopyWorks) {
  THostPages locked(1, 1, PROT_READ);
  const std::string source(5000, 'b');
  const size_t before = OpenDescriptors();
  // A single descriptor lost per round would add up to 500 in the final count.
  for (int i = 0; i < 500; ++i) {
    std::string error;
    ASSERT_FALSE(pf::CopyToHostMemory(locked.Data(), source.data(), 100, error));
    std::vector<char> target(source.size());
    ASSERT_TRUE(pf::CopyToHostMemory(target.data(), source.data(), source.size(), error)) << error;
    ASSERT_EQ(std::string(target.begin(), target.end()), source);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(HostMemory, CopiesOnSeveralThreadsKeepTheirOwnBytes) {
  THostPages locked(1, 1, PROT_NONE);
  // Sized before the threads start, so each one's reference stays valid; each writes only its own
  // element and the vector is compared after the joins, so no lock is needed.
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &locked, &failures] {
      // Each thread copies its own letter, 'a' to 'd', so bytes mixed in from another thread's
      // copy show up.
      const std::string source(100000, static_cast<char>('a' + t));
      std::vector<char> target(source.size());
      int& failed = failures[static_cast<size_t>(t)];
      for (int i = 0; i < 50; ++i) {
        std::string error;
        if (!pf::CopyToHostMemory(target.data(), source.data(), source.size(), error)) ++failed;
        if (std::string(target.begin(), target.end()) != source) ++failed;
        if (pf::CopyToHostMemory(locked.Data(), source.data(), 10, error)) ++failed;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
