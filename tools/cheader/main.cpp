// orx-cheader: writes the C header that is installed as tvorx4n.h, in which
// every function of the library stands as a plain C prototype with its
// parameter names, every status and attribute ID as a plain constant.
//
//   orx-cheader INCLUDE-DIR OUTPUT
//
// The export lists of INCLUDE-DIR (tvorx4n_*.def) stay the one source. They
// are read twice: compiled into this program through their row macros, which
// gives each row as the compiler sees it, and read as text, which gives the
// rows' order and the lists' comments. Each row of the text must be a row of
// the compiled lists and the other way round, else nothing is written.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

enum class Family { kFunction, kRootMethod, kRootGet, kRootSet, kMethod, kGet, kSet, kAction, kQuery };

// One function row as its macro received it (parameters stringified).
struct FunctionRow {
  Family family;
  const char* name;
  const char* result;  // kFunction
  const char* params;  // kFunction, kAction, kQuery: "(...)" as written
  const char* iface;
  const char* member;
  const char* type;   // kRootGet, kRootSet, kGet, kSet
  const char* param;  // kRootGet, kRootSet, kGet, kSet
};

// clang-format off
#define TVORX4N_FUNCTION(result, name, params)                 {Family::kFunction, #name, #result, #params, "", "", "", ""},
#define TVORX4N_ROOT_METHOD(name, iface, member)               {Family::kRootMethod, #name, "", "", #iface, #member, "", ""},
#define TVORX4N_ROOT_GET(name, iface, member, type, param)     {Family::kRootGet, #name, "", "", #iface, #member, #type, #param},
#define TVORX4N_ROOT_SET(name, iface, member, type, param)     {Family::kRootSet, #name, "", "", #iface, #member, #type, #param},
#define TVORX4N_METHOD(name, iface, member)                    {Family::kMethod, #name, "", "", #iface, #member, "", ""},
#define TVORX4N_GET(name, iface, member, type, param)          {Family::kGet, #name, "", "", #iface, #member, #type, #param},
#define TVORX4N_SET(name, iface, member, type, param)          {Family::kSet, #name, "", "", #iface, #member, #type, #param},
#define TVORX4N_ACTION(name, iface, member, params, args)      {Family::kAction, #name, "", #params, #iface, #member, "", ""},
#define TVORX4N_QUERY(name, iface, member, params, args)       {Family::kQuery, #name, "", #params, #iface, #member, "", ""},
constexpr FunctionRow kFunctionRows[] = {
#include "include/tvorx4n_sessions.def"
#define TVORX4N_FUNCTION(result, name, params)                 {Family::kFunction, #name, #result, #params, "", "", "", ""},
#include "include/tvorx4n_inherent.def"
#define TVORX4N_FUNCTION(result, name, params)                 {Family::kFunction, #name, #result, #params, "", "", "", ""},
#include "include/tvorx4n_attributes.def"
#define TVORX4N_FUNCTION(result, name, params)                 {Family::kFunction, #name, #result, #params, "", "", "", ""},
#include "include/tvorx4n_root.def"
#include "include/tvorx4n_input.def"
#include "include/tvorx4n_input_sub.def"
#include "include/tvorx4n_programs.def"
};
#undef TVORX4N_FUNCTION
#undef TVORX4N_ROOT_METHOD
#undef TVORX4N_ROOT_GET
#undef TVORX4N_ROOT_SET
#undef TVORX4N_METHOD
#undef TVORX4N_GET
#undef TVORX4N_SET
#undef TVORX4N_ACTION
#undef TVORX4N_QUERY

// A named constant: a status or an attribute ID, with what its comment says.
struct ConstantRow {
  const char* name;
  const char* value;
  const char* type;     // "ViStatus" or "" (an attribute ID)
  const char* comment;  // status: its text; attribute: type, access, where
  bool declared;        // false: a name that tvorx4n_types.h defines
};

