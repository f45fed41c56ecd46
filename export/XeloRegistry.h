#pragma once
// The driver instances of one loaded library, by the host's instance number.
// Slots are never removed: a released instance empties its slot and a new one
// takes the first empty slot, so the array grows only when all are in use.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "fpCommon/deviceobject/ufpDevice_.h"

class TInstanceRegistry;

// Keeps an instance alive for one exported call. XeloDone of the instance on
// another thread waits until every call holding one has ended, so an
// instance is never destroyed under a call that is still using it.
class TInstanceCall {
 public:
  TInstanceCall() = default;
  ~TInstanceCall();
  TInstanceCall(const TInstanceCall&) = delete;
  TInstanceCall& operator=(const TInstanceCall&) = delete;
  TInstanceCall(TInstanceCall&& other) noexcept;
  TInstanceCall& operator=(TInstanceCall&& other) noexcept;

  TXelodevice* get() const { return device_.get(); }
  explicit operator bool() const { return device_ != nullptr; }

 private:
  friend class TInstanceRegistry;
  TInstanceCall(TInstanceRegistry* registry, std::shared_ptr<TXelodevice> device);
  TInstanceRegistry* registry_ = nullptr;
  std::shared_ptr<TXelodevice> device_;
};

class TInstanceRegistry {
 public:
  TInstanceRegistry() = default;
  // Destroys every instance still registered (library unload).
  ~TInstanceRegistry();
  TInstanceRegistry(const TInstanceRegistry&) = delete;
  TInstanceRegistry& operator=(const TInstanceRegistry&) = delete;

  // The instance with this number, held for the length of a call; empty
  // when there is none.
  TInstanceCall Enter(int32_t number);
  // The instance with this number, or null (tests: no call is held).
  TXelodevice* Find(int32_t number);
  // Places the device in the first empty slot, else in a new one at the end.
  void Register(std::unique_ptr<TXelodevice> device);
  // Empties the slot of this number at once (later calls find no instance),
  // waits for the calls still inside the instance on other threads, then
  // destroys it; false when there is none. Called from inside a call on the
  // same instance (a host callback), it leaves the destruction to the end of
  // that call instead of waiting for itself.
  bool Release(int32_t number);
  // Destroys every instance, slot by slot, without the last-instance hook.
  void FreeOnFinal();

  // Slot index of the number, or -1 (tests of slot reuse).
  int SlotOf(int32_t number);
  size_t SlotCount();

 private:
  friend class TInstanceCall;
  void Leave(std::shared_ptr<TXelodevice>& device);
  int FindSlot(int32_t number) const;  // lock held
  std::mutex lock_;
  // Signalled whenever a call lets go of its instance.
  std::condition_variable left_;
  std::vector<std::shared_ptr<TXelodevice>> slots_;
};

// The registry of this loaded library.
TInstanceRegistry& InstanceRegistry();
