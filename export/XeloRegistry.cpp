#include "export/XeloRegistry.h"

#include <atomic>
#include <exception>

#include "common/uCrashDump.h"

namespace {
// The protocol family keeps nothing across instances, so its hook for the
// release of the last live instance has nothing to do.
void LastInstanceDone() {}

std::atomic<bool> gRegistryAlive{false};

// The instances this thread is inside a call of, innermost last (a host
// callback may call into another instance, or into the same one). Plain
// data on purpose: a thread-local object with a destructor would make the
// C++ runtime hold the library loaded until the thread ends, so that the
// host's FreeLibrary would no longer unload it.
constexpr int kInsideKept = 16;
thread_local const TXelodevice* tInside[kInsideKept];
thread_local int tInsideDepth = 0;  // may exceed kInsideKept; deeper calls are not kept

void EnterOnThisThread(const TXelodevice* device) {
  if (tInsideDepth < kInsideKept) tInside[tInsideDepth] = device;
  ++tInsideDepth;
}

void LeaveOnThisThread(const TXelodevice* device) {
  if (tInsideDepth > kInsideKept) {
    --tInsideDepth;
    return;
  }
  for (int i = tInsideDepth - 1; i >= 0; --i) {
    if (tInside[i] == device) {
      for (int j = i; j + 1 < tInsideDepth; ++j) tInside[j] = tInside[j + 1];
      --tInsideDepth;
      return;
    }
  }
}

// True when this thread is inside a call of the instance, or nested too deep
// to tell (then a release does not wait: the last call holding the instance
// destroys it, which is safe either way).
bool InsideOnThisThread(const TXelodevice* device) {
  if (tInsideDepth > kInsideKept) return true;
  for (int i = 0; i < tInsideDepth; ++i)
    if (tInside[i] == device) return true;
  return false;
}
}  // namespace

TInstanceCall::TInstanceCall(TInstanceRegistry* registry, std::shared_ptr<TXelodevice> device)
    : registry_(registry), device_(std::move(device)) {
  if (device_) EnterOnThisThread(device_.get());
}

TInstanceCall::TInstanceCall(TInstanceCall&& other) noexcept
    : registry_(other.registry_), device_(std::move(other.device_)) {
  other.registry_ = nullptr;
}

TInstanceCall& TInstanceCall::operator=(TInstanceCall&& other) noexcept {
  if (this != &other) {
    TInstanceCall gone(std::move(*this));
    registry_ = other.registry_;
    device_ = std::move(other.device_);
    other.registry_ = nullptr;
  }
  return *this;
}

TInstanceCall::~TInstanceCall() {
  if (!device_) return;
  LeaveOnThisThread(device_.get());
  registry_->Leave(device_);
}

void TInstanceRegistry::Leave(std::shared_ptr<TXelodevice>& device) {
  std::shared_ptr<TXelodevice> last;
  {
    // The count changes under the lock, so a release waiting for it sees
    // every use of the instance before it.
    std::lock_guard<std::mutex> guard(lock_);
    if (device.use_count() == 1)
      last = std::move(device);  // released from inside this call: destroyed below
    else
      device.reset();
  }
  left_.notify_all();
  last.reset();
}

TInstanceRegistry::~TInstanceRegistry() {
  gRegistryAlive = false;
  FreeOnFinal();
}

int TInstanceRegistry::FindSlot(int32_t number) const {
  for (size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i] && slots_[i]->Number() == number) return static_cast<int>(i);
  return -1;
}

TInstanceCall TInstanceRegistry::Enter(int32_t number) {
  std::lock_guard<std::mutex> guard(lock_);
  const int slot = FindSlot(number);
  if (slot < 0) return {};
  return TInstanceCall(this, slots_[static_cast<size_t>(slot)]);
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
  std::shared_ptr<TXelodevice> taken;
  {
    std::unique_lock<std::mutex> guard(lock_);
    size_t live = 0;
    for (const auto& slot : slots_)
      if (slot) ++live;
    const int index = FindSlot(number);
    if (index < 0) return false;
    if (live == 1) LastInstanceDone();
    taken = std::move(slots_[static_cast<size_t>(index)]);
    // A call this thread is inside ends after this returns; that call
    // destroys the instance when it leaves.
    if (InsideOnThisThread(taken.get())) return true;
    left_.wait(guard, [&] { return taken.use_count() == 1; });
  }
  taken.reset();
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
