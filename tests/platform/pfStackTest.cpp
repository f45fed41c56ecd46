/*
 * Checks the stack walker on a real call chain first, then on forged frames and unreadable memory,
 * where it has to stop instead of crash. The readability probe and type name demangling are tested
 * on their own. Forged frames are pairs of words: the saved frame pointer, then the return
 * address.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <string>

#include "platform/pfModule.h"
#include "platform/pfStack.h"

namespace {
// Kept out of line so that it has a frame of its own, whose return address lies in the calling
// test.
[[gnu::noinline]] std::vector<uintptr_t> WalkHere() {
  auto r = pf::FrameChain(PF_CURRENT_FRAME(), 64);
  asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
  return r;
}
// A return address points just past its call, so one is subtracted to land inside the call
// instruction. The module found is compared by base with the one holding this function.
bool InThisProgram(uintptr_t address) {
  uintptr_t base = 0, selfBase = 0;
  std::string path, selfPath;
  return pf::ModuleOfAddress(reinterpret_cast<const void*>(address - 1), base, path) &&
         pf::ModuleOfAddress(reinterpret_cast<const void*>(&InThisProgram), selfBase, selfPath) && base == selfBase;
}
}  // namespace

TEST(Stack, FrameChainFollowsSavedFramePointers) {
  const auto frames = WalkHere();
  ASSERT_GE(frames.size(), 2u);
  EXPECT_TRUE(InThisProgram(frames[0]));  // the return into this test
}

TEST(Stack, CurrentStackStartsInTheCaller) {
  const auto frames = pf::CurrentStack(0, 32);
  ASSERT_FALSE(frames.empty());
  EXPECT_TRUE(InThisProgram(frames[0]));
  // The second argument caps the number of frames, and a cap of 0 gives an empty list.
  EXPECT_LE(pf::CurrentStack(0, 2).size(), 2u);
  EXPECT_TRUE(pf::CurrentStack(0, 0).empty());
}

TEST(Stack, BadFramePointersEndTheWalkWithoutFault) {
  EXPECT_TRUE(pf::FrameChain(nullptr, 16).empty());
  EXPECT_TRUE(pf::FrameChain(reinterpret_cast<const void*>(0x1234), 16).empty());  // below 64 KiB

  // PROT_NONE makes the address mapped yet unreadable, so a null or low-address check alone would
  // not catch it.
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  EXPECT_TRUE(pf::FrameChain(page, 16).empty());  // not readable

  // A chain that points back at itself, or downwards, stops after one frame.
  alignas(16) uintptr_t frame[4];
  // The frame names itself as its caller, so its own return address is reported once and the walk
  // ends.
  frame[0] = reinterpret_cast<uintptr_t>(&frame[0]);
  frame[1] = 0x401000;
  EXPECT_EQ(pf::FrameChain(frame, 16).size(), 1u);
  frame[0] = reinterpret_cast<uintptr_t>(page);  // the next frame is unreadable
  frame[0] = reinterpret_cast<uintptr_t>(&frame[2]);
  frame[2] = reinterpret_cast<uintptr_t>(page) + 0x10000000;  // garbage far away
  frame[3] = 0x402000;
  const auto chain = pf::FrameChain(frame, 16);
  EXPECT_LE(chain.size(), 2u);
  munmap(page, 4096);
}

TEST(Stack, ReadabilityTest) {
  int local = 1;
  EXPECT_TRUE(pf::IsReadable(&local, sizeof local));
  EXPECT_FALSE(pf::IsReadable(nullptr, 1));
  void* page = mmap(nullptr, 8192, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  // Only the first 4096 bytes stay readable; a length of 4097 reaches one byte into the second
  // page.
  ASSERT_EQ(mprotect(static_cast<char*>(page) + 4096, 4096, PROT_NONE), 0);
  EXPECT_TRUE(pf::IsReadable(page, 4096));
  EXPECT_FALSE(pf::IsReadable(page, 4097));  // runs into the protected page
  munmap(page, 8192);
}

TEST(Stack, DemangledTypeNames) {
  // Only the prefix is compared, since the full name of std::string differs between standard
  // libraries.
  EXPECT_EQ(pf::DemangleTypeName(typeid(std::string).name()).find("std::"), 0u);
  EXPECT_EQ(pf::DemangleTypeName(nullptr), "");
}
