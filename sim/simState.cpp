/*
 * Works out an open document's money and fills the settings table that a new state starts with.
 * Both sums are recomputed from the item and payment lists on each call, so no stored total has to
 * be kept in step with them. Settings are text keyed by (setting, index).
 */
#include "sim/simState.h"

namespace sim {

int64_t TDocument::Total() const {
  int64_t sum = 0;
  for (const auto& item : Items) sum += item.Sum;
  return sum - Discount + Markup;
}

int64_t TDocument::Paid() const {
  int64_t sum = 0;
  for (const auto& p : Payments) sum += p.Amount;
  return sum;
}

TRegisterState::TRegisterState() {
  // Factory contents of the settings table, as a freshly registered register has them.
  static const char* const kTaxNames[6] = {"НДС 20%", "НДС 10%", "НДС 0%", "БЕЗ НДС", "НДС 20/120", "НДС 10/110"};
  static const char* const kTaxRates[6] = {"20", "10", "0", "0", "20", "10"};
  // Tables 40 and 41 share the index: name i and rate i belong to the same tax.
  for (int i = 0; i < 6; ++i) {
    Settings[{40, i}] = kTaxNames[i];
    Settings[{41, i}] = kTaxRates[i];
  }
  for (int i = 1; i <= 16; ++i) Settings[{50, i}] = "Отдел " + std::to_string(i);
  Settings[{32, 0}] = "НАЛИЧНЫМИ";
  Settings[{32, 1}] = "БЕЗНАЛИЧНЫМИ";
  for (int i = 2; i < 16; ++i) Settings[{32, i}] = "ТИП ОПЛАТЫ " + std::to_string(i);
  Settings[{30, 0}] = "ООО \"Ромашка\"";
  Settings[{30, 1}] = "г. Москва, ул. Тверская, д. 1";
  for (int s : {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 87}) Settings[{s, 0}] = "0";
  Settings[{71, 0}] = "7704358518";
  Settings[{81, 0}] = "ОФД-Я";
  Settings[{82, 0}] = "noreply@example.com";
  Settings[{83, 0}] = "www.nalog.gov.ru";
  Settings[{85, 0}] = "Магазин";
}

std::string SettingText(const TRegisterState& state, int setting, int index) {
  // Uses find because the state is const and a lookup must not add an empty entry.
  auto it = state.Settings.find({setting, index});
  return it == state.Settings.end() ? std::string() : it->second;
}

}  // namespace sim