#define TVORX4N_STATUS(name, status, hresult, text)            {#name, #status, "ViStatus", text, true},
#define TVORX4N_STATUS_NO_HRESULT(name, status, text)          {#name, #status, "ViStatus", text, true},
#define TVORX4N_STATUS_VISA(name, status, hresult, text)       {#name, #status, "ViStatus", text, false},
#define TVORX4N_ATTRIBUTE(constant, id, type, access, iface, property, scope) \
  {#constant, #id, "", #type ", " #access ": " #iface "::" #property ", " #scope, true},
#define TVORX4N_ATTRIBUTE_CONSTANT(constant, id, type, access, value) \
  {#constant, #id, "", #type ", " #access ": always " #value, true},
constexpr ConstantRow kConstantRows[] = {
#include "include/tvorx4n_status.def"
#define TVORX4N_ATTRIBUTE(constant, id, type, access, iface, property, scope) \
  {#constant, #id, "", #type ", " #access ": " #iface "::" #property ", " #scope, true},
#define TVORX4N_ATTRIBUTE_CONSTANT(constant, id, type, access, value) \
  {#constant, #id, "", #type ", " #access ": always " #value, true},
#include "include/tvorx4n_attributes.def"
};
// clang-format on

// The lists in the order the header shows them.
constexpr const char* kLists[] = {
    "tvorx4n_status.def", "tvorx4n_attributes.def", "tvorx4n_sessions.def",  "tvorx4n_inherent.def",
    "tvorx4n_root.def",   "tvorx4n_input.def",      "tvorx4n_input_sub.def", "tvorx4n_programs.def",
};

constexpr std::string_view kPreamble =
    R"(/* The IVI-C interface of the TorvaneOrx4n driver (libtvorx4n.so), for C and
 * C++ clients: every function of the library with its parameters, every
 * status and attribute ID with its value.
 *
 * Generated when the library was built, from the export lists
 * tvorx4n_*.def installed beside it; edit those, not this file. The comments
 * are the lists' own: where one shows a row such as TVORX4N_GET(...), this
 * header holds the plain declaration the row stands for.
 *
 *   ViSession vi;
 *   ViStatus status = tvorx4n_InitWithOptions("TCPIP::192.168.1.20::5025::SOCKET",
 *                                             VI_TRUE, VI_TRUE, "", &vi);
 *   if (status < 0) {
 *     ViChar text[256];
 *     tvorx4n_GetError(VI_NULL, &status, sizeof text, text);
 *   }
 *   ...
 *   tvorx4n_close(vi);
 *
 * Every function returns a ViStatus: VI_SUCCESS, a warning (positive) or an
 * error (negative). Functions may be called from any thread with any session.
 * No C++ exception leaves them.
 *
 * The functions that reach one member of the driver's COM interfaces say
 * which after their prototype, and where they act:
 *   on the driver     the session's driver object;
 *   on each input     each input that the selector RepCapIdentifier names, in
 *                     order, stopping at the first status other than 0 (a
 *                     selector that names no input does nothing and gives 0);
 *   on the first input  the first input that the selector names (a selector
 *                     that names none is refused).
 * Values: a ViBoolean goes in as true for any non-zero value and comes out as
 * exactly 1 or 0; integers go in and out unchanged (an enum of the type
 * library as its value); a null ViConstString is the empty string. A null
 * result pointer gives IVI_ERROR_NULL_POINTER before anything else; the
 * caller's variables receive the results only when the status is not
 * negative.
 */
#ifndef TVORX4N_H
#define TVORX4N_H

#include "tvorx4n_types.h"

#if defined(__GNUC__)
#define TVORX4N_API __attribute__((visibility("default")))
#else
#define TVORX4N_API
#endif

/* The values of the type library's enumerations, which the ViInt32
 * parameters and attributes on an enum carry unchanged: the same names and
 * numbers as the COM interfaces' (TorvaneOrx4nEnums.def). A C++ client gets
 * them from the COM header's enumeration types, so that it may include both
 * headers. */
#ifdef __cplusplus
#include "TorvaneOrx4nEnums.h"
#else
#define ORX_ENUM(name, guid) enum name {
#define ORX_ENUM_VALUE(type, name, value) name = (value),
#define ORX_END_ENUM(name) };
#include "TorvaneOrx4nEnums.def"
#endif

#ifdef __cplusplus
extern "C" {
#endif
)";

constexpr std::string_view kEnd = R"(
#ifdef __cplusplus
}
#endif

#endif /* TVORX4N_H */
)";

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// "(a, b)" -> "a, b"
std::string_view Unparen(std::string_view params) {
  params = Trim(params);
  if (params.size() >= 2 && params.front() == '(' && params.back() == ')')
    params = params.substr(1, params.size() - 2);
  return Trim(params);
}

// The arguments of a row "MACRO (a, (b, c), "d,e")" split at its top-level commas.
std::vector<std::string> Arguments(std::string_view row) {
  std::vector<std::string> args;
  const size_t open = row.find('(');
  if (open == std::string_view::npos) return args;
  int depth = 0;
  bool quoted = false;
  std::string current;
  for (size_t i = open + 1; i < row.size(); ++i) {
    const char c = row[i];
    if (quoted) {
      current += c;
      if (c == '\\' && i + 1 < row.size())
        current += row[++i];
      else if (c == '"')
        quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '(') ++depth;
    if (c == ')' && depth-- == 0) {
      args.emplace_back(Trim(current));
      return args;
    }
    if (c == ',' && depth == 0) {
      args.emplace_back(Trim(current));
      current.clear();
      continue;
    }
    current += c;
  }
  return {};  // no closing parenthesis: not a row of one line
}

std::string SafeComment(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '/') out += ' ';  // no "*/" inside a comment
  }
  return out;
}

