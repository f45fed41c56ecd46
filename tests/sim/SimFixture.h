// A started simulator and a client on its device, for the simulator's tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "SimClient.h"
#include "sim/Simulator.h"

namespace simtest {

class SimTest : public ::testing::Test {
 protected:
  // Tests adjust Config before calling Boot (SetUp boots with the defaults otherwise).
  sim::TConfig Config;
  std::unique_ptr<sim::TSimulator> Sim;
  std::unique_ptr<TClient> Client;

  void Boot() {
    Client.reset();
    if (Sim) Sim->Stop();
    Sim = std::make_unique<sim::TSimulator>(Config);
    std::string error;
    ASSERT_TRUE(Sim->Start(&error)) << error;
    Client = std::make_unique<TClient>(Sim->DevicePath());
    ASSERT_TRUE(Client->Ok());
  }

  void TearDown() override {
    Client.reset();
    if (Sim) Sim->Stop();
  }

  // Work begun and a shift open, as a register is during the day.
  void OpenDay() {
    Client->BeginWorkNow();
    ASSERT_EQ(Client->Call(0x23, {"Cashier"}).Error, 0);
  }

  // Sends a sale: items (name, quantity, price), then payments (type, amount).
  void Sale(const std::vector<std::tuple<std::string, std::string, std::string>>& items,
            const std::vector<std::pair<std::string, std::string>>& payments) {
    ASSERT_EQ(Client->Call(0x30, {"2", "1", "Cashier", "1", "0"}).Error, 0);
    int n = 0;
    for (const auto& [name, qty, price] : items)
      ASSERT_EQ(
          Client->Call(0x42, {name, "", qty, price, "1", std::to_string(++n), "1", "0", "0", "0", "4", "1"}).Error, 0);
    ASSERT_EQ(Client->Call(0x44).Error, 0);
    for (const auto& [type, amount] : payments) ASSERT_EQ(Client->Call(0x47, {type, amount, ""}).Error, 0);
  }
};

}  // namespace simtest
