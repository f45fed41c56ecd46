#include "export/XeloRegistry.h"

#include <atomic>
#include <exception>

#include "common/uStack32.h"

namespace {
// The protocol family keeps nothing across instances, so its hook for the
// release of the last live instance has nothing to do.
void LastInstanceDone() {}

std::atomic<bool> gRegistryAlive{false};
}  // namespace

TInstanceRegistry::~TInstanceRegistry() {
  gRegistryAlive = false;
  FreeOnFinal();
}

int TInstanceRegistry::FindSlot(int32_t number) const {
  for (size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i] && slots_[i]->Number() == number) return static_cast<int>(i);
  return -1;
}

TXelodevice* TInstanceRegistry::Find(int32_t number) {
  std::lock_guard<std::mutex> guard(lock_);
  const int slot = FindSlot(number);
  return slot < 0 ? nullptr : slots_[static_cast<size_t>(slot)].get();
}

void TInstanceRegistry::Register(std::unique_ptr<TXelodevice> device) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& slot : slots_) {
    if (!slot) {
      slot = std::move(device);
      return;
    }
  }
  slots_.push_back(std::move(device));
}

bool TInstanceRegistry::Release(int32_t number) {
  std::lock_guard<std::mutex> guard(lock_);
  size_t live = 0;
  for (const auto& slot : slots_)
    if (slot) ++live;
  const int index = FindSlot(number);
  if (index < 0) return false;
  if (live == 1) LastInstanceDone();
  slots_[static_cast<size_t>(index)].reset();
  return true;
}

void TInstanceRegistry::FreeOnFinal() {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& slot : slots_) {
    try {
      slot.reset();
    } catch (...) {
      // Raising out of the library's finalization would end the host
      // process; the failure is dumped and the next instance still freed.
      DumpException(nullptr, "FreeOnFinal");
    }
  }
}

int TInstanceRegistry::SlotOf(int32_t number) {
  std::lock_guard<std::mutex> guard(lock_);
  return FindSlot(number);
}

size_t TInstanceRegistry::SlotCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return slots_.size();
}

TInstanceRegistry& InstanceRegistry() {
  static TInstanceRegistry registry;
  gRegistryAlive = true;
  return registry;
}

namespace {
// Library unload. In a shared library this runs before the library's static
// objects are destroyed, so the instances still find everything they use; the
// registry's own destructor covers hosts where the order is the other way.
__attribute__((destructor)) void FreeInstancesOnUnload() {
  if (gRegistryAlive) InstanceRegistry().FreeOnFinal();
}

// The registry and its lock exist from library load on.
const bool gRegistryCreated = (InstanceRegistry(), true);
}  // namespace
