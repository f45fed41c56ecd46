// docs/documents.md held to the JSON mapper: every field the mapper accepts
// is on the page, and every JSON name and value the page gives is one the
// mapper knows. The mapper's side is its JSON Schema, made from the same
// tables as the mapping.
//
// How the page gives JSON: in its tables, the column whose head begins with
// "JSON". A field is a backticked JSON Pointer from the document's root
// (`/operator/name`, N for any index) or, where the column's head holds a
// pointer ending in "…" (`/items/N/…`), a backticked name below it
// (`quantity`, `marking/code`). A backticked JSON text (`"sale"`) is a value:
// one the fields of its cell take, or a document kind; in a column whose
// head names a field without "…" (JSON `vat`) the cells are values of it.
// Other backticked text (XML names, `true`, patterns) is not checked.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hostkit/hkJsonDocument.h"
#include "support/Files.h"

namespace {

using hostkit::JsonDocumentSchema;
using hostkit::TJsonKind;
using nlohmann::json;

const TJsonKind kKinds[] = {TJsonKind::Fiscal, TJsonKind::Unfiscal, TJsonKind::Program};

struct TKnown {
  std::set<std::string> Values;  // a choice's names
  bool Leaf = false;             // a value, or a list of printing lines: the page must name it
};
using TFields = std::map<std::string, TKnown>;

// Every pointer of the schema, "N" for an array's items. The printing lines
// are one element wherever they go (a non-fiscal document's lines, a
// receipt's header and footer, an item's text): below a non-fiscal
// document's /lines only, elsewhere a list of them is one field.
void Walk(const json& s, const std::string& at, const json& line, TFields& out) {
  if (s.contains("oneOf")) {
    for (const json& v : s["oneOf"]) Walk(v, at, line, out);
    return;
  }
  if (s.contains("enum"))
    for (const json& v : s["enum"]) out[at].Values.insert(v.get<std::string>());
  const std::string type = s.value("type", "");
  if (type == "array") {
    if (s["items"] == line && at != "/lines") {
      out[at].Leaf = true;
      return;
    }
    return Walk(s["items"], at + "/N", line, out);
  }
  if (type == "object") {
    for (const auto& [name, field] : s["properties"].items()) {
      out[at + "/" + name];
      Walk(field, at + "/" + name, line, out);
    }
    return;
  }
  if (!at.empty()) out[at].Leaf = true;
}

TFields FieldsOf(TJsonKind kind) {
  const json line = JsonDocumentSchema(TJsonKind::Unfiscal)["properties"]["lines"]["items"];
  TFields out;
  Walk(JsonDocumentSchema(kind), "", line, out);
  return out;
}

// What the page says, table by table.
struct TCell {
  std::string Section;  // the "## " heading it is under
  std::string Where;    // the page's line, for messages
  std::vector<std::string> Names;
  std::vector<std::string> Values;
  std::string ValueOf;  // the column's field, in a column of values
};

std::vector<std::string> Backticked(const std::string& text) {
  std::vector<std::string> out;
  static const std::regex tick("`([^`]+)`");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), tick); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::stringstream in(row.substr(1));
  for (std::string c; std::getline(in, c, '|');) cells.push_back(c);
  return cells;
}

// The JSON cells of the page's tables.
std::vector<TCell> JsonCells(const std::string& page) {
  static const std::regex name(R"(/?[a-z][a-z0-9_]*(/(N|[a-z][a-z0-9_]*))*)");
  std::vector<TCell> out;
  std::string section, base, valueOf;
  int column = -1;
  bool inTable = false, head = false;
  std::stringstream lines(page);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    if (line.rfind("## ", 0) == 0) section = line.substr(3);
    if (line.rfind("|", 0) != 0) {
      inTable = false;
      continue;
    }
    head = !inTable;
    inTable = true;
    const std::vector<std::string> cells = Cells(line);
    if (head) {
      column = -1;
      for (size_t i = 0; i < cells.size() && column < 0; ++i)
        if (cells[i].find_first_not_of(' ') != std::string::npos &&
            cells[i].compare(cells[i].find_first_not_of(' '), 4, "JSON") == 0) {
          column = static_cast<int>(i);
          base.clear();
          valueOf.clear();
          for (const std::string& t : Backticked(cells[i])) {
            const size_t dots = t.find("…");
            if (dots != std::string::npos && base.empty()) base = t.substr(0, dots);
            if (dots == std::string::npos && base.empty() && valueOf.empty()) valueOf = t;
          }
        }
      continue;
    }
    if (column < 0 || static_cast<size_t>(column) >= cells.size() || line.rfind("|---", 0) == 0) continue;
    TCell cell;
    cell.Section = section;
    cell.Where = "docs/documents.md:" + std::to_string(number) + ": " + cells[static_cast<size_t>(column)];
    cell.ValueOf = valueOf;
    for (const std::string& t : Backticked(cells[static_cast<size_t>(column)])) {
      if (t[0] == '"') {
        cell.Values.push_back(json::parse(t, nullptr, false).is_string() ? json::parse(t).get<std::string>() : t);
      } else if (t != "true" && t != "false" && std::regex_match(t, name)) {
        cell.Names.push_back(t[0] == '/' || base.empty() ? t : base + t);
      }
    }
    out.push_back(cell);
  }
  return out;
}