std::string Prototype(const FunctionRow& row) {
  std::string params;
  std::string where;
  const std::string type = row.type, param = row.param;
  switch (row.family) {
    case Family::kFunction:
      return std::string("TVORX4N_API ") + row.result + " " + row.name + "(" +
             std::string(Unparen(row.params)) + ");";
    case Family::kRootMethod:
      params = "ViSession Vi", where = "on the driver";
      break;
    case Family::kRootGet:
      params = "ViSession Vi, " + type + "* " + param, where = "on the driver";
      break;
    case Family::kRootSet:
      params = "ViSession Vi, " + type + " " + param, where = "on the driver";
      break;
    case Family::kMethod:
      params = "ViSession Vi, ViConstString RepCapIdentifier", where = "on each input";
      break;
    case Family::kGet:
      params = "ViSession Vi, ViConstString RepCapIdentifier, " + type + "* " + param,
      where = "on the first input";
      break;
    case Family::kSet:
      params = "ViSession Vi, ViConstString RepCapIdentifier, " + type + " " + param, where = "on each input";
      break;
    case Family::kAction:
      params = "ViSession Vi, ViConstString RepCapIdentifier, " + std::string(Unparen(row.params));
      where = "on each input";
      break;
    case Family::kQuery:
      params = "ViSession Vi, ViConstString RepCapIdentifier, " + std::string(Unparen(row.params));
      where = "on the first input";
      break;
  }
  return std::string("TVORX4N_API ViStatus ") + row.name + "(" + params + "); /* " + row.member + ", " +
         where + " */";
}

class Writer {
 public:
  explicit Writer(std::ostream& err) : m_err(err) {
    for (const FunctionRow& row : kFunctionRows) Add(m_functions, row.name, &row);
    for (const ConstantRow& row : kConstantRows) Add(m_constants, row.name, &row);
  }

  bool Ok() const { return m_ok; }

  // One list, as text: its comments copied, its rows declared. The list's
  // opening comment comes first; then the rows, each with the comments
  // written above it, the functions grouped by interface (in the order the
  // interfaces first appear; functions of a shape of their own, which name
  // no interface, last) and otherwise in the list's order.
  void List(const std::string& folder, const std::string& file) {
    std::ifstream in(folder + "/" + file);
    if (!in) return Fail("cannot read " + folder + "/" + file);
    m_out << "\n/* ---- " << file << " ---- */\n";
    std::vector<Item> items;
    std::string comments;  // those above the next row
    std::string line;
    bool inComment = false;
    bool opened = false;  // past the list's opening comment
    int lineNumber = 0;
    while (std::getline(in, line)) {
      ++lineNumber;
      const std::string_view text = Trim(line);
      if (inComment || text.starts_with("/*")) {
        const bool ends = text.find("*/") != std::string_view::npos;
        if (text.starts_with("/* clang-format")) {
          opened = true;
        } else if (opened) {
          comments += line + "\n";
        } else {
          m_out << line << "\n";
        }
        inComment = !ends;
        continue;
      }
      if (text.empty() || text.starts_with("#")) continue;
      opened = true;
      if (!text.starts_with("TVORX4N_")) return Fail(Where(file, lineNumber) + "neither a row nor a comment");
      const std::string macro(Trim(text.substr(0, text.find('('))));
      const std::vector<std::string> args = Arguments(text);
      if (args.size() < 2) return Fail(Where(file, lineNumber) + "a row that does not end on its line");
      Item item{std::move(comments), macro == "TVORX4N_FUNCTION" ? args[1] : args[0],
                macro.starts_with("TVORX4N_STATUS") || macro.starts_with("TVORX4N_ATTRIBUTE"), lineNumber};
      comments.clear();
      items.push_back(std::move(item));
    }
    if (inComment) return Fail(file + ": a comment that does not end");
    GroupByInterface(items);
    m_interface.clear();
    m_functionsSeen = 0;
    for (const Item& item : items) {
      if (item.constant) {
        Constant(file, item);
      } else {
        Function(file, item);
      }
    }
    CloseEnum();
    m_out << comments;
  }

  // Every compiled row was written exactly once.
  void CheckAllWritten() {
    for (const auto& [name, count] : m_functions.written)
      if (count != 1) Fail(name + " is written " + std::to_string(count) + " times");
    for (const auto& [name, count] : m_constants.written)
      if (count != 1) Fail(name + " is written " + std::to_string(count) + " times");
  }

  std::string Text() const { return std::string(kPreamble) + m_out.str() + std::string(kEnd); }

 private:
  struct Item {
    std::string comments;  // the comment lines written above the row
    std::string name;
    bool constant;  // a status or an attribute ID, else a function
    int line;
  };

