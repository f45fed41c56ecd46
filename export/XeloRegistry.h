#pragma once
// The driver instances of one loaded library, by the host's instance number.
// Slots are never removed: a released instance empties its slot and a new one
// takes the first empty slot, so the array grows only when all are in use.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "fpCommon/ufpDevice_.h"

class TInstanceRegistry {
 public:
  TInstanceRegistry() = default;
  // Destroys every instance still registered (library unload).
  ~TInstanceRegistry();
  TInstanceRegistry(const TInstanceRegistry&) = delete;
  TInstanceRegistry& operator=(const TInstanceRegistry&) = delete;

  // The instance with this number, or null. The pointer stays valid until
  // XeloDone for the number (the host does not race the two).
  TXelodevice* Find(int32_t number);
  // Places the device in the first empty slot, else in a new one at the end.
  void Register(std::unique_ptr<TXelodevice> device);
  // Destroys the instance with this number and empties its slot; false when
  // there is none.
  bool Release(int32_t number);
  // Destroys every instance, slot by slot, without the last-instance hook.
  void FreeOnFinal();

  // Slot index of the number, or -1 (tests of slot reuse).
  int SlotOf(int32_t number);
  size_t SlotCount();

 private:
  int FindSlot(int32_t number) const;  // lock held
  std::mutex lock_;
  std::vector<std::unique_ptr<TXelodevice>> slots_;
};

// The registry of this loaded library.
TInstanceRegistry& InstanceRegistry();