// The kinds whose fields a section's tables give: the tables after the
// three documents serve them all.
std::vector<TJsonKind> KindsOf(const std::string& section) {
  if (section == "Fiscal document") return {TJsonKind::Fiscal};
  if (section == "Non-fiscal document") return {TJsonKind::Unfiscal};
  if (section == "Programming document") return {TJsonKind::Program};
  return {std::begin(kKinds), std::end(kKinds)};
}

const char* KindName(TJsonKind k) {
  return k == TJsonKind::Fiscal ? "fiscal" : k == TJsonKind::Unfiscal ? "non-fiscal" : "programming";
}

TEST(JsonDocumentPage, NamesEveryFieldOfTheMapperAndNoOther) {
  const std::string page = support::ReadFile(XELO_TEST_DATA_DIR "/docs/documents.md");
  ASSERT_FALSE(page.empty());
  std::map<TJsonKind, TFields> fields;
  for (TJsonKind k : kKinds) fields[k] = FieldsOf(k);
  ASSERT_TRUE(fields[TJsonKind::Fiscal].count("/items/N/marking/code"));  // the walk sees into the tables
  std::map<TJsonKind, std::set<std::string>> named;
  const std::vector<TCell> cells = JsonCells(page);
  ASSERT_GT(cells.size(), 50u);
  for (const TCell& c : cells) {
    SCOPED_TRACE(c.Where);
    std::set<std::string> allowed;
    for (TJsonKind k : KindsOf(c.Section))
      if (fields[k].count("/type"))
        for (const auto& v : fields[k]["/type"].Values) allowed.insert(v);  // a cell may name the kinds it is for
    for (const std::string& n : c.Names) {
      bool known = false;
      for (TJsonKind k : KindsOf(c.Section)) {
        const auto it = fields[k].find(n);
        if (it == fields[k].end()) continue;
        known = true;
        named[k].insert(n);
        allowed.insert(it->second.Values.begin(), it->second.Values.end());
      }
      EXPECT_TRUE(known) << n << " is not a field of the JSON form";
    }
    if (c.Names.empty() && !c.ValueOf.empty()) {
      bool known = false;
      for (TJsonKind k : KindsOf(c.Section))
        for (const auto& [pointer, f] : fields[k]) {
          const bool same = c.ValueOf[0] == '/' ? pointer == c.ValueOf
                                                : pointer.size() > c.ValueOf.size() &&
                                                      pointer.compare(pointer.size() - c.ValueOf.size() - 1,
                                                                      std::string::npos, "/" + c.ValueOf) == 0;
          if (!same) continue;
          known = true;
          allowed.insert(f.Values.begin(), f.Values.end());
        }
      EXPECT_TRUE(known) << c.ValueOf << " heads a column of values and is not a field";
    }
    for (const std::string& v : c.Values)
      EXPECT_TRUE(allowed.count(v)) << "\"" << v << "\" is not a value of the fields of its cell";
  }
  for (TJsonKind k : kKinds)
    for (const auto& [pointer, f] : fields[k])
      if (f.Leaf) {
        EXPECT_TRUE(named[k].count(pointer))
            << pointer << " (" << KindName(k) << ") is a field of the JSON form the page does not give";
      }
}

}  // namespace