  // The interface a function row reaches; "" for a function of its own shape
  // or a row that is not a function.
  std::string InterfaceOf(const Item& item) const {
    if (item.constant) return {};
    const auto found = m_functions.rows.find(item.name);
    return found == m_functions.rows.end() ? std::string() : std::string(found->second->iface);
  }

  // Reorders the function items among their own places: by interface in the
  // order of first appearance, functions of their own shape last; stable.
  void GroupByInterface(std::vector<Item>& items) const {
    std::vector<size_t> places;
    std::vector<std::string> order;
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].constant) continue;
      places.push_back(i);
      const std::string iface = InterfaceOf(items[i]);
      if (!iface.empty() && std::find(order.begin(), order.end(), iface) == order.end())
        order.push_back(iface);
    }
    auto rank = [&](const Item& item) {
      const std::string iface = InterfaceOf(item);
      return iface.empty()
                 ? order.size()
                 : static_cast<size_t>(std::find(order.begin(), order.end(), iface) - order.begin());
    };
    std::vector<Item> functions;
    for (size_t place : places) functions.push_back(std::move(items[place]));
    std::stable_sort(functions.begin(), functions.end(),
                     [&](const Item& a, const Item& b) { return rank(a) < rank(b); });
    for (size_t i = 0; i < places.size(); ++i) items[places[i]] = std::move(functions[i]);
  }

  template <typename Row>
  struct Table {
    std::map<std::string, const Row*> rows;
    std::map<std::string, int> written;
  };

  template <typename Row>
  void Add(Table<Row>& table, const std::string& name, const Row* row) {
    if (!table.rows.emplace(name, row).second) Fail(name + " is in the lists twice");
    table.written[name] = 0;
  }

  static std::string Where(const std::string& file, int line) {
    return file + ":" + std::to_string(line) + ": ";
  }

  void Fail(const std::string& why) {
    m_err << "orx-cheader: " << why << "\n";
    m_ok = false;
  }

  void CloseEnum() {
    if (!m_inEnum) return;
    m_out << "};\n";
    m_inEnum = false;
  }

  void Constant(const std::string& file, const Item& item) {
    const auto found = m_constants.rows.find(item.name);
    if (found == m_constants.rows.end())
      return Fail(Where(file, item.line) + item.name + " is not a row the compiler sees");
    ++m_constants.written[item.name];
    const ConstantRow& row = *found->second;
    if (!item.comments.empty()) {
      CloseEnum();
      m_out << item.comments;
    }
    if (!row.declared) {
      CloseEnum();
      m_out << "/* " << row.name << " (" << row.value << ", tvorx4n_types.h): " << SafeComment(row.comment)
            << " */\n";
      return;
    }
    if (!m_inEnum) m_out << "enum {\n";
    m_inEnum = true;
    const std::string cast = *row.type ? std::string("(") + row.type + ")" : std::string();
    m_out << "  " << row.name << " = " << cast << row.value << ", /* " << SafeComment(row.comment) << " */\n";
  }

  void Function(const std::string& file, const Item& item) {
    const auto found = m_functions.rows.find(item.name);
    if (found == m_functions.rows.end())
      return Fail(Where(file, item.line) + item.name + " is not a row the compiler sees");
    ++m_functions.written[item.name];
    CloseEnum();
    const FunctionRow& row = *found->second;
    // A heading where the group changes: each interface, and after them the
    // functions that name none (they take arrays or text buffers).
    const bool own = *row.iface == '\0';
    if ((!own && (m_functionsSeen == 0 || m_interface != row.iface)) ||
        (own && m_functionsSeen > 0 && !m_interface.empty())) {
      m_interface = row.iface;
      m_out << "/* " << (own ? std::string("Functions with arrays or text buffers") : m_interface) << " */\n";
    }
    ++m_functionsSeen;
    m_out << item.comments << Prototype(row) << "\n";
  }

  std::ostream& m_err;
  bool m_ok = true;
  bool m_inEnum = false;
  std::string m_interface;
  size_t m_functionsSeen = 0;  // in the current list
  std::ostringstream m_out;
  Table<FunctionRow> m_functions;
  Table<ConstantRow> m_constants;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: orx-cheader INCLUDE-DIR OUTPUT\n";
    return 2;
  }
  Writer writer(std::cerr);
  for (const char* list : kLists) writer.List(argv[1], list);
  writer.CheckAllWritten();
  if (!writer.Ok()) return 1;
  // Written beside and renamed, so that a failed run leaves no half header.
  const std::string output = argv[2];
  const std::string temporary = output + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << writer.Text();
    if (!out.flush()) {
      std::cerr << "orx-cheader: cannot write " << temporary << "\n";
      return 1;
    }
  }
  if (std::rename(temporary.c_str(), output.c_str()) != 0) {
    std::cerr << "orx-cheader: cannot write " << output << "\n";
    return 1;
  }
  return 0;
}
