// What the compiler cannot check in the header table: that no row hides
// another, and that limits, defaults and keywords fit together.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/simulator/HeaderTable.h"

namespace orx::sim {
namespace {

// The header of a pattern, every optional node written (long forms) or none
// (short forms); a suffix node gets the suffix 7.
std::string Spell(std::string_view pattern, bool full) {
  // The header is built node by node as the pattern is read: brackets mark an optional node, ':'
  // separates nodes, '#' marks a node that takes a suffix, and '*' makes the header a common
  // command.
  std::string header;
  std::string word;
  bool optional = false;
  // Turns the word gathered so far into one node of the header, or drops it when it is optional
  // and the short form is wanted.
  auto flush = [&] {
    if (word.empty()) return;
    const bool suffix = word.back() == '#';
    if (suffix) word.pop_back();
    if (full || !optional) {
      // A ':' goes only between nodes, so nothing is put in front of the first node, nor after the
      // lone '*' of a common command such as "*WAI".
      if (!header.empty() && header != "*") header += ':';
      header += full ? ToUpper(word) : ShortForm(word);
      // Each suffixed node gets the same suffix 7, which the first test then expects ResolveHeader
      // to hand back.
      if (suffix) header += '7';
    }
    word.clear();
  };
  for (const char c : pattern) {
    if (c == '[' || c == ']' || c == ':') {
      flush();
      // An opening bracket makes the following word optional; ']' and ':' make the next word
      // required again.
      optional = c == '[';
    } else if (c == '*') {
      header = "*";
    } else {
      word.push_back(c);
    }
  }
  // The last word has no delimiter after it, so it is flushed here.
  flush();
  return header;
}

// Spells each row in both forms, parses the header and resolves it: an earlier row that also
// matches would be returned instead, which shows up as a wrong index.
TEST(HeaderTable, ReachesEveryRowByItsLongAndItsShortHeader) {
  const auto rows = HeaderRows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (const bool full : {true, false}) {
      const std::string header = Spell(rows[i].pattern, full);
      SCOPED_TRACE(header);
      MessageParser parser(header);
      ProgramUnit unit;
      // Next must return 0 for a header it parses, before its nodes can be resolved.
      ASSERT_EQ(parser.Next(unit), 0);
      const auto at = ResolveHeader(unit.nodes, unit.common);
      ASSERT_TRUE(at.has_value());
      EXPECT_EQ(at->row, i) << "hidden by " << rows[at->row].pattern;
      // A row without '#' must resolve with suffix -1; a row with '#' must resolve with the 7 that
      // Spell wrote.
      EXPECT_EQ(at->suffix, rows[i].pattern.find('#') == std::string_view::npos ? -1 : 7);
    }
  }
}

// Checks each row against its own fields and against the earlier rows that share its alias.
TEST(HeaderTable, KeepsLimitsDefaultsAndKeywordsConsistent) {
  const auto rows = HeaderRows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const HeaderRow& row = rows[i];
    SCOPED_TRACE(row.pattern);
    const auto keywords = SplitKeywords(row.keywords);
    std::vector<std::string> shortForms;
    for (const auto keyword : keywords) shortForms.push_back(ShortForm(keyword));
    std::sort(shortForms.begin(), shortForms.end());
    // After sorting, any two keywords with the same short form sit side by side, so adjacent_find
    // finds them and a reply would be ambiguous.
    EXPECT_EQ(std::adjacent_find(shortForms.begin(), shortForms.end()), shortForms.end())
        << "replies ambiguous";
    switch (row.kind) {
      case Kind::Real:
      case Kind::Integer:
      case Kind::Boolean:
        EXPECT_LE(row.min, row.def);
        EXPECT_LE(row.def, row.max);
        break;
      case Kind::Keyword:
        // For a keyword row the default is an index into its keyword list, so it must lie in [0,
        // keywords.size()).
        EXPECT_GE(row.def, 0);
        EXPECT_LT(row.def, static_cast<double>(keywords.size()));
        break;
      case Kind::KeywordList: {
        // Here max bounds how many keywords one list may hold, between 1 and the number of
        // keywords.
        EXPECT_GE(row.max, 1);
        EXPECT_LE(row.max, static_cast<double>(keywords.size()));
        // The default list is comma-separated, and each item must be the short form of one of the
        // row's keywords.
        std::string_view list = row.text;
        while (!list.empty()) {
          const std::string item(list.substr(0, list.find(',')));
          EXPECT_TRUE(std::binary_search(shortForms.begin(), shortForms.end(), item)) << item;
          // The min keeps the last item, which has no comma after it, from removing more than what
          // is left.
          list.remove_prefix(std::min(list.size(), item.size() + 1));
        }
        break;
      }
      default:
        if (row.pattern != "*WAI") {
          EXPECT_NE(row.action, Action::None) << "only *WAI does nothing";
        }
        break;
    }
    // Rows that share one setting must agree on what it is.
    for (std::size_t j = 0; j < i; ++j) {
      // Only earlier rows are compared, so each pair of rows that share an alias is checked once;
      // an empty alias shares nothing.
      if (row.alias.empty() || rows[j].alias != row.alias) continue;
      EXPECT_EQ(RowSlot(i), RowSlot(j));
      EXPECT_EQ(rows[j].kind, row.kind);
      EXPECT_EQ(rows[j].scope, row.scope);
      EXPECT_EQ(rows[j].min, row.min);
      EXPECT_EQ(rows[j].max, row.max);
      EXPECT_EQ(rows[j].def, row.def);
      EXPECT_EQ(rows[j].unit, row.unit);
    }
  }
}

}  // namespace
}  // namespace orx::sim
